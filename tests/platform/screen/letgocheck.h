#pragma once

// The owner of a capture may let go of it from inside a frame handler (the last reference to a
// recorder dropped on the capture's thread): the capture's thread cannot wait for itself, so it
// must end by itself once the handler returns, and no frame may follow. Every capture source
// keeps that promise; this drives one through it.

#include "platform/screen/capturesource.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace qvtest {

inline void
expectALetGoInsideTheFrameHandlerEndsTheCapture(std::unique_ptr<qv::CaptureSource> capture,
                                                int boundMs)
{
    struct Box
    {
        std::mutex mutex;
        std::unique_ptr<qv::CaptureSource> source;
        std::atomic<int> frames{0};
        std::atomic<bool> letGo{false};
    };
    auto box = std::make_shared<Box>();
    box->source = std::move(capture);
    qv::CaptureSource *source = box->source.get();
    QString why;
    ASSERT_TRUE(source->start(
        [box](const qv::CapturedFramePtr &) {
            ++box->frames;
            std::unique_ptr<qv::CaptureSource> last;
            {
                std::lock_guard lock(box->mutex);
                last = std::move(box->source);
            }
            last.reset(); // stops and ends the capture on its own thread
            box->letGo = true;
        },
        [](const qv::CaptureError &) {}, &why))
        << why.toStdString();
    ASSERT_TRUE(waitUntil([&] { return box->letGo.load(); }, boundMs));
    // The thread has ended when it let go of its handlers, and with them of the box.
    ASSERT_TRUE(waitUntil([&] { return box.use_count() == 1; }, boundMs));
    EXPECT_EQ(box->frames.load(), 1);
}

} // namespace qvtest
