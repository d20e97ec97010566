// Camera frames on pooled memory: reused once let go, never while held, on any thread.

#include "platform/camera/framepool.h"

#include <gtest/gtest.h>

#include <thread>

using qv::camera::FramePool;

TEST(FramePool, MemoryComesBackWhenTheLastHolderLetsGoAndNeverBefore)
{
    FramePool pool(2);
    QImage first = pool.take({64, 32});
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.format(), QImage::Format_ARGB32_Premultiplied);
    first.fill(Qt::red);
    const uchar *memory = first.constBits();
    EXPECT_EQ(first.bits(), memory) << "writing the only handle must not copy";

    // Held (here by a copy): the next frame gets other memory, and the held one stays red.
    QImage copy = first;
    first = QImage();
    QImage second = pool.take({64, 32});
    EXPECT_NE(second.constBits(), memory);
    second.fill(Qt::blue);
    EXPECT_EQ(copy.pixelColor(3, 3), QColor(Qt::red));

    // Let go on another thread: the memory is taken again.
    std::thread([held = std::move(copy)]() mutable { held = QImage(); }).join();
    EXPECT_EQ(pool.freeBuffers(), 1u);
    EXPECT_EQ(pool.take({64, 32}).constBits(), memory);

    // More let go than the pool keeps: the rest is freed; a new size drops the old buffers.
    std::vector<QImage> many;
    for (int i = 0; i < 4; ++i) {
        many.push_back(pool.take({64, 32}));
    }
    many.clear();
    EXPECT_EQ(pool.freeBuffers(), 2u);
    const QImage wider = pool.take({128, 32});
    EXPECT_EQ(wider.width(), 128);
    EXPECT_EQ(pool.freeBuffers(), 0u);
    EXPECT_TRUE(pool.take({0, 10}).isNull());
}

TEST(FramePool, AFrameMayOutliveItsPool)
{
    QImage kept;
    {
        FramePool pool;
        kept = pool.take({16, 16});
        kept.fill(Qt::green);
    }
    EXPECT_EQ(kept.pixelColor(0, 0), QColor(Qt::green));
    kept = QImage(); // the memory is freed, not handed to a pool that is gone
}
