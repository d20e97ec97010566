// What the fragmented-MP4 writer hands over for a fixed take: the same frames and samples give
// the same initialization segment (with its edit list), the same segment cuts and the same
// bytes in every segment. The take has what steers the writer's choices: a B-frame's delay, a
// key frame forced every second, a gap in the sound filled with silence, a picture of another
// size scaled, a blurred region, sound handed in past the end, and an end between two frames.

#include "platform/media/fmp4writer.h"
#include "testsupport.h"

#include <QCryptographicHash>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;
constexpr int64_t kSecond = 1000000000LL;

std::shared_ptr<const uint8_t> picture(int frame, int w, int h)
{
    std::shared_ptr<uint8_t> pixels(new uint8_t[size_t(w) * h * 4],
                                    std::default_delete<uint8_t[]>());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t *p = pixels.get() + (size_t(y) * w + x) * 4;
            // A still background with a block that moves two pixels a frame.
            const bool block
                = x >= (frame * 2) % w && x < (frame * 2) % w + 40 && y >= 60 && y < 140;
            p[0] = block ? 30 : uint8_t(x);
            p[1] = block ? 200 : uint8_t(y);
            p[2] = block ? 90 : uint8_t((x + y) / 2);
            p[3] = 255;
        }
    }
    return pixels;
}

std::vector<int16_t> tone(int64_t firstSample, int frames)
{
    std::vector<int16_t> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = double(firstSample + i) / 44100.0;
        const auto v = int16_t(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * t)));
        samples[size_t(i) * 2] = v;
        samples[size_t(i) * 2 + 1] = int16_t(-v);
    }
    return samples;
}

struct Written
{
    std::mutex mutex;
    // One line a segment: its kind, its length and its bytes' SHA-256 (first 16 hex digits).
    std::vector<std::string> segments;
};

std::vector<std::string> writeTake()
{
    qv::Fmp4WriterSettings settings;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.framesPerSecond = kFps;
    settings.averageBitRate = qv::Fmp4Writer::averageBitRate(kFps, kWidth, kHeight);
    settings.keyFrameInterval = 60;
    settings.segmentDuration = 1;
    settings.preset = QStringLiteral("superfast");
    settings.hasAudio = true;
    Written written;
    qv::Fmp4Writer writer(
        settings,
        [&](qv::SegmentType type, const QByteArray &bytes,
            const std::optional<qv::SegmentReport> &) {
            const QByteArray hash
                = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
            std::lock_guard lock(written.mutex);
            written.segments.push_back(
                (type == qv::SegmentType::initialization ? "init " : "media ")
                + std::to_string(bytes.size()) + " " + hash.toStdString());
        });
    QString why;
    EXPECT_TRUE(writer.open(&why)) << why.toStdString();
    // Set before the first frame: the writer reads the regions on its own thread.
    writer.setBlurRegions({QRect(100, 50, 80, 60)});
    EXPECT_TRUE(writer.startWriting(kSecond)); // the caller's timeline starts a second in
    const int chunk = 1024;
    int64_t sample = 0;
    const int frames = 75; // 2.5 s
    for (int frame = 0; frame < frames; ++frame) {
        const int64_t at = kSecond + frame * kSecond / kFps;
        // One picture of another size, which the writer scales.
        const int w = frame == 20 ? 640 : kWidth;
        const int h = frame == 20 ? 480 : kHeight;
        if (!qvtest::waitUntil([&] { return writer.isReadyForMoreVideo(); }, 30000)) {
            ADD_FAILURE() << "the writer takes no more frames";
            return {};
        }
        writer.appendVideo(picture(frame, w, h), w, h, w * 4, at);
        // The sound as it comes, a chunk at a time, with a gap of a third of a second from
        // 1.2 s on; and past the take's end.
        while (sample * kSecond / 44100 <= (frame + 1) * kSecond / kFps + kSecond / 5) {
            if (sample >= 44100 * 12 / 10 && sample < 44100 * 153 / 100) {
                sample += chunk;
                continue;
            }
            const std::vector<int16_t> sound = tone(sample, chunk);
            writer.appendAudio(sound.data(), chunk, 2, kSecond + sample * kSecond / 44100);
            sample += chunk;
        }
    }
    std::atomic<bool> done = false;
    writer.finishWriting(kSecond + 2 * kSecond + kSecond / 2 + kSecond / 100, [&] { done = true; });
    EXPECT_TRUE(qvtest::waitUntil([&] { return done.load(); }, 60000));
    EXPECT_EQ(writer.status(), qv::Fmp4Writer::Status::completed)
        << writer.errorText().toStdString();
    std::lock_guard lock(written.mutex);
    return written.segments;
}

} // namespace

// The expected lines are what the writer wrote when they were taken; a change that is meant to
// change the bytes takes them anew (the test prints what it got). They hold the muxer's and the
// encoders' versions: another FFmpeg or x264 writes other bytes.
TEST(Fmp4WriterBytes, AFixedTakeIsWrittenByteForByteAsBefore)
{
    const std::vector<std::string> expected = {
        "init 1311 460f6d440260bc13",
        "media 55461 a35ef7f47a1696a6",
        "media 47536 247622a1b8c5f8cc",
        "media 35068 d2a95d84b4c3c486",
    };
    const std::vector<std::string> got = writeTake();
    std::string printed;
    for (const std::string &line : got) {
        printed += "\"" + line + "\",\n";
    }
    EXPECT_EQ(got, expected) << printed;
}
