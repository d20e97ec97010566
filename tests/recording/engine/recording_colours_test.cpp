// The colours of a recording as a player shows them. Another X client shows a chart of colour
// blocks on the Xvfb screen (the primaries, the secondaries, two mixed colours and a grey ramp);
// each road that writes video records it through the recorder set-up (a streamed take at the
// area's own size and one scaled down, a single-file take, a GIF), and the file written is
// decoded the way its own tags say: every block comes back within 3 levels of the screen's
// colour. The MP4 files say BT.709 in limited range, which is also what a player that reads no
// tag assumes for an HD picture.

#include "core/datahelper.h"
#include "foreignpage.h"
#include "recording/engine/qvrecorder.h"
#include "recording/engine/recordersetup.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>

using namespace qvtest;

namespace {

// Sixteen blocks of 64 pixels in two rows make an area of 512x128. Sizes stay even at full and at
// half scale, which the 4:2:0 arithmetic in decodeLastFrame relies on when it halves width and
// height.
constexpr int kBlock = 64;
constexpr int kColumns = 8;
// One step of limited-range luma is 255/219, about 1.16 levels, so rounding to 8 bits alone keeps
// the MP4 roads from matching exactly.
constexpr int kTolerance = 3;
const QRect kArea(0, 0, kBlock *kColumns, kBlock * 2);

// The chart's blocks: the top row colours, the bottom row a grey ramp from black to white.
std::vector<QColor> chartColours()
{
    std::vector<QColor> colours{{255, 0, 0},   {0, 255, 0},   {0, 0, 255},   {0, 255, 255},
                                {255, 0, 255}, {255, 255, 0}, {255, 128, 0}, {64, 128, 192}};
    for (int i = 0; i < kColumns; ++i) {
        // Adding half the divisor rounds to the nearest level: i = 1 gives 258 / 7 = 36, i = 2
        // gives 513 / 7 = 73, and i = 7 gives 1788 / 7 = 255, so the ramp ends on true white.
        const int level = (255 * i + (kColumns - 1) / 2) / (kColumns - 1);
        colours.emplace_back(level, level, level);
    }
    return colours;
}

QImage chart()
{
    // A new QImage holds undefined pixels. No fill is needed because the sixteen blocks cover the
    // whole area; a chart with fewer colours would need one.
    QImage image(kArea.size(), QImage::Format_RGB32);
    QPainter painter(&image);
    const std::vector<QColor> colours = chartColours();
    for (size_t i = 0; i < colours.size(); ++i) {
        // Blocks run row by row: index 9 lands in column 1 of row 1, at (64, 64). The test finds
        // the blocks again with the same arithmetic, so the two must change together.
        painter.fillRect(int(i % kColumns) * kBlock, int(i / kColumns) * kBlock, kBlock, kBlock,
                         colours[i]);
    }
    return image;
}

// Runs the program named by the first argument with the rest as its arguments and returns its
// standard output. On a crash or a non-zero exit the result is empty and `why` is overwritten with
// the program's error text; otherwise `why` is left as it was.
QByteArray run(const QStringList &arguments, QString *why)
{
    QProcess process;
    process.start(arguments.first(), arguments.mid(1));
    process.waitForFinished(120000);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *why = arguments.first() + QStringLiteral(": ")
            + QString::fromUtf8(process.readAllStandardError());
        return {};
    }
    return process.readAllStandardOutput();
}

struct Decoded
{
    std::map<QString, QString> tags; // color_space, color_primaries, color_transfer, color_range
    QImage picture; // the last frame
};

// The last frame of a file's video. Y'CbCr is taken from the decoder as it stands and turned
// into RGB here with the coefficients and the range the stream is tagged with (BT.601's where it
// says none, as FFmpeg reads it); a palette picture comes out as its colours.
std::optional<Decoded> decodeLastFrame(const QString &file, QString *why)
{
    // The output is one key=value line per entry, such as width=512, without section headers, so
    // it can be split into the tag map directly.
    const QByteArray probe = run(
        {QStringLiteral("ffprobe"), QStringLiteral("-v"), QStringLiteral("error"),
         QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
         QStringLiteral("stream=width,height,pix_fmt,color_space,color_primaries,color_transfer,"
                        "color_range"),
         QStringLiteral("-of"), QStringLiteral("default=nw=1"), file},
        why);
    Decoded decoded;
    for (const QByteArray &line : probe.split('\n')) {
        const int eq = line.indexOf('=');
        // Skips the empty piece after the last newline and anything without a key.
        if (eq > 0) {
            decoded.tags[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
        }
    }
    const int width = decoded.tags[QStringLiteral("width")].toInt();
    const int height = decoded.tags[QStringLiteral("height")].toInt();
    // A tag that was not printed reads as an empty string and so as 0, which means a failed
    // ffprobe run also ends here, with its error text already in `why`.
    if (width <= 0 || height <= 0) {
        *why += QStringLiteral("no video in ") + file;
        return std::nullopt;
    }
    // A yuv420p stream is asked for in its own format so that ffmpeg converts no colours and the
    // tags alone decide the result below. Any other format is delivered as packed RGB.
    const bool yuv = decoded.tags[QStringLiteral("pix_fmt")] == QStringLiteral("yuv420p");
    const QByteArray frames
        = run({QStringLiteral("ffmpeg"), QStringLiteral("-v"), QStringLiteral("error"),
               QStringLiteral("-i"), file, QStringLiteral("-map"), QStringLiteral("0:v:0"),
               QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
               yuv ? QStringLiteral("yuv420p") : QStringLiteral("rgb24"), QStringLiteral("-")},
              why);
    // In yuv420p a full-size luma plane is followed by two chroma planes of a quarter of its size:
    // 512x128 takes 65536 * 3 / 2 = 98304 bytes, against 196608 as RGB.
    const qsizetype frameBytes
        = yuv ? qsizetype(width) * height * 3 / 2 : qsizetype(width) * height * 3;
    if (frames.size() < frameBytes) {
        *why += QStringLiteral("no frame decodes from ") + file;
        return std::nullopt;
    }
    // Raw frames stand back to back with no headers, so the last one is simply the final
    // frameBytes of the output.
    const auto *last
        = reinterpret_cast<const uint8_t *>(frames.constData()) + frames.size() - frameBytes;
    decoded.picture = QImage(width, height, QImage::Format_RGB32);
    if (!yuv) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t *p = last + (qsizetype(y) * width + x) * 3;
                decoded.picture.setPixel(x, y, qRgb(p[0], p[1], p[2]));
            }
        }
        return decoded;
    }
    const QString space = decoded.tags[QStringLiteral("color_space")];
    const bool bt709 = space == QStringLiteral("bt709");
    // smpte170m and bt470bg share BT.601's coefficients. Any other matrix is refused, since
    // decoding it with the wrong coefficients would look like a fault in the recording.
    if (!bt709 && space != QStringLiteral("unknown") && space != QStringLiteral("smpte170m")
        && space != QStringLiteral("bt470bg")) {
        *why += QStringLiteral("the test reads no %1 pictures").arg(space);
        return std::nullopt;
    }
    const double kr = bt709 ? 0.2126 : 0.299;
    const double kb = bt709 ? 0.0722 : 0.114;
    // The three luma weights sum to 1, so green's follows from the other two: 0.7152 for BT.709
    // and 0.587 for BT.601.
    const double kg = 1 - kr - kb;
    // Any value but pc, an unknown one included, is read as limited range.
    const bool full = decoded.tags[QStringLiteral("color_range")] == QStringLiteral("pc");
    // The planes follow one another: for 512x128, Cb starts at byte 65536 and Cr at 65536 + 16384
    // = 81920.
    const uint8_t *cb = last + qsizetype(width) * height;
    const uint8_t *cr = cb + qsizetype(width / 2) * (height / 2);
    // The clamp matters because 8-bit rounding can push a pure colour past its end. BT.709 red is
    // stored as Y 63, Cr 240, which gives 47/219 + 0.7874 = 1.002, or 256 after rounding, and is
    // held at 255.
    const auto level = [](double v) { return std::clamp(int(std::lround(v * 255)), 0, 255); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each chroma sample serves a square of 2x2 pixels: in a picture 512 wide, pixel (5,
            // 3) uses sample 1 * 256 + 2 = 258.
            const qsizetype c = qsizetype(y / 2) * (width / 2) + x / 2;
            // Limited range maps luma 16 to 235 onto 0 to 1; full range uses all of 0 to 255.
            const double luma = full ? last[qsizetype(y) * width + x] / 255.0
                                     : (last[qsizetype(y) * width + x] - 16) / 219.0;
            // Chroma is centred on 128, where a grey sits, and limited range maps 16 to 240 onto
            // -0.5 to 0.5.
            const double blue = (cb[c] - 128) / (full ? 255.0 : 224.0);
            const double red = (cr[c] - 128) / (full ? 255.0 : 224.0);
            // Cr and Cb are scaled differences of red and blue from luma, so those two come back
            // first; green is then what remains of luma = kr * r + kg * g + kb * b.
            const double r = luma + 2 * (1 - kr) * red;
            const double b = luma + 2 * (1 - kb) * blue;
            const double g = (luma - kr * r - kb * b) / kg;
            decoded.picture.setPixel(x, y, qRgb(level(r), level(g), level(b)));
        }
    }
    return decoded;
}

// The mean colour of the square of `side` pixels around a point.
QColor meanAround(const QImage &image, QPoint centre, int side)
{
    int r = 0;
    int g = 0;
    int b = 0;
    // The loops cover side / 2 pixels to each side of the centre, so `side` must be even and above
    // zero for the divisor below to match the pixels summed. The square must also lie inside the
    // image.
    for (int y = centre.y() - side / 2; y < centre.y() + side / 2; ++y) {
        for (int x = centre.x() - side / 2; x < centre.x() + side / 2; ++x) {
            const QRgb p = image.pixel(x, y);
            r += qRed(p);
            g += qGreen(p);
            b += qBlue(p);
        }
    }
    const int n = side * side;
    // Adding n / 2 rounds each mean to the nearest level instead of cutting it down, which would
    // bias the comparison.
    return QColor((r + n / 2) / n, (g + n / 2) / n, (b + n / 2) / n);
}

enum class Road { streamed, streamedScaled, singleFile, gif };

struct RoadCase
{
    // Used in the output file's name, in the printed table and as the test instance's name, so it
    // must be unique and made of letters and digits.
    const char *name;
    Road road;
};

// GoogleTest finds this by its argument type and prints the road's name for the parameter instead
// of the bytes of the struct.
void PrintTo(const RoadCase &road, std::ostream *out)
{
    *out << road.name;
}

class RecordingColours : public ::testing::TestWithParam<RoadCase>
{
protected:
    // The recorder choice is a setting outside the fixture, so it is put back after each case,
    // failed ones included, lest the single-file road leak into later tests.
    void TearDown() override { DataHelper::setUseLegacyRecorder(false); }

    // Records the chart on this road; the file to decode, or empty after a failure.
    QString record(Road road)
    {
        ForeignPage page(QStringLiteral(QV_XPAGE), chart(), kArea, 0,
                         QStringLiteral("Colour chart"));
        if (!page.waitUntilShown()) {
            ADD_FAILURE() << "the chart was never shown";
            return {};
        }
        // Set for every road, and before the set-up is asked for a recorder.
        DataHelper::setUseLegacyRecorder(road == Road::singleFile);
        const QString name = QString::fromLatin1(GetParam().name);
        RecorderSetupRequest request;
        request.rect = QRectF(kArea);
        request.fps = 30;
        // Half the area is 256x64, which forces a scale of 0.5. The other limit is larger than
        // 512x128, so it leaves the area's size alone.
        request.maxSize
            = road == Road::streamedScaled ? QSizeF(kArea.size()) / 2 : QSizeF(1920, 1080);
        request.recordingType
            = road == Road::gif ? Screencast::RecordingType::gif : Screencast::RecordingType::video;
        request.outputPath = testHome() + QLatin1Char('/') + name
            + (road == Road::gif ? QStringLiteral(".gif") : QStringLiteral(".mp4"));
        request.seams.segmentDuration = 1;
        // Guards segments, finishedAt and error, which the recorder's callbacks write and the
        // waits below read.
        std::mutex mutex;
        QStringList segments;
        request.onChunk = [&](const ChunkData &chunk) {
            std::lock_guard lock(mutex);
            segments << chunk.videoFileUrl.value_or(QString());
        };
        const RecorderSetupResult result = setupScreenRecorder(request);
        if (!result.recorder) {
            ADD_FAILURE() << "no recorder";
            return {};
        }
        std::optional<QString> finishedAt;
        std::optional<QString> error;
        result.recorder->onFinish = [&](Screencast::FinishResponse, const QString &url,
                                        const std::optional<RecorderError> &e) {
            std::lock_guard lock(mutex);
            finishedAt = url;
            if (e) {
                error = e->description;
            }
        };
        result.recorder->onError = [&](const RecorderError &e) {
            std::lock_guard lock(mutex);
            error = e.description;
        };
        // Started after both callbacks are in place, so that an early error or ending is not
        // missed.
        result.recorder->start();
        // Until some of the chart is written: a segment, a fragment, two GIF frames.
        const bool recorded = waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                switch (road) {
                case Road::gif:
                    return result.recorder->gifRecorder()->gifFrame() >= 2;
                case Road::singleFile: {
                    QFile file(*request.outputPath);
                    // A moof box heads each fragment of a fragmented MP4, so finding one shows
                    // that a fragment has reached the disk.
                    return file.open(QIODevice::ReadOnly) && file.readAll().contains("moof");
                }
                default:
                    return !segments.isEmpty();
                }
            },
            20000);
        // Asked for even when the wait above timed out, so the recorder is brought to an end
        // before the failure is reported.
        result.recorder->stop(Screencast::FinishResponse::save);
        const bool finished = waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                // An error ends the wait as well as a finish does, so a failed take need not run
                // into the time-out.
                return finishedAt.has_value() || error.has_value();
            },
            30000);
        std::lock_guard lock(mutex);
        if (!recorded || !finished || error) {
            ADD_FAILURE() << "the take failed: "
                          << error.value_or(QStringLiteral("(time-out)")).toStdString();
            return {};
        }
        // The single-file and GIF roads finish with a file that can be decoded as it is; a
        // streamed take has to be put together from its parts first.
        if (road != Road::streamed && road != Road::streamedScaled) {
            return *finishedAt;
        }
        // The initialization segment and the media segments, joined.
        const QDir folder = QFileInfo(segments.first()).dir();
        const QStringList init = folder.entryList({QStringLiteral("*.mp4")}, QDir::Files);
        // The initialization segment is recognised as the one .mp4 in the folder. Media segments
        // cannot be decoded without it, and with several candidates the choice would be a guess.
        if (init.size() != 1) {
            ADD_FAILURE() << "no initialization segment in " << folder.path().toStdString();
            return {};
        }
        // Placed outside the segments' folder, so the joined file cannot be mistaken for an
        // initialization segment.
        const QString joined = testHome() + QLatin1Char('/') + name + QStringLiteral("-joined.mp4");
        QFile out(joined);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // The order matters: the header comes first, then the segments in the order they were
        // handed on.
        for (const QString &part : QStringList{folder.filePath(init.first())} + segments) {
            QFile in(part);
            in.open(QIODevice::ReadOnly);
            out.write(in.readAll());
        }
        // Returning destroys `out`, which flushes and closes the file before the caller decodes
        // it.
        return joined;
    }
};

TEST_P(RecordingColours, EveryBlockDecodesWithinThreeLevelsOfTheScreen)
{
    const Road road = GetParam().road;
    const QString file = record(road);
    // The reason has already been reported by record(), so the test just stops here.
    ASSERT_FALSE(file.isEmpty());
    QString why;
    const std::optional<Decoded> decoded = decodeLastFrame(file, &why);
    ASSERT_TRUE(decoded) << why.toStdString();
    if (road != Road::gif) {
        const QString bt709 = QStringLiteral("bt709");
        const std::map<QString, QString> expected{
            {QStringLiteral("color_space"), bt709},
            {QStringLiteral("color_primaries"), bt709},
            {QStringLiteral("color_transfer"), bt709},
            {QStringLiteral("color_range"), QStringLiteral("tv")}};
        for (const auto &[tag, value] : expected) {
            EXPECT_EQ(decoded->tags.at(tag).toStdString(), value.toStdString())
                << tag.toStdString();
        }
    }
    const QImage &picture = decoded->picture;
    const double scale = double(picture.width()) / kArea.width();
    // The picture must be scaled alike both ways, as one factor places the samples on both axes.
    // The margin of 0.02 allows about two pixels of the 128 in height.
    ASSERT_NEAR(double(picture.height()) / kArea.height(), scale, 0.02);
    const std::vector<QColor> colours = chartColours();
    // A GIF frame's palette holds the chart's few colours as they are: it is exact.
    const int tolerance = road == Road::gif ? 0 : kTolerance;
    QString table;
    int worst = 0;
    for (size_t i = 0; i < colours.size(); ++i) {
        // At half scale, block 9 is sampled around (96 * 0.5, 96 * 0.5) = (48, 48).
        const QPoint centre(int((int(i % kColumns) * kBlock + kBlock / 2) * scale),
                            int((int(i / kColumns) * kBlock + kBlock / 2) * scale));
        // A square a quarter of the block wide, 16 pixels at full size and 8 at half, stays clear
        // of the edges, where scaling and shared chroma mix neighbouring colours.
        const QColor got = meanAround(picture, centre, int(kBlock * scale / 4));
        const QColor &want = colours[i];
        const int off
            = std::max({std::abs(got.red() - want.red()), std::abs(got.green() - want.green()),
                        std::abs(got.blue() - want.blue())});
        // The worst difference is kept and checked once after the loop, so a failure shows the
        // table of all blocks rather than stopping at the first bad one.
        worst = std::max(worst, off);
        table += QStringLiteral("  screen (%1,%2,%3) decoded (%4,%5,%6)%7\n")
                     .arg(want.red())
                     .arg(want.green())
                     .arg(want.blue())
                     .arg(got.red())
                     .arg(got.green())
                     .arg(got.blue())
                     .arg(off > tolerance ? QStringLiteral("  off by %1").arg(off) : QString());
    }
    // Printed on success too, so the log shows how close each road comes.
    std::printf("%s, %dx%d:\n%s", GetParam().name, picture.width(), picture.height(),
                qPrintable(table));
    EXPECT_LE(worst, tolerance) << table.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Roads, RecordingColours,
                         ::testing::Values(RoadCase{"Streamed", Road::streamed},
                                           RoadCase{"StreamedScaledDown", Road::streamedScaled},
                                           RoadCase{"SingleFile", Road::singleFile},
                                           RoadCase{"Gif", Road::gif}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
