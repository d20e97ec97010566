// The time code read back: from pictures painted in memory (whole, covered in part, torn), and
// from files that ffmpeg scaled and coded with x264 as a recording is coded.

#include "scenelog.h"
#include "testsupport.h"
#include "timecode.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace {

using qvtest::timecode::Block;
using qvtest::timecode::blocks;
using qvtest::timecode::paint;
using qvtest::timecode::read;

struct Picture
{
    int width;
    int height;
    std::vector<uint32_t> pixels;

    Picture(int w, int h, uint32_t code)
        : width(w)
        , height(h)
        , pixels(static_cast<size_t>(w) * static_cast<size_t>(h))
    {
        paint(pixels.data(), w, h, w, code);
    }

    // Fills a block's rows from `from` (inclusive) to `to` (exclusive) with a colour.
    void fill(const Block &b, int from, int to, uint32_t colour)
    {
        for (int y = b.y + from; y < b.y + to; ++y)
            for (int x = b.x; x < b.x + b.size; ++x)
                pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]
                    = colour;
    }

    void fill(const Block &b, uint32_t colour) { fill(b, 0, b.size, colour); }

    std::optional<uint32_t> code() const
    {
        std::vector<uint8_t> luma(pixels.size());
        for (size_t i = 0; i < pixels.size(); ++i)
            luma[i] = static_cast<uint8_t>(pixels[i] & 0xff);
        return read(luma.data(), width, height, width);
    }
};

constexpr uint32_t kCode = 0x8badf00dU;
constexpr uint32_t kLater = kCode + 7;
constexpr uint32_t kWhite = 0xffffffffU;
constexpr uint32_t kBlack = 0xff000000U;
constexpr uint32_t kGrey = 0xff404040U;
constexpr size_t kBandBlocks = qvtest::timecode::kSlots - 2;

TEST(TimeCode, ReadsWhatWasPaintedAndRefusesWhatCannotBeTrusted)
{
    const int w = 1920;
    const int h = 1080;
    const auto now = blocks(kCode, w, h);
    const auto later = blocks(kLater, w, h);
    struct Case
    {
        const char *name;
        std::function<void(Picture &)> change;
        std::optional<uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"as painted", [](Picture &) {}, kCode},
        // A window over the first band (a bar, a notice): the others still read.
        {"first band covered",
         [&](Picture &p) {
             for (size_t i = 0; i < kBandBlocks; ++i)
                 p.fill(now[i], kGrey);
         },
         kCode},
        {"nothing painted",
         [&](Picture &p) {
             for (const Block &b : now)
                 p.fill(b, kGrey);
         },
         std::nullopt},
        // One bit block wrong in every band: the parity does not hold.
        {"a bit flipped",
         [&](Picture &p) {
             for (size_t band = 0; band < 3; ++band) {
                 const Block &b = now[band * kBandBlocks + 2 + 31];
                 p.fill(b, b.white ? kBlack : kWhite);
             }
         },
         std::nullopt},
        // The lower half of every block already shows the later code.
        {"torn within the bands",
         [&](Picture &p) {
             for (const Block &b : later)
                 p.fill(b, b.size / 2, b.size, b.white ? kWhite : kBlack);
         },
         std::nullopt},
        // The lower bands from a later grab than the first one.
        {"bands of two times",
         [&](Picture &p) {
             for (size_t i = kBandBlocks; i < later.size(); ++i)
                 p.fill(later[i], later[i].white ? kWhite : kBlack);
         },
         std::nullopt},
    };
    for (const Case &c : cases) {
        Picture p(w, h, kCode);
        c.change(p);
        EXPECT_EQ(p.code(), c.expected) << c.name;
    }
}

// Frames painted with changing codes, coded by ffmpeg into fragmented MP4 (scaled where the
// frame size differs, x264 with one B-frame at a low quality, with a sound track), read back
// frame by frame with their times. The muxer, which writes no edit list here, puts the first
// frame one frame period late (the B-frame's delay) and the sound at zero.
TEST(TimeCode, ReadsEveryFrameOfACodedRecording)
{
    struct Case
    {
        int screenW, screenH, frameW, frameH, crf;
    };
    const std::vector<Case> cases = {
        {1920, 1080, 1920, 1080, 30},
        {3840, 2160, 1920, 1080, 35},
        {1366, 768, 1366, 768, 40},
    };
    const int fps = 30;
    const int count = 8;
    for (const Case &c : cases) {
        const std::string what = std::to_string(c.screenW) + "x" + std::to_string(c.screenH)
            + " coded at " + std::to_string(c.frameW) + "x" + std::to_string(c.frameH);
        const QString file = qvtest::testHome() + QStringLiteral("/take-%1.mp4").arg(c.screenW);
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"),
                      QStringLiteral("error"),
                      QStringLiteral("-y"),
                      QStringLiteral("-f"),
                      QStringLiteral("rawvideo"),
                      QStringLiteral("-pix_fmt"),
                      QStringLiteral("bgra"),
                      QStringLiteral("-s"),
                      QStringLiteral("%1x%2").arg(c.screenW).arg(c.screenH),
                      QStringLiteral("-r"),
                      QString::number(fps),
                      QStringLiteral("-i"),
                      QStringLiteral("-"),
                      QStringLiteral("-f"),
                      QStringLiteral("lavfi"),
                      QStringLiteral("-i"),
                      QStringLiteral("sine=frequency=440:sample_rate=48000"),
                      QStringLiteral("-vf"),
                      QStringLiteral("scale=%1:%2").arg(c.frameW).arg(c.frameH),
                      QStringLiteral("-c:v"),
                      QStringLiteral("libx264"),
                      QStringLiteral("-preset"),
                      QStringLiteral("veryfast"),
                      QStringLiteral("-bf"),
                      QStringLiteral("1"),
                      QStringLiteral("-crf"),
                      QString::number(c.crf),
                      QStringLiteral("-pix_fmt"),
                      QStringLiteral("yuv420p"),
                      QStringLiteral("-c:a"),
                      QStringLiteral("aac"),
                      QStringLiteral("-shortest"),
                      QStringLiteral("-movflags"),
                      QStringLiteral("frag_keyframe+empty_moov+default_base_moof"),
                      file});
        ASSERT_TRUE(ffmpeg.waitForStarted(10000));
        std::vector<uint32_t> codes;
        for (int i = 0; i < count; ++i) {
            codes.push_back(kCode + static_cast<uint32_t>(i * 33));
            const Picture p(c.screenW, c.screenH, codes.back());
            ffmpeg.write(reinterpret_cast<const char *>(p.pixels.data()),
                         static_cast<qint64>(p.pixels.size() * sizeof(uint32_t)));
            while (ffmpeg.bytesToWrite() > 0)
                ASSERT_TRUE(ffmpeg.waitForBytesWritten(60000)) << what;
        }
        ffmpeg.closeWriteChannel();
        ASSERT_TRUE(ffmpeg.waitForFinished(120000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << what;

        const auto recording = qvtest::timecode::readRecording(file.toStdString());
        ASSERT_EQ(recording.error, "") << what;
        ASSERT_EQ(recording.frames.size(), codes.size()) << what;
        for (size_t i = 0; i < codes.size(); ++i) {
            EXPECT_EQ(recording.frames[i].code, codes[i]) << what << ", frame " << i;
            EXPECT_NEAR(recording.frames[i].seconds, static_cast<double>(i + 1) / fps, 1e-3)
                << what << ", frame " << i;
        }
        EXPECT_NEAR(recording.frameRate, fps, 0.01) << what;
        EXPECT_NEAR(recording.videoEnd, static_cast<double>(count + 1) / fps, 1e-3) << what;
        ASSERT_TRUE(recording.audioStart.has_value()) << what;
        EXPECT_NEAR(*recording.audioStart, 0, 1e-3) << what;
        EXPECT_GT(recording.audioEnd, static_cast<double>(count - 1) / fps) << what;
    }
}

// The scene's log read back: a code stands on the screen until the next code was drawn, also
// when the scene fell behind and painted one code more than once, and across the clock's wrap
// of the code; a code not painted, or the last one painted, has no known end.
TEST(TimeCode, TheScenesLogTellsHowLongEachCodeMayHaveShown)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("scene.log"));
    // The scene is ended by a kill: its last line may be cut short.
    qvtest::writeFile(path,
                      "4294967294 300\n"
                      "0 250\n"
                      "2 400\n"
                      "2 1900\n"
                      "2 3100\n"
                      "5 6700\n"
                      "7 20\n"
                      "9");
    qvtest::timecode::SceneLog log(path.toStdString());
    log.read(4294967294U);
    EXPECT_EQ(log.paints(), size_t(7));
    struct Case
    {
        uint32_t code;
        std::optional<double> shownFor;
    };
    const Case cases[] = {
        {4294967294U, 2.25}, // the next code (after the wrap) drawn 0.25 ms after its time
        {0, 2.4},
        {2, 9.7}, // painted three times: it stood until 5 was drawn, 6.7 ms late
        {5, 2.02},
        {7, std::nullopt}, // the last code painted
        {3, std::nullopt}, // never painted
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const auto shown = log.shownFor(c.code);
        ASSERT_EQ(shown.has_value(), c.shownFor.has_value());
        if (shown) {
            EXPECT_NEAR(*shown, *c.shownFor, 1e-9);
        }
    }
    EXPECT_NEAR(log.latestDraw(0, 5), 6.7, 1e-9);
    EXPECT_NEAR(log.latestDraw(7, 7), 0.02, 1e-9);
}

} // namespace
