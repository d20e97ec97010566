// The effect engine, touch-up and lighting on small frames.

#include "camera/capture/autolighting.h"
#include "camera/capture/imagevisuals.h"
#include "camera/capture/touchup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace qv::camera;

namespace {

cv::Mat grey(int level, cv::Size size = {64, 48})
{
    return cv::Mat(size, CV_8UC4, cv::Scalar(level, level, level, 255));
}

// A frame with detail: a person-coloured disc on a striped wall.
cv::Mat scene(cv::Size size = {160, 120})
{
    cv::Mat frame(size, CV_8UC4);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const uchar wall = (x / 4) % 2 ? 200 : 40;
            frame.at<cv::Vec4b>(y, x) = cv::Vec4b(wall, wall, wall, 255);
        }
    }
    cv::circle(frame, {size.width / 2, size.height / 2}, size.height / 4,
               cv::Scalar(140, 172, 224, 255), cv::FILLED);
    return frame;
}

// Finds the disc of scene(): the centre quarter of the frame's height.
class DiscSegmenter : public PersonSegmenter
{
public:
    std::optional<cv::Mat> mask(const cv::Mat &frame) override
    {
        seen = frame.size();
        cv::Mat m = cv::Mat::zeros(frame.size(), CV_8U);
        cv::circle(m, {frame.cols / 2, frame.rows / 2}, frame.rows / 4, cv::Scalar(255),
                   cv::FILLED);
        return m;
    }
    cv::Size seen;
};

bool same(const cv::Mat &a, const cv::Mat &b)
{
    return a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace

TEST(AutoLighting, ExposureFollowsTheMeasuredLuminance)
{
    struct Case
    {
        int level;
        bool brighten;
        float ev;
    };
    // L = level / 255 on a grey frame; EV = (0.45 - L) * 2.5 below 0.75.
    for (const Case c : {Case{51, true, 0.625F}, Case{153, true, -0.375F}, Case{0, true, 1.125F},
                         Case{191, true, float((0.45 - 191 / 255.0) * 2.5)}, Case{192, false, 0.0F},
                         Case{255, false, 0.0F}}) {
        AutoLightingProcessor lighting([] { return 0.0; });
        const cv::Mat frame = grey(c.level);
        const cv::Mat out = lighting.process(frame);
        EXPECT_EQ(lighting.cachedShouldBrighten(), c.brighten) << c.level;
        EXPECT_NEAR(lighting.cachedExposureEV(), c.ev, 1e-5) << c.level;
        if (!c.brighten) {
            EXPECT_EQ(out.data, frame.data) << "left unchanged at " << c.level;
        }
    }
    AutoLightingProcessor lighting([] { return 0.0; });
    lighting.sampleLuminance(cv::Mat()); // a measurement without bytes counts as black
    EXPECT_NEAR(lighting.cachedExposureEV(), 1.125, 1e-6);
}

TEST(AutoLighting, MeasuresAtMostEveryHalfSecondAndBrightensDarkFrames)
{
    double now = 100;
    AutoLightingProcessor lighting([&now] { return now; });
    const cv::Mat dark = grey(51);
    const cv::Mat lit = lighting.process(dark); // the first frame is measured at once
    EXPECT_TRUE(lighting.cachedShouldBrighten());
    EXPECT_GT(cv::mean(lit)[0], 51 + 20);
    EXPECT_EQ(cv::mean(lit)[3], 255);
    now += 0.3;
    lighting.process(grey(230)); // reuses the last decision
    EXPECT_TRUE(lighting.cachedShouldBrighten());
    EXPECT_NEAR(lighting.cachedExposureEV(), 0.625, 1e-6);
    now += 0.2; // 0.5 s after the measurement
    const cv::Mat bright = grey(230);
    EXPECT_EQ(lighting.process(bright).data, bright.data);
    EXPECT_FALSE(lighting.cachedShouldBrighten());
    // Mid-bright frames get a negative exposure, and the shadow lift still applies on top.
    const double exposed = cv::mean(AutoLightingProcessor::correct(grey(153), -0.375F, 0.0))[0];
    EXPECT_LT(exposed, 153 - 10);
    EXPECT_GT(cv::mean(AutoLightingProcessor::correct(grey(153), -0.375F, 0.4))[0], exposed);
}

TEST(TouchUp, FilterDefaultsAndTheHighPassStages)
{
    SkinSmoothingFilter defaults;
    EXPECT_DOUBLE_EQ(defaults.highpassSigma(), 8.0);
    EXPECT_DOUBLE_EQ(defaults.sharpness(), 0.15);
    EXPECT_FALSE(defaults.outputImage()); // no input
    defaults.inputImage = cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(9));
    EXPECT_FALSE(defaults.outputImage()); // not BGRA

    // A given blurred copy is used as it is: the image against itself is flat mid grey.
    const cv::Mat detail = [] {
        cv::Mat m(32, 32, CV_8U);
        cv::randu(m, 0, 255);
        return m;
    }();
    HighpassFilter same{detail, detail, 5.0};
    EXPECT_EQ(cv::norm(*same.outputImage() - cv::Mat(32, 32, CV_8U, cv::Scalar(128)), cv::NORM_INF),
              0);
    HighpassFilter blurred{detail, std::nullopt, 5.0};
    EXPECT_GT(
        cv::norm(*blurred.outputImage() - cv::Mat(32, 32, CV_8U, cv::Scalar(128)), cv::NORM_INF),
        10);

    // The tone curve lifts 120 to 146 and keeps both ends; hard light keeps mid grey.
    const cv::Mat &curve = touchup::toneCurve();
    EXPECT_EQ(curve.at<cv::Vec4b>(0, 120)[0], 146);
    EXPECT_EQ(curve.at<cv::Vec4b>(0, 0)[0], 0);
    EXPECT_EQ(curve.at<cv::Vec4b>(0, 255)[0], 255);
    EXPECT_NEAR(touchup::hardLightThrice(128), 128, 4);
    EXPECT_EQ(touchup::hardLightThrice(0), 0);
}

TEST(TouchUp, SmoothsFineDetailAndKeepsTheFrameSize)
{
    cv::Mat skin(120, 160, CV_8UC4, cv::Scalar(140, 172, 224, 255));
    cv::Mat noise(skin.size(), CV_8UC4);
    cv::randn(noise, cv::Scalar(0, 0, 0, 0), cv::Scalar(12, 12, 12, 0));
    cv::Mat blemished = skin + noise - cv::Scalar(6, 6, 6, 0);
    SkinSmoothingFilter filter;
    filter.inputImage = blemished;
    filter.inputAmount = 0.5;
    filter.inputRadius = 5.0;
    filter.inputSharpness = 0.0;
    const auto out = filter.outputImage();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), skin.size());
    EXPECT_EQ(out->type(), CV_8UC4);
    EXPECT_FALSE(same(*out, blemished));
}

TEST(TouchUp, TheSkinMaskInsideAPartIsTheWholeFramesMask)
{
    // The mask made for a part of the frame only (the person's bounds) against the whole
    // frame's, inside that part: parts in the middle, at each edge and corner, a single pixel,
    // on both of the high pass's blur roads (full size below a sigma of 2.5, half size above)
    // and on frames of odd size.
    for (const cv::Size size : {cv::Size(320, 240), cv::Size(161, 121)}) {
        cv::Mat frame(size, CV_8UC4);
        cv::randu(frame, 0, 256);
        cv::GaussianBlur(frame, frame, cv::Size(), 1.5); // detail at several scales
        for (const double radius : {0.0, 1.5, 5.0, 9.0}) {
            SkinSmoothingFilter filter;
            filter.inputImage = frame;
            filter.inputRadius = radius;
            cv::Mat whole;
            ASSERT_TRUE(filter.renderMask(whole));
            // The whole frame's mask is the filters' chain: overlay, high pass, hard light.
            const cv::Mat overlay = *ColorOverlayBlendFilter{frame}.outputImage();
            cv::Mat blurred;
            touchup::blurGrey(overlay, radius, blurred);
            cv::Mat chain = *HighpassFilter{overlay, blurred, radius}.outputImage();
            chain.forEach<uchar>([](uchar &v, const int *) { v = touchup::hardLightThrice(v); });
            ASSERT_EQ(cv::norm(whole, chain, cv::NORM_INF), 0) << size << " sigma " << radius;
            touchup::Buffers buffers; // kept across parts, as the engine keeps them
            filter.buffers = &buffers;
            for (const cv::Rect part :
                 {cv::Rect(100, 60, 50, 50), cv::Rect(0, 0, 40, 30), cv::Rect(0, 50, 30, 60),
                  cv::Rect(size.width - 37, size.height - 29, 37, 29),
                  cv::Rect(size.width - 1, 70, 1, 1), cv::Rect(70, 0, 60, size.height)}) {
                cv::Mat mask(size, CV_8U, cv::Scalar(7));
                ASSERT_TRUE(filter.renderMask(mask, part));
                EXPECT_EQ(cv::norm(mask(part), whole(part), cv::NORM_INF), 0)
                    << size << " sigma " << radius << " " << part;
            }
        }
    }
}

TEST(TouchUp, TheOverlayOfEveryPairOfLevels)
{
    // Blue over green for every pair, against the blend's formula in floating point.
    cv::Mat pairs(256, 256, CV_8UC4);
    for (int g = 0; g < 256; ++g) {
        for (int b = 0; b < 256; ++b) {
            pairs.at<cv::Vec4b>(g, b) = cv::Vec4b(uchar(b), uchar(g), uchar(255 - b), 255);
        }
    }
    const cv::Mat overlay = *ColorOverlayBlendFilter{pairs}.outputImage();
    int wrong = 0;
    for (int g = 0; g < 256; ++g) {
        for (int b = 0; b < 256; ++b) {
            const double base = g / 255.0;
            const double top = b / 255.0;
            const double v = base < 0.5 ? 2 * base * top : 1 - 2 * (1 - base) * (1 - top);
            wrong += overlay.at<uchar>(g, b) != std::lround(v * 255);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(TouchUp, NonZeroBoundsHoldEveryPixelThatIsNotBlack)
{
    struct Case
    {
        std::vector<cv::Point> lit;
        cv::Rect bounds;
    };
    // Pixels at the ends of rows and past the eight-byte steps of a row's scan.
    for (const Case &c :
         {Case{{}, {}}, Case{{{0, 0}}, {0, 0, 1, 1}}, Case{{{36, 20}}, {36, 20, 1, 1}},
          Case{{{9, 3}, {2, 17}, {30, 5}}, {2, 3, 29, 15}},
          Case{{{36, 0}, {0, 20}}, {0, 0, 37, 21}}}) {
        cv::Mat mask = cv::Mat::zeros(21, 37, CV_8U);
        for (const cv::Point p : c.lit) {
            mask.at<uchar>(p) = 1;
        }
        EXPECT_EQ(touchup::nonZeroBounds(mask), c.bounds) << c.lit.size();
    }
}

TEST(ImageVisuals, WithoutAPersonMaskTheNoMaskPathsApply)
{
    ImageVisuals engine({}, [] { return 0.0; });
    const cv::Mat frame = scene();
    cv::Mat blurred;
    cv::GaussianBlur(frame, blurred, cv::Size(), 8.0, 8.0, cv::BORDER_REPLICATE);

    // Blur on, no person: the whole frame is blurred, as a Gaussian of radius 8 would.
    EXPECT_LE(cv::norm(*engine.process(frame, true, false, false, {}), blurred, cv::NORM_INF), 12);
    // Touch-up alone, no person: the frame comes back unchanged.
    engine.shouldtouchUp = true;
    EXPECT_TRUE(same(*engine.process(frame, false, false, false, {}), frame));
    // A cut-out without a person is fully transparent.
    engine.didDetectPersonInLastCutout = true;
    const auto cutout = engine.process(frame, false, true, false, {});
    EXPECT_EQ(cv::countNonZero(cutout->reshape(1)), 0);
    EXPECT_FALSE(engine.didDetectPersonInLastCutout);
    // Lighting needs no mask: a dark frame is lit as a whole.
    engine.shouldtouchUp = false;
    engine.shouldAutoLight = true;
    const cv::Mat dark = grey(40, {160, 120});
    EXPECT_GT(cv::mean(*engine.process(dark, false, false, false, {}))[0], 60);
    // Touch-up with lighting and nobody found: the lighting still applies.
    engine.shouldtouchUp = true;
    EXPECT_GT(cv::mean(*engine.process(dark, false, false, false, {}))[0], 60);
    engine.shouldtouchUp = false;
    // Nothing on: the frame itself.
    engine.shouldAutoLight = false;
    EXPECT_EQ(engine.process(frame, false, false, false, {})->data, frame.data);
}

TEST(ImageVisuals, APersonMaskKeepsThePersonAndReplacesTheRest)
{
    auto segmenter = std::make_shared<DiscSegmenter>();
    ImageVisuals engine(segmenter, [] { return 0.0; });
    const cv::Mat frame = scene();
    const cv::Point centre(80, 60);
    const cv::Point corner(4, 4);

    const cv::Mat blur = *engine.process(frame, true, false, false, {});
    EXPECT_EQ(blur.at<cv::Vec4b>(centre), frame.at<cv::Vec4b>(centre));
    EXPECT_NE(blur.at<cv::Vec4b>(corner), frame.at<cv::Vec4b>(corner));

    const cv::Mat green(frame.size(), CV_8UC4, cv::Scalar(0, 255, 0, 255));
    const cv::Mat replaced = *engine.process(frame, false, false, true, green);
    EXPECT_EQ(replaced.at<cv::Vec4b>(centre), frame.at<cv::Vec4b>(centre));
    EXPECT_EQ(replaced.at<cv::Vec4b>(corner), cv::Vec4b(0, 255, 0, 255));

    const cv::Mat cut = *engine.process(frame, false, true, false, {});
    EXPECT_TRUE(engine.didDetectPersonInLastCutout);
    EXPECT_EQ(cut.at<cv::Vec4b>(centre), frame.at<cv::Vec4b>(centre));
    EXPECT_EQ(cut.at<cv::Vec4b>(corner), cv::Vec4b(0, 0, 0, 0));

    // Touch-up works inside the person only.
    engine.shouldtouchUp = true;
    engine.inputAmount = 0.5;
    engine.inputRadius = 5.0;
    const cv::Mat touched = *engine.process(frame, false, false, false, {});
    EXPECT_EQ(touched.at<cv::Vec4b>(corner), frame.at<cv::Vec4b>(corner));
    EXPECT_NE(touched.at<cv::Vec4b>(centre), frame.at<cv::Vec4b>(centre));
}

TEST(ImageVisuals, TheSegmenterSeesACopyOfAtMost640Pixels)
{
    struct Case
    {
        cv::Size frame;
        cv::Size vision;
        double scale;
    };
    for (const Case c : {Case{{1280, 720}, {640, 360}, 0.5}, Case{{640, 480}, {640, 480}, 1.0},
                         Case{{1920, 1080}, {640, 360}, 1.0 / 3}}) {
        const auto [size, scale] = ImageVisuals::visionSize(c.frame);
        EXPECT_EQ(size, c.vision);
        EXPECT_DOUBLE_EQ(scale, c.scale);
    }
    auto segmenter = std::make_shared<DiscSegmenter>();
    ImageVisuals engine(segmenter, [] { return 0.0; });
    const auto mask = engine.foregroundMask(scene({1280, 720}));
    EXPECT_EQ(segmenter->seen, cv::Size(640, 360));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->size(), cv::Size(1280, 720));
}

TEST(ImageVisuals, CutoutOutlineScaleColourAndOrder)
{
    EXPECT_DOUBLE_EQ(ImageVisuals::outlineScale(720, 180), 4.0); // 8, clamped
    EXPECT_DOUBLE_EQ(ImageVisuals::outlineScale(720, 0), 3.0);
    EXPECT_NEAR(ImageVisuals::outlineScale(720, 0) * 2.8, 8.4, 1e-9);
    EXPECT_DOUBLE_EQ(ImageVisuals::outlineScale(120, 0), 1.0);
    const auto rgb = ImageVisuals::colorComponents(0x4F9CFD);
    EXPECT_DOUBLE_EQ(rgb[0], 79 / 255.0);
    EXPECT_DOUBLE_EQ(rgb[1], 156 / 255.0);
    EXPECT_DOUBLE_EQ(rgb[2], 253 / 255.0);

    auto segmenter = std::make_shared<DiscSegmenter>();
    ImageVisuals engine(segmenter, [] { return 0.0; });
    engine.cutoutFrameEnabled = true;
    engine.cutoutFrameColorHex = 0xFF0000;
    const cv::Mat frame = scene();
    const cv::Mat framed = *engine.process(frame, false, true, false, {});
    // Just outside the disc (radius 30) the ring is red and opaque; far away stays clear.
    const cv::Vec4b ring = framed.at<cv::Vec4b>(60, 80 + 31);
    EXPECT_GT(ring[2], 200);
    EXPECT_LT(ring[0], 40);
    EXPECT_EQ(framed.at<cv::Vec4b>(4, 4), cv::Vec4b(0, 0, 0, 0));
    // With the glow the clear surroundings of the ring light up.
    engine.cutoutFrameGlowEnabled = true;
    const cv::Mat glowing = *engine.process(frame, false, true, false, {});
    EXPECT_GT(glowing.at<cv::Vec4b>(60, 80 + 38)[3], framed.at<cv::Vec4b>(60, 80 + 38)[3]);
}

TEST(ImageVisuals, TouchUpWithLightingGivesTheSamePictureInOnePassAsStepByStep)
{
    // The first frame is measured for the lighting and takes the steps one by one; the next
    // ones reuse the measurement and go through the single pass. Both roads must agree.
    double now = 0;
    auto segmenter = std::make_shared<DiscSegmenter>();
    ImageVisuals engine(segmenter, [&now] { return now; });
    engine.shouldtouchUp = true;
    engine.shouldAutoLight = true;
    engine.inputAmount = 0.5;
    engine.inputRadius = 5.0;
    cv::Mat frame = scene({320, 240});
    frame -= cv::Scalar(60, 60, 60, 0); // dark enough to be lit
    ASSERT_TRUE(engine.adjuster().sampleDue());
    const cv::Mat stepByStep = engine.process(frame, false, false, false, {})->clone();
    ASSERT_TRUE(engine.adjuster().cachedShouldBrighten());
    now = 0.1;
    ASSERT_FALSE(engine.adjuster().sampleDue());
    const cv::Mat onePass = *engine.process(frame, false, false, false, {});
    EXPECT_EQ(cv::norm(stepByStep, onePass, cv::NORM_INF), 0);
    // And the picture is lit, the wall included.
    EXPECT_GT(cv::mean(onePass)[0], cv::mean(frame)[0] + 10);
    EXPECT_GT(onePass.at<cv::Vec4b>(4, 4)[0], frame.at<cv::Vec4b>(4, 4)[0]);
}

TEST(TouchUp, BlendWithMaskRoundsEveryMixExactly)
{
    // Every mask level against every pair of levels a row may hold, at widths that leave a
    // remainder after the four-pixel steps.
    cv::RNG rng(3);
    for (const int width : {256, 259}) {
        cv::Mat a(256, width, CV_8UC4);
        cv::Mat b(256, width, CV_8UC4);
        rng.fill(a, cv::RNG::UNIFORM, 0, 256);
        rng.fill(b, cv::RNG::UNIFORM, 0, 256);
        cv::Mat mask(256, width, CV_8U);
        for (int y = 0; y < mask.rows; ++y) {
            for (int x = 0; x < width; ++x) {
                mask.at<uchar>(y, x) = uchar((x + y * 7) % 256);
            }
        }
        const cv::Mat out = touchup::blendWithMask(a, b, mask);
        int wrong = 0;
        for (int y = 0; y < out.rows; ++y) {
            for (int x = 0; x < width; ++x) {
                const int w = mask.at<uchar>(y, x);
                for (int c = 0; c < 4; ++c) {
                    const long expected = std::lround(
                        (a.at<cv::Vec4b>(y, x)[c] * w + b.at<cv::Vec4b>(y, x)[c] * (255 - w))
                        / 255.0);
                    wrong += out.at<cv::Vec4b>(y, x)[c] != expected;
                }
            }
        }
        EXPECT_EQ(wrong, 0) << width;
    }
}

TEST(ImageVisuals, TouchUpAndLightingOverABackgroundGiveTheStepByStepPicture)
{
    // The chain over a blurred or replaced background, computed step by step from the filters
    // with a lighting processor of its own, against the engine's one pass: on a frame the
    // lighting measures and on one it does not.
    struct Case
    {
        const char *name;
        bool blur;
    };
    for (const Case c : {Case{"blurred", true}, Case{"replaced", false}}) {
        double now = 0;
        auto segmenter = std::make_shared<DiscSegmenter>();
        ImageVisuals engine(segmenter, [&now] { return now; });
        engine.shouldtouchUp = true;
        engine.shouldAutoLight = true;
        engine.inputAmount = 0.5;
        engine.inputRadius = 5.0;
        AutoLightingProcessor lighting([&now] { return now; });
        cv::Mat frame = scene({320, 240});
        frame -= cv::Scalar(60, 60, 60, 0); // dark enough to be lit
        cv::Mat background(frame.size(), CV_8UC4, cv::Scalar(30, 200, 90, 255));
        if (c.blur) {
            ImageVisuals(segmenter).blurBackground(frame, background);
        }
        cv::Mat person = *segmenter->mask(frame);
        cv::GaussianBlur(person, person, cv::Size(), 3.0, 3.0, cv::BORDER_REPLICATE);
        SkinSmoothingFilter smoothing;
        smoothing.inputImage = frame;
        smoothing.inputAmount = 0.5;
        smoothing.inputRadius = 5.0;
        smoothing.inputSharpness = 0;
        for (const double at : {0.0, 0.1}) {
            now = at;
            const cv::Mat touched = touchup::blendWithMask(*smoothing.outputImage(), frame, person);
            const cv::Mat lit = lighting.process(touched);
            const cv::Mat expected = touchup::blendWithMask(
                touchup::blendWithMask(lit, touched, person), background, person);
            const cv::Mat got
                = *engine.process(frame, c.blur, false, !c.blur, c.blur ? cv::Mat() : background);
            EXPECT_EQ(cv::norm(expected, got, cv::NORM_INF), 0) << c.name << " at " << at;
            ASSERT_TRUE(lighting.cachedShouldBrighten());
        }
    }
}

TEST(ImageVisuals, AResultStillHeldIsNeverOverwrittenByTheNextFrame)
{
    auto segmenter = std::make_shared<DiscSegmenter>();
    ImageVisuals engine(segmenter, [] { return 0.0; });
    engine.shouldtouchUp = true;
    engine.shouldAutoLight = true;
    const cv::Mat first = scene();
    const cv::Mat second = grey(30, first.size());
    const cv::Mat kept = *engine.process(first, false, false, false, {});
    const cv::Mat copy = kept.clone();
    for (int i = 0; i < 8; ++i) { // more frames than the engine keeps buffers
        const cv::Mat next = *engine.process(second, false, false, false, {});
        EXPECT_NE(next.data, kept.data);
    }
    EXPECT_EQ(cv::norm(kept, copy, cv::NORM_INF), 0);
    // A result let go is written again: steady frames allocate nothing new.
    const uchar *reused = nullptr;
    {
        const cv::Mat done = *engine.process(second, false, false, false, {});
        reused = done.data;
    }
    EXPECT_EQ(engine.process(second, false, false, false, {})->data, reused);
}
