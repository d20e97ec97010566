// What the recorder's colour conversion costs on its writer thread: a screen picture of 1920x1080
// and of 3840x2160 turned into BT.709 planes (platform/media/colourplanes.h), beside libyuv's
// ARGBToI420, the BT.601 conversion it replaced, on the same pictures with the same vector
// instructions (all the processor has; SSSE3 only, as on a processor without AVX2; none), and
// beside FFmpeg's converter (swscale, what ffmpeg's screen grab converts with) making the same
// BT.709 planes. The two of a pair take turns, ten frames at a time; the figure is the median of
// the turns' processor times per frame, the ratio the median of the turns' ratios, so a load that
// comes and goes weighs on both alike. A picture of another size than the recording's goes
// through swscale, which costs the same with either set of coefficients: that figure is printed
// too.
//
// The goal: no slower than libyuv by more than 30 % with the processor's best instructions and
// with SSSE3. libyuv has no BT.709 conversion from these pictures in the version this system
// ships, and swscale's costs several times as much. The conversion keeps every figure within a
// level of BT.709 (8-bit luma weights, exact 16-bit chroma weights on the block's sums), which is
// what keeps a decoded colour within 3 levels of the screen after the encoder's own loss; libyuv's
// cheaper BT.601 arithmetic (7-bit luma weights, two rounded averages for chroma) is off by up to
// a level and a half by itself. With libyuv the conversion was about 8.5 % of the program's
// processor time while it records 1080p at 60 fps: 30 % more of it is at most 2.6 % more for the
// program, a few tenths of a percent of one core at 1080p. Without vector instructions (not an
// x86 processor) the figure is printed for information: libyuv has NEON code there, this
// conversion none.
//
//   colour_planes_bench     prints the figures beside their goals

#include "benchsupport.h"
#include "platform/media/colourplanes.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/cpu_id.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr int kTurns = 31;
constexpr int kFramesPerTurn = 10;
constexpr double kGoalRatio = 1.30;

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A screen's picture: a light page with lines of dark marks, coloured bars and a gradient.
std::vector<uint8_t> screenPicture(int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t *p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            const bool mark = (y % 24) < 14 && ((x * 7 + y * 3) % 11) < 4 && x % 640 < 600;
            const int bar = (x / 96 + y / 200) % 6;
            if (mark) {
                p[0] = 30, p[1] = 30, p[2] = 30;
            } else if (y > height * 3 / 4) {
                p[0] = uint8_t(bar * 40), p[1] = uint8_t(255 - bar * 40), p[2] = uint8_t(x & 255);
            } else {
                p[0] = 245, p[1] = 245, p[2] = uint8_t(240 + (y & 7));
            }
            p[3] = 255;
        }
    }
    return pixels;
}

struct Planes
{
    Planes(int width, int height)
        : y(size_t(width) * size_t(height))
        , cb(size_t(width / 2) * size_t(height / 2))
        , cr(cb.size())
    { }
    std::vector<uint8_t> y, cb, cr;
};

struct Pair
{
    double first = 0; // ms a frame
    double second = 0;
    double ratio = 0; // second / first
};

// The median processor time per frame of `first` and of `second`, taking turns, and the median of
// the turns' ratios.
Pair alternate(const std::function<void()> &first, const std::function<void()> &second)
{
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> ratios;
    first();
    second();
    for (int turn = 0; turn < kTurns; ++turn) {
        for (auto [run, into] : {std::pair{&first, &a}, std::pair{&second, &b}}) {
            const double start = threadCpuMs();
            for (int i = 0; i < kFramesPerTurn; ++i) {
                (*run)();
            }
            into->push_back((threadCpuMs() - start) / kFramesPerTurn);
        }
        ratios.push_back(b.back() / a.back());
    }
    return {qvbench::median(a), qvbench::median(b), qvbench::median(ratios)};
}

void compareUnits(int width, int height, const std::vector<uint8_t> &picture)
{
    Planes planes(width, height);
    const auto libyuv = [&] {
        libyuv::ARGBToI420(picture.data(), width * 4, planes.y.data(), width, planes.cb.data(),
                           width / 2, planes.cr.data(), width / 2, width, height);
    };
    struct Unit
    {
        const char *name;
        qv::VectorUnit ours;
        int libyuvFlags;
        bool hasGoal;
    };
    const int ssse3 = libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2
        | libyuv::kCpuHasSSSE3 | libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42;
    const Unit units[] = {{"best", qv::bestVectorUnit(), -1, true},
                          {"SSSE3", qv::VectorUnit::ssse3, ssse3, true},
                          {"none", qv::VectorUnit::none, libyuv::kCpuInitialized, false}};
    for (const Unit &unit : units) {
        if (unit.ours > qv::bestVectorUnit()) {
            continue;
        }
        libyuv::MaskCpuFlags(unit.libyuvFlags);
        const auto ours = [&] {
            qv::bgraToBt709Planes(picture.data(), width * 4, planes.y.data(), width,
                                  planes.cb.data(), width / 2, planes.cr.data(), width / 2, width,
                                  height, unit.ours);
        };
        const Pair pair = alternate(libyuv, ours);
        std::printf("%dx%d, %s instructions: libyuv BT.601 %.3f ms, BT.709 %.3f ms a frame "
                    "(%.1f %% and %.1f %% of a core at 60 fps)\n",
                    width, height, unit.name, pair.first, pair.second, pair.first * 6,
                    pair.second * 6);
        char what[96];
        std::snprintf(what, sizeof what, "%dx%d BT.709 / libyuv BT.601, %s instructions", width,
                      height, unit.name);
        if (unit.hasGoal) {
            qvbench::printAtMost(what, pair.ratio, "x", kGoalRatio);
        } else {
            std::printf("%-58s %9.2f x    (no goal: no vector code here)\n", what, pair.ratio);
        }
    }
    libyuv::MaskCpuFlags(-1);
}

// swscale from BGRA pictures of `sourceWidth` x `sourceHeight` to planes of the picture's size,
// with BT.709's coefficients; null when it cannot be made.
SwsContext *bt709Scaler(int sourceWidth, int sourceHeight, int width, int height)
{
    SwsContext *scaler
        = sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_BGRA, width, height,
                         AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const int *coefficients = sws_getCoefficients(SWS_CS_ITU709);
    if (scaler != nullptr) {
        sws_setColorspaceDetails(scaler, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    }
    return scaler;
}

// FFmpeg's converter beside this one on the same picture; then a picture one pixel narrower and
// lower than the recording through swscale as the writer scales it, with its default
// coefficients and with BT.709's.
void compareSwscale(int width, int height, const std::vector<uint8_t> &picture)
{
    Planes planes(width, height);
    uint8_t *const dst[3] = {planes.y.data(), planes.cb.data(), planes.cr.data()};
    const int dstStride[3] = {width, width / 2, width / 2};
    const uint8_t *const src[1] = {picture.data()};
    const int srcStride[1] = {width * 4};
    SwsContext *same = bt709Scaler(width, height, width, height);
    SwsContext *plain = sws_getContext(width - 1, height - 1, AV_PIX_FMT_BGRA, width, height,
                                       AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    SwsContext *scaled = bt709Scaler(width - 1, height - 1, width, height);
    if (same == nullptr || plain == nullptr || scaled == nullptr) {
        std::printf("swscale cannot be opened\n");
        return;
    }
    const Pair peer
        = alternate([&] { sws_scale(same, src, srcStride, 0, height, dst, dstStride); },
                    [&] {
                        qv::bgraToBt709Planes(picture.data(), width * 4, planes.y.data(), width,
                                              planes.cb.data(), width / 2, planes.cr.data(),
                                              width / 2, width, height);
                    });
    std::printf("%dx%d BT.709: FFmpeg's swscale %.3f ms, this conversion %.3f ms a frame, "
                "ratio %.2f\n",
                width, height, peer.first, peer.second, peer.ratio);
    const Pair coefficients
        = alternate([&] { sws_scale(plain, src, srcStride, 0, height - 1, dst, dstStride); },
                    [&] { sws_scale(scaled, src, srcStride, 0, height - 1, dst, dstStride); });
    std::printf("%dx%d from %dx%d through swscale: BT.601 %.3f ms, BT.709 %.3f ms a frame, "
                "ratio %.2f\n",
                width, height, width - 1, height - 1, coefficients.first, coefficients.second,
                coefficients.ratio);
    sws_freeContext(same);
    sws_freeContext(plain);
    sws_freeContext(scaled);
}

} // namespace

int main()
{
    std::printf("colour conversion on the writer thread, processor time per frame (median of %d "
                "turns of %d frames)\n",
                kTurns, kFramesPerTurn);
    for (const auto &[width, height] : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        const std::vector<uint8_t> picture = screenPicture(width, height);
        compareUnits(width, height, picture);
        compareSwscale(width, height, picture);
    }
    return 0;
}
