// The program's person segmenter on a real photograph of a person (a footballer on grass before
// a crowd, from opencv-doc), its smoothing over time, a missing or damaged model, and the effect
// engine blurring the background around the person it finds.

#include "camera/capture/imagevisuals.h"
#include "camera/capture/personmodel.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace qv::camera;

namespace {

const QString kPhoto = QStringLiteral("/usr/share/doc/opencv-doc/examples/data/messi5.jpg");

cv::Mat photo()
{
    const QImage image = QImage(kPhoto).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        return {};
    }
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar *>(image.constBits()),
                   size_t(image.bytesPerLine()))
        .clone();
}

std::shared_ptr<ModelPersonSegmenter> segmenter()
{
    QString error;
    auto s = ModelPersonSegmenter::load(personModelPath(), &error);
    EXPECT_TRUE(s) << error.toStdString() << " (scripts/setup.sh installs the model)";
    return s;
}

// Regions of the 548 x 342 photograph marked by hand: on the player, and on grass and crowd
// well away from him.
struct Region
{
    const char *what;
    cv::Rect area;
};
const Region kPerson[] = {
    {"head", {218, 78, 34, 30}},
    {"shirt", {215, 130, 60, 85}},
    {"shorts", {240, 222, 60, 36}},
};
const Region kBackground[] = {
    {"grass, bottom left", {0, 290, 190, 52}},
    {"grass, right", {470, 268, 78, 24}},
    {"crowd, top left", {0, 0, 110, 90}},
    {"crowd, top right", {440, 0, 108, 90}},
};

// The mask's share of "on" in a region of the photograph, the mask scaled to the photograph.
double onShare(const cv::Mat &mask, cv::Size photoSize, cv::Rect area)
{
    cv::Mat full;
    cv::resize(mask, full, photoSize, 0, 0, cv::INTER_LINEAR);
    return cv::mean(full(area))[0] / 255.0;
}

double sharpness(const cv::Mat &bgra, cv::Rect area)
{
    cv::Mat grey;
    cv::Mat edges;
    cv::cvtColor(bgra(area), grey, cv::COLOR_BGRA2GRAY);
    cv::Laplacian(grey, edges, CV_32F);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(edges, mean, deviation);
    return deviation[0];
}

} // namespace

TEST(PersonModel, FindsThePlayerAndLeavesGrassAndCrowd)
{
    const cv::Mat frame = photo();
    ASSERT_FALSE(frame.empty()) << "opencv-doc's example pictures are missing";
    auto model = segmenter();
    ASSERT_TRUE(model);
    const auto mask = model->mask(frame);
    ASSERT_TRUE(mask);
    ASSERT_EQ(mask->type(), CV_8U);
    for (const Region &r : kPerson) {
        EXPECT_GT(onShare(*mask, frame.size(), r.area), 0.8) << r.what;
    }
    for (const Region &r : kBackground) {
        EXPECT_LT(onShare(*mask, frame.size(), r.area), 0.1) << r.what;
    }
}

TEST(PersonModel, MaskIsSmoothedOverTimeAndFollowsALeavingPerson)
{
    const cv::Mat frame = photo();
    ASSERT_FALSE(frame.empty());
    auto model = segmenter();
    ASSERT_TRUE(model);
    // The same scene with fresh sensor noise each frame: the smoothed mask changes less from
    // frame to frame than the masks of the frames taken one by one.
    cv::RNG rng(3);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 8; ++i) {
        cv::Mat noise(frame.size(), CV_8UC4);
        rng.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar(32, 32, 32, 1));
        cv::Mat noisy;
        cv::add(frame, noise, noisy);
        frames.push_back(noisy);
    }
    const auto change = [&](bool smoothed) {
        model->reset();
        double total = 0;
        cv::Mat previous;
        for (const cv::Mat &f : frames) {
            if (!smoothed) {
                model->reset();
            }
            const cv::Mat m = model->mask(f)->clone();
            if (!previous.empty()) {
                total += cv::norm(m, previous, cv::NORM_L1);
            }
            previous = m;
        }
        return total;
    };
    const double alone = change(false);
    ASSERT_GT(alone, 0);
    EXPECT_LT(change(true), 0.7 * alone);

    // The person walks off: an empty grey room. The mask empties at once rather than fading.
    const cv::Mat room(frame.size(), CV_8UC4, cv::Scalar(128, 128, 128, 255));
    const auto gone = model->mask(room);
    ASSERT_TRUE(gone);
    EXPECT_LT(cv::mean(*gone)[0], 0.1 * 255);
}

TEST(PersonModel, TheNetworksCopyIsOpenCVsAreaAverage)
{
    // The whole-number road for a copy 5/2 times the network's size (white, where every sum is
    // largest; noise; smooth detail) and OpenCV's own for any other size.
    cv::RNG rng(11);
    cv::Mat noise(360, 640, CV_8UC4);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::Mat smooth;
    cv::GaussianBlur(noise, smooth, cv::Size(), 2.0);
    const cv::Mat white(360, 640, CV_8UC4, cv::Scalar::all(255));
    for (const cv::Mat &frame : {noise, smooth, white, cv::Mat(noise, cv::Rect(0, 0, 400, 300))}) {
        for (const cv::Size size : {cv::Size(256, 144), cv::Size(160, 120)}) {
            cv::Mat expected;
            cv::resize(frame, expected, size, 0, 0, cv::INTER_AREA);
            cv::Mat got;
            ModelPersonSegmenter::shrink(frame, size, got);
            EXPECT_EQ(cv::norm(expected, got, cv::NORM_INF), 0) << frame.size() << " to " << size;
        }
    }
}

TEST(PersonModel, MissingOrDamagedModelGivesNoSegmenter)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("none.tflite"));
    qputenv("QUORVELLA_SEGMENTER_MODEL", missing.toUtf8());
    EXPECT_TRUE(personModelPath().isEmpty());
    EXPECT_FALSE(loadPersonSegmenter(personModelPath()));

    // Half a model.
    const QString installed = [] {
        qunsetenv("QUORVELLA_SEGMENTER_MODEL");
        return personModelPath();
    }();
    ASSERT_FALSE(installed.isEmpty());
    QFile source(installed);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    const QString half = dir.filePath(QStringLiteral("half.tflite"));
    QFile target(half);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write(bytes.left(bytes.size() / 2));
    target.close();
    qputenv("QUORVELLA_SEGMENTER_MODEL", half.toUtf8());
    EXPECT_EQ(personModelPath(), half);
    EXPECT_FALSE(loadPersonSegmenter(personModelPath()));
    QString error;
    EXPECT_FALSE(ModelPersonSegmenter::load(half, &error));
    EXPECT_FALSE(error.isEmpty());
    qunsetenv("QUORVELLA_SEGMENTER_MODEL");
    EXPECT_TRUE(loadPersonSegmenter(personModelPath()));
}

TEST(PersonModel, BlurredBackgroundKeepsThePlayerSharp)
{
    const cv::Mat frame = photo();
    ASSERT_FALSE(frame.empty());
    auto model = segmenter();
    ASSERT_TRUE(model);
    ImageVisuals engine(model);
    const auto out = engine.process(frame, true, false, false, {});
    ASSERT_TRUE(out);
    for (const Region &r : kPerson) {
        EXPECT_GT(sharpness(*out, r.area), 0.8 * sharpness(frame, r.area)) << r.what;
    }
    // The crowd has detail to lose (the grass is smooth already).
    for (const Region &r : {kBackground[2], kBackground[3]}) {
        EXPECT_LT(sharpness(*out, r.area), 0.5 * sharpness(frame, r.area)) << r.what;
    }
}
