// Scrolling capture: the registration of one 1920 × 1080 frame pair (the work done for every
// frame a scrolling capture takes), one whole frame through the stitcher, and the memory a
// 200-frame scroll holds. Run it on one core (taskset -c 1); each figure is printed beside its
// goal.

#include "benchsupport.h"
#include "capture/scrolling/scrollingcapture.h"
#include "platform/imaging/registration.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Half of the 15 ms a frame may take, so that the noise of a busy machine cannot cross it.
constexpr double kRegistrationGoalMs = 7.5;

// A page without end: rows of coloured cells of varied widths and thin dark strokes like text,
// the same for the same row wherever a frame starts.
uint32_t hash(uint32_t a, uint32_t b)
{
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

QImage frameAt(int offset)
{
    QImage frame(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) {
        const int row = offset + y;
        const int band = row / 28;
        auto *line = reinterpret_cast<uint32_t *>(frame.scanLine(y));
        const bool blocks = band % 5 == 4 && row % 28 < 22;
        const bool stroke = !blocks && row % 28 >= 8 && row % 28 < 20;
        for (int x = 0; x < kWidth; ++x) {
            uint32_t pixel = 0xfffafaf7u;
            if (blocks) {
                const uint32_t cell = hash(uint32_t(band), uint32_t(x / (40 + band % 50)));
                pixel = 0xff000000u | (cell & 0x00ffffffu);
            } else if (stroke) {
                const uint32_t glyph = hash(uint32_t(row / 3), uint32_t(x / 7));
                if (x < 120 + int(hash(uint32_t(band), 1) % 1500) && (glyph & 3u) == 0)
                    pixel = 0xff202830u;
            }
            line[x] = pixel;
        }
    }
    return frame;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    // Registration of one pair, 237 rows apart.
    const QImage a = frameAt(5000);
    const QImage b = frameAt(5237);
    std::vector<double> ms;
    for (int i = 0; i < 40; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto t = qv::imaging::registerTranslation(a, b);
        const auto t1 = std::chrono::steady_clock::now();
        if (!t || t->ty != -237) {
            std::printf("registration gave a wrong answer\n");
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    qvbench::printAtMost("registration of one 1920x1080 pair (median of 40)", median(ms), "ms",
                         kRegistrationGoalMs);

    // 200 frames through the stitcher, 150 rows apart.
    const double before = qvbench::residentMiB();
    double peak = before;
    std::vector<double> frameMs;
    int maxHeld = 0;
    qint64 finalBytes = 0;
    {
        ScrollingCapture stitcher(frameAt(0), QString(), 1.0, QSizeF(kWidth, kHeight));
        for (int i = 0; i < 200; ++i) {
            const QImage frame = frameAt(i * 150);
            const auto t0 = std::chrono::steady_clock::now();
            stitcher.addFrame(frame);
            const auto t1 = std::chrono::steady_clock::now();
            frameMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            maxHeld = std::max(maxHeld, stitcher.heldImages());
            peak = std::max(peak, qvbench::residentMiB());
        }
        const std::optional<QImage> result = stitcher.finalImage();
        peak = std::max(peak, qvbench::residentMiB());
        if (!result || result->height() != kHeight + 199 * 150) {
            std::printf("stitching gave a wrong height\n");
            return 1;
        }
        finalBytes = result->sizeInBytes();
    }
    const double finalMiB = double(finalBytes) / (1024.0 * 1024.0);
    std::printf("%-52s %9.2f ms   (registration, cut, merge and preview)\n",
                "one 1920x1080 frame through the stitcher (median)", median(frameMs));
    qvbench::printAtMost("strips held at once over 200 frames", maxHeld, "",
                         ScrollingCapture::maxHeldImages);
    // What a scroll holds beyond the stitched picture itself: the strips since the last merge,
    // the merge being made, the reference and the small preview.
    qvbench::printAtMost("memory rise over a 200-frame scroll, in stitched pictures",
                         (peak - before) / finalMiB, "x", 2.5, "");
    std::printf("  (rise %.1f MiB for a stitched picture of %.1f MiB, %d x %d)\n", peak - before,
                finalMiB, kWidth, kHeight + 199 * 150);
    return 0;
}
