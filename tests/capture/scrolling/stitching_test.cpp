// Registration and stitching of scrolling frames: frames cut from a generated tall page at known
// offsets must rebuild the page, and each registration answer must give the right message.

#include "capture/scrolling/imageregistration.h"
#include "capture/scrolling/scrollingcapture.h"
#include "platform/imaging/registration.h"
#include "scrollpage.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

const QImage &page()
{
    static const QImage image = qvtest::makeScrollingPage(420, 2400);
    return image;
}

QImage frameAt(int offset, int height = 300)
{
    return page().copy(0, offset, page().width(), height);
}

// Rows of `stitched` that differ from the page's rows from the top.
int differingRows(const QImage &stitched)
{
    const QImage a = stitched.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        if (y >= page().height()
            || std::memcmp(a.constScanLine(y), page().constScanLine(y), size_t(a.width()) * 4) != 0)
            ++differing;
    }
    return differing;
}

struct Capture
{
    explicit Capture(int height = 300)
        : stitcher(frameAt(0, height), QStringLiteral("/tmp/out.png"), 1.0, QSizeF(1920, 1080))
    {
        stitcher.sendNewMessage = [this](AutoScrollMessageType m) { messages.push_back(m); };
        stitcher.onFinish = [this](const QImage &preview) { previews.push_back(preview); };
    }
    ScrollingCapture stitcher;
    std::vector<AutoScrollMessageType> messages;
    std::vector<QImage> previews;
};

} // namespace

TEST(ScrollingRegistration, FindsTheOffsetInTheCaptureConventionAndRefusesUnrelatedPictures)
{
    // ty < 0: the page moved towards its end; the repeated band does not pull it off.
    for (const int shift : {0, 1, 37, 118, 150, 200}) {
        const auto t = qv::imaging::registerTranslation(frameAt(700), frameAt(700 + shift));
        ASSERT_TRUE(t) << shift;
        EXPECT_EQ(t->ty, -double(shift)) << shift;
    }
    const auto back = qv::imaging::registerTranslation(frameAt(700), frameAt(660));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ty, 40);
    // A band that appears twice: a frame holding the copy still registers at its true offset.
    const int copy = qvtest::repeatedBandCopyTop(page().height());
    const auto band = qv::imaging::registerTranslation(frameAt(copy - 150), frameAt(copy - 60));
    ASSERT_TRUE(band);
    EXPECT_EQ(band->ty, -90);

    EXPECT_FALSE(qv::imaging::registerTranslation(frameAt(0), frameAt(1500)));
    EXPECT_FALSE(qv::imaging::registerTranslation(frameAt(0), frameAt(0, 200)));
    EXPECT_FALSE(qv::imaging::registerTranslation(QImage(), frameAt(0)));
}

TEST(ScrollingRegistration, LinesThatLookAlikeRegisterAtTheirOffsetOrNotAtAll)
{
    // Text lines alike in look, at a text editor's 50 pixels a notch: an offset some lines off
    // may come close, never first.
    const QImage text = qvtest::makeTextLinesPage(500, 60);
    for (int top = 0; top + 320 + 150 <= text.height(); top += 10) {
        for (const int shift : {50, 100, 150}) {
            const auto t = qv::imaging::registerTranslation(text.copy(0, top, 500, 320),
                                                            text.copy(0, top + shift, 500, 320));
            ASSERT_TRUE(t) << top << " " << shift;
            EXPECT_EQ(t->ty, -double(shift)) << top;
        }
    }
    // Lines all the same: a move that is not a whole number of lines cannot be told from the
    // moves a line more or less, and gets no answer; a whole number of lines, or none, leaves
    // the same picture, which did not move.
    const QImage same = qvtest::makeTextLinesPage(500, 40, true);
    const QImage at = same.copy(0, 100, 500, 320);
    for (const int shift : {10, 50, 130})
        EXPECT_FALSE(qv::imaging::registerTranslation(at, same.copy(0, 100 + shift, 500, 320)))
            << shift;
    for (const int shift : {0, 40}) {
        const auto t = qv::imaging::registerTranslation(at, same.copy(0, 100 + shift, 500, 320));
        ASSERT_TRUE(t) << shift;
        EXPECT_EQ(t->ty, 0) << shift;
    }
    // A fixed header over the rows that scroll: the rows beneath give the offset.
    const QImage page = qvtest::withHeader(qvtest::makeScrollingPage(420, 1200), 36);
    const auto withFixedHeader = [&](int offset) {
        QImage frame = page.copy(0, offset, 420, 300);
        QPainter(&frame).drawImage(0, 0, page.copy(0, 0, 420, 36));
        return frame;
    };
    for (const int shift : {1, 30, 77, 120}) {
        const auto t
            = qv::imaging::registerTranslation(withFixedHeader(400), withFixedHeader(400 + shift));
        ASSERT_TRUE(t) << shift;
        EXPECT_EQ(t->ty, -double(shift)) << shift;
    }
    // A fixed footer beneath them, alone and under a header: the rows above it give the offset,
    // and its rows are told.
    const QImage footer = qvtest::withFooter(page, 44).copy(0, 1200 - 44, 420, 44);
    const auto withFixedFooter = [&](int offset, bool header) {
        QImage frame = header ? withFixedHeader(offset) : page.copy(0, offset, 420, 300);
        QPainter(&frame).drawImage(0, 300 - 44, footer);
        return frame;
    };
    for (const bool header : {false, true}) {
        for (const int shift : {1, 30, 77, 120}) {
            const auto t = qv::imaging::registerTranslation(withFixedFooter(400, header),
                                                            withFixedFooter(400 + shift, header));
            ASSERT_TRUE(t) << shift << " " << header;
            EXPECT_EQ(t->ty, -double(shift)) << shift << " " << header;
            EXPECT_GE(t->fixedBottom, 44) << shift << " " << header;
        }
    }
}

TEST(ScrollingRegistration, VerdictsForEachAnswer)
{
    struct Case
    {
        const char *name;
        double previous;
        std::optional<double> ty;
        bool tooFast, noMovement, failed, composite;
        double previousAfter;
    };
    const Case cases[] = {
        {"no answer", 7, std::nullopt, false, false, true, false, 7},
        {"ordinary move", 0, -120, false, false, false, true, 120},
        {"too far between two frames", 0, -450, true, false, false, true, 450},
        {"no movement", 0, 0, false, true, false, true, 0},
        {"wrong way", 0, 5, false, false, true, false, 5},
        {"back up against the reference", 200, -150, false, false, true, false, 150},
    };
    for (const Case &c : cases) {
        ImageRegistration registration;
        registration.previousTranslationYAxis = c.previous;
        registration.movementThreshold = -400; // a frame 1000 points high
        std::optional<qv::imaging::Translation> answer;
        if (c.ty)
            answer = qv::imaging::Translation{0, *c.ty, 0};
        const auto r = registration.evaluate(answer, 1000, 1000);
        EXPECT_EQ(r.tooFast, c.tooFast) << c.name;
        EXPECT_EQ(r.noMovement, c.noMovement) << c.name;
        EXPECT_EQ(r.failed, c.failed) << c.name;
        EXPECT_EQ(r.composite.has_value(), c.composite) << c.name;
        EXPECT_EQ(r.transform.has_value(), c.composite) << c.name;
        EXPECT_EQ(registration.previousTranslationYAxis, c.previousAfter) << c.name;
    }
    // The frame goes below the preview's bottom by the movement.
    ImageRegistration registration;
    const auto r = registration.evaluate(qv::imaging::Translation{0, -120, 0}, 1000, 1300);
    ASSERT_TRUE(r.composite);
    EXPECT_EQ(r.composite->previewHeight, 1420);
    EXPECT_EQ(r.composite->frameTop, 420);
}

TEST(ScrollingStitching, CutDivisorAndScrollSpeedFollowTheFrameHeight)
{
    const struct
    {
        double ratio;
        int divisor;
        int speed;
    } cases[] = {{0.3, 6, 1}, {0.45, 5, 1}, {0.6, 4, 2}, {0.8, 3, 2}, {0.95, 2, 3}, {1.1, 1, 3}};
    for (const auto &c : cases) {
        EXPECT_EQ(ScrollingCapture::frameChangeValue(c.ratio * 1000, 1000), c.divisor) << c.ratio;
        EXPECT_EQ(ScrollingCapture::speedFor(c.divisor), c.speed) << c.ratio;
    }
}

TEST(ScrollingStitching, FramesAtEvenAndUnevenOffsetsRebuildThePage)
{
    const std::vector<std::vector<int>> runs = {
        {0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200, 220, 240, 260, 280, 300, 320, 340},
        {0, 110, 220, 330, 440, 550, 660, 770, 880, 990, 1100, 1210, 1320, 1430, 1540},
        {0, 9, 49, 66, 176, 179, 243, 340, 352, 470, 471, 471, 580, 700, 703, 820},
    };
    for (const auto &offsets : runs) {
        Capture c;
        for (int offset : offsets)
            c.stitcher.addFrame(frameAt(offset));
        const std::optional<QImage> result = c.stitcher.finalImage();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->height(), 300 + offsets.back());
        EXPECT_EQ(result->width(), page().width());
        EXPECT_EQ(differingRows(*result), 0);
        EXPECT_LE(c.stitcher.heldImages(), ScrollingCapture::maxHeldImages);
    }
}

TEST(ScrollingStitching, MessagesFollowTheMovement)
{
    using M = AutoScrollMessageType;
    Capture c;
    // The first frame against itself: nothing moved yet, no cut, no preview.
    c.stitcher.addFrame(frameAt(0));
    EXPECT_EQ(c.messages, (std::vector<M>{M::workingOK}));
    EXPECT_TRUE(c.previews.empty());
    EXPECT_EQ(c.stitcher.heldImages(), 1);
    // 130 of 300 points in one step is more than 0.4 of the height.
    c.stitcher.addFrame(frameAt(130));
    EXPECT_EQ(c.messages, (std::vector<M>{M::workingOK, M::scrollGently, M::workingOK}));
    EXPECT_EQ(c.stitcher.heldImages(), 2);
    EXPECT_EQ(c.previews.size(), 1u);
    // A still page after moving.
    c.stitcher.addFrame(frameAt(130));
    EXPECT_EQ(c.messages.back(), M::scrollingFinished);
    // Scrolling back: a warning, no cut; from then on no scrollGently.
    c.stitcher.addFrame(frameAt(60));
    EXPECT_EQ(c.messages.back(), M::showWarning);
    EXPECT_EQ(c.stitcher.heldImages(), 2);
    c.messages.clear();
    c.stitcher.addFrame(frameAt(250));
    // 150 points in one step: too fast, but the warning has been shown.
    c.stitcher.addFrame(frameAt(400));
    EXPECT_EQ(c.messages.back(), M::workingOK);
    EXPECT_EQ(std::count(c.messages.begin(), c.messages.end(), M::scrollGently), 0);
}

TEST(ScrollingStitching, AFrameGivenAgainIsAStillPageAndAddsNoRows)
{
    using M = AutoScrollMessageType;
    // Before anything moved, the first frame given again: the page cannot scroll.
    Capture still;
    still.stitcher.addFrame(frameAt(0));
    still.stitcher.addFrame(frameAt(0));
    EXPECT_EQ(still.messages, (std::vector<M>{M::workingOK, M::scrollingFinished}));
    ASSERT_TRUE(still.stitcher.finalImage());
    EXPECT_EQ(still.stitcher.finalImage()->height(), 300);

    // Lines all the same: moves cannot be placed, a frame given again still ends the page, and
    // whatever is kept is the page's own rows.
    const QImage same = qvtest::makeTextLinesPage(420, 40, true);
    ScrollingCapture stitcher(same.copy(0, 0, 420, 300), QString(), 1.0, QSizeF(1920, 1080));
    std::vector<M> messages;
    stitcher.sendNewMessage = [&](M m) { messages.push_back(m); };
    for (const int offset : {0, 50, 100, 150, 200, 250, 250})
        stitcher.addFrame(same.copy(0, offset, 420, 300));
    EXPECT_EQ(messages.back(), M::scrollingFinished);
    const std::optional<QImage> result = stitcher.finalImage();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->convertToFormat(QImage::Format_RGB32), same.copy(0, 0, 420, 300));
}

TEST(ScrollingStitching, TextLinesThatLookAlikeComeOnceEach)
{
    const QImage text = qvtest::makeTextLinesPage(500, 90);
    const int height = 320;
    ScrollingCapture stitcher(text.copy(0, 0, 500, height), QString(), 1.0, QSizeF(1920, 1080));
    int offset = 0;
    for (; offset + height <= text.height(); offset += 50)
        stitcher.addFrame(text.copy(0, offset, 500, height));
    const int last = text.height() - height;
    stitcher.addFrame(text.copy(0, last, 500, height));
    const std::optional<QImage> result = stitcher.finalImage();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->convertToFormat(QImage::Format_RGB32), text);
}

TEST(ScrollingStitching, StripsMergeAtSixAndAnUncutRemainderIsKept)
{
    Capture c;
    int offset = 0;
    c.stitcher.addFrame(frameAt(offset));
    // Each 60-point step is more than a sixth of 300: one strip per frame.
    for (int i = 1; i <= 4; ++i)
        c.stitcher.addFrame(frameAt(offset += 60));
    EXPECT_EQ(c.stitcher.heldImages(), 5);
    c.stitcher.addFrame(frameAt(offset += 60));
    EXPECT_EQ(c.stitcher.heldImages(), 1);
    // Ending right after a merge gives the merge.
    const std::optional<QImage> merged = c.stitcher.finalImage();
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->height(), 300 + offset);
    for (int i = 1; i <= 5; ++i)
        c.stitcher.addFrame(frameAt(offset += 60));
    EXPECT_EQ(c.stitcher.heldImages(), 1);
    // 30 points: below the cut, kept at the end.
    c.stitcher.addFrame(frameAt(offset += 30));
    EXPECT_EQ(c.stitcher.heldImages(), 1);
    const std::optional<QImage> result = c.stitcher.finalImage();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->height(), 300 + offset);
    EXPECT_EQ(differingRows(*result), 0);
}

TEST(ScrollingStitching, AMovementOfExactlyTheCutLimitIsNotLost)
{
    // 300 points high on a 1080-point screen: strips are cut above 50 points.
    Capture c;
    c.stitcher.addFrame(frameAt(0));
    c.stitcher.addFrame(frameAt(50));
    EXPECT_EQ(c.stitcher.heldImages(), 1);
    const std::optional<QImage> result = c.stitcher.finalImage();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->height(), 350);
    EXPECT_EQ(differingRows(*result), 0);
}

TEST(ScrollingStitching, HighDensityFramesStitchAtFullResolution)
{
    // Frames at two pixels per point: registration on half-size copies, strips at full size.
    const QImage big = page().scaled(page().width() * 2, page().height() * 2);
    const auto frame = [&big](int offsetPoints) {
        QImage f = big.copy(0, offsetPoints * 2, big.width(), 600);
        f.setDevicePixelRatio(2.0);
        return f;
    };
    ScrollingCapture stitcher(frame(0), QString(), 2.0, QSizeF(1440, 900));
    for (int offset : {0, 80, 160, 240, 300})
        stitcher.addFrame(frame(offset));
    const std::optional<QImage> result = stitcher.finalImage();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->height(), 1200);
    EXPECT_EQ(result->devicePixelRatio(), 2.0);
    EXPECT_EQ(result->convertToFormat(QImage::Format_RGB32), big.copy(0, 0, big.width(), 1200));
}

TEST(ScrollingStitching, AFixedFooterEndsThePageOnce)
{
    // A chat: the messages scroll above an input bar that stays at the area's bottom. The page is
    // the messages followed by one input bar.
    constexpr int bar = 44;
    const QImage chat = qvtest::withFooter(qvtest::makeScrollingPage(420, 1400), bar);
    const auto frameAt = [&chat](int offset) {
        QImage frame = chat.copy(0, offset, 420, 300);
        QPainter(&frame).drawImage(0, 300 - bar, chat.copy(0, chat.height() - bar, 420, bar));
        return frame;
    };
    // What the stitch of frames up to `last` shows: the messages seen, then the bar.
    const auto expected = [&chat](int last) {
        QImage out(420, last + 300, QImage::Format_RGB32);
        QPainter p(&out);
        p.drawImage(0, 0, chat.copy(0, 0, 420, last + 300 - bar));
        p.drawImage(0, last + 300 - bar, chat.copy(0, chat.height() - bar, 420, bar));
        return out;
    };
    const std::vector<std::vector<int>> runs = {
        {0, 20, 40, 60, 80, 100, 120, 140},
        {0, 110, 220, 330, 440, 550, 660, 770, 880, 990, 1100},
        {0, 9, 49, 66, 176, 179, 243, 340, 352, 470, 471, 471, 580, 700, 703, 820},
        {0, 30}, // never cut: the remainder alone
    };
    for (const auto &offsets : runs) {
        SCOPED_TRACE(offsets.back());
        ScrollingCapture stitcher(frameAt(0), QString(), 1.0, QSizeF(1920, 1080));
        for (int offset : offsets)
            stitcher.addFrame(frameAt(offset));
        const std::optional<QImage> result = stitcher.finalImage();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->convertToFormat(QImage::Format_RGB32), expected(offsets.back()));
    }
}

// A page under a header that stays at the area's top: the result has the header once, at its
// top, and so has the live preview beside the area, after every frame.
TEST(ScrollingStitching, AFixedHeaderShowsOnceInTheResultAndInThePreview)
{
    constexpr int header = 36;
    const QImage bare = qvtest::makeScrollingPage(420, 1400);
    const QImage band = qvtest::withHeader(bare, header).copy(0, 0, 420, header);
    const auto frameAt = [&](int offset) {
        QImage frame = bare.copy(0, offset, 420, 300);
        QPainter(&frame).drawImage(0, 0, band);
        return frame;
    };
    // The rows of a picture whose left edge has the header's colour.
    const auto headerRows = [](const QImage &picture) {
        std::vector<int> rows;
        const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < rgb.height(); ++y) {
            const QColor c = rgb.pixelColor(1, y);
            if (std::abs(c.red() - 48) + std::abs(c.green() - 62) + std::abs(c.blue() - 110) < 60)
                rows.push_back(y);
        }
        return rows;
    };
    ScrollingCapture stitcher(frameAt(0), QString(), 1.0, QSizeF(1920, 1080));
    std::vector<QImage> previews;
    stitcher.onFinish = [&previews](const QImage &preview) { previews.push_back(preview); };
    for (int offset : {0, 110, 220, 330, 440, 550})
        stitcher.addFrame(frameAt(offset));
    const std::optional<QImage> result = stitcher.finalImage();
    ASSERT_TRUE(result);
    const std::vector<int> inResult = headerRows(*result);
    ASSERT_FALSE(inResult.empty());
    EXPECT_LT(inResult.back(), header) << "the result repeats the header";
    ASSERT_GT(previews.size(), 2U);
    for (size_t i = 0; i < previews.size(); ++i) {
        SCOPED_TRACE(i);
        const QImage &preview = previews[i];
        const double scale = double(preview.width()) / 420;
        const std::vector<int> inPreview = headerRows(preview);
        ASSERT_FALSE(inPreview.empty());
        EXPECT_LE(inPreview.back(), int(std::ceil(header * scale)) + 1)
            << "the preview repeats the header at row " << inPreview.back() << " of "
            << preview.height();
    }
}

TEST(ScrollingStitching, NoImageBeforeAnyFrameIsRegistered)
{
    ScrollingCapture stitcher(frameAt(0), QString(), 1.0, QSizeF(1920, 1080));
    EXPECT_FALSE(stitcher.finalImage());
    std::vector<QImage> previews;
    stitcher.onFinish = [&](const QImage &p) { previews.push_back(p); };
    stitcher.publishPreview();
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_LE(previews.front().width(), ScrollingCapture::previewWidth);
}
