// The size HUD: its typed-size and ratio rules, the order of its reports, its placement, and the
// recording window that resizes the selection from it (offscreen).

#include "platform/foundation/userdefaults.h"
#include "recording/controls/panelcontrols.h"
#include "recording/controls/resolutionhud.h"
#include "recording/controls/screencastwindow.h"
#include "testsupport.h"
#include "ui/themedbutton.h"

#include <QLineEdit>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using SelectionGeometry::SizeRatio;

namespace {

// Every report of a controller, in the order it arrived.
struct HudReports
{
    explicit HudReports(ResolutionHUDController &hud)
    {
        hud.sizeChanged = [this](const QSizeF &size, bool locked, bool widthEdited) {
            lines << QStringLiteral("size %1x%2 %3 %4")
                         .arg(size.width())
                         .arg(size.height())
                         .arg(locked ? "locked" : "unlocked")
                         .arg(widthEdited ? "width" : "height");
        };
        hud.aspectLockChanged = [this](bool locked) {
            lines << (locked ? QStringLiteral("lock true") : QStringLiteral("lock false"));
        };
        hud.aspectRatioChanged = [this](SizeRatio option) {
            lines << QStringLiteral("ratio ") + SizeRatioTexts::title(option);
        };
    }
    QStringList take()
    {
        qvtest::spin(50);
        return std::exchange(lines, {});
    }
    QStringList lines;
};

struct HudWindow
{
    explicit HudWindow(const QString &storedRatio = QString())
    {
        qv::UserDefaults::standard().removeAllStoredValues();
        if (!storedRatio.isNull())
            qv::UserDefaults::standard().setString(QStringLiteral("screencast.ratio"), storedRatio);
        w = std::make_unique<ScreencastWindow>(RecordingScreen{3, QRect(0, 0, 1280, 800), true}, 0,
                                               ScreencastWindow::Services{});
        qvtest::spin(50); // the HUD's start-up reports
    }
    void select(const QRectF &rect)
    {
        w->overlay()->setRecordingRect(rect);
        w->overlay()->updateSelection();
    }
    ResolutionPickerView *picker() const { return w->sizeHUD()->picker(); }
    std::unique_ptr<ScreencastWindow> w;
};

} // namespace

TEST(SizeHudModelTest, TypedSizesKeepTheirFirstFourNumeralsAndOnlyPlainDigitsCount)
{
    struct Row
    {
        QString typed;
        QString shown;
        qint64 value;
    };
    const Row rows[] = {
        {QStringLiteral("12a3b4"), QStringLiteral("1234"), 1234},
        {QStringLiteral("123456"), QStringLiteral("1234"), 1234},
        {QStringLiteral(""), QStringLiteral(""), 0},
        {QStringLiteral("px"), QStringLiteral(""), 0},
        {QStringLiteral("0640"), QStringLiteral("0640"), 640},
        // Numerals of another script stay in the text but give no number.
        {QStringLiteral("\u0661\u0662"), QStringLiteral("\u0661\u0662"), 0},
        {QStringLiteral("7\u00bd"), QStringLiteral("7\u00bd"), 0},
    };
    for (const Row &row : rows) {
        ResolutionViewModel model;
        model.setTypedSizeText(row.typed, false);
        EXPECT_EQ(model.height, row.shown) << row.typed.toStdString();
        EXPECT_EQ(model.heightInt, row.value) << row.typed.toStdString();
        EXPECT_EQ(model.width, QStringLiteral("1920"));
    }
    // The write-back never rounds up.
    ResolutionViewModel model;
    model.writeBack(QSizeF(640.9, 359.99));
    EXPECT_EQ(model.width, QStringLiteral("640"));
    EXPECT_EQ(model.heightInt, 359);
}

TEST(SizeHudModelTest, LockAndChoiceFollowTheirTransitionsAndReportInOrder)
{
    qv::UserDefaults::standard().removeAllStoredValues();
    ResolutionHUDController hud;
    HudReports reports(hud);
    // Start-up: every subscription hears its current value, then the stored option (none
    // stored: Custom Size).
    EXPECT_EQ(reports.take(),
              QStringList({"size 1920x1080 unlocked height", "lock false", "ratio Widescreen",
                           "ratio Custom Size"}));
    ResolutionViewModel &model = hud.viewModel();
    EXPECT_EQ(model.selectedAspect, SizeRatio::custom);

    struct Step
    {
        std::function<void()> action;
        SizeRatio aspect;
        bool locked;
        QStringList reported;
        QString label;
    };
    const Step steps[] = {
        {[&] { model.select(SizeRatio::square); },
         SizeRatio::square,
         true,
         {"ratio Square", "lock true"},
         "1:1"},
        // Choosing the option already chosen reports both again.
        {[&] { model.select(SizeRatio::square); },
         SizeRatio::square,
         true,
         {"ratio Square", "lock true"},
         "1:1"},
        {[&] { model.toggleAspectLock(); },
         SizeRatio::custom,
         false,
         {"lock false", "ratio Custom Size"},
         "Custom"},
        {[&] { model.toggleAspectLock(); },
         SizeRatio::none,
         true,
         {"lock true", "ratio None"},
         "640:360"},
        {[&] { model.toggleAspectLock(); },
         SizeRatio::custom,
         false,
         {"lock false", "ratio Custom Size"},
         "Custom"},
        {[&] { model.select(SizeRatio::classic); },
         SizeRatio::classic,
         true,
         {"ratio Classic", "lock true"},
         "4:3"},
        {[&] { model.toggleAspectLock(); },
         SizeRatio::custom,
         false,
         {"lock false", "ratio Custom Size"},
         "Custom"},
        // A standard ratio read from the setting starts unlocked; locking keeps it and reports
        // only the lock.
        {[&] { model.setSelectedAspect(SizeRatio::classic); },
         SizeRatio::classic,
         false,
         {"ratio Classic"},
         "4:3"},
        {[&] { model.toggleAspectLock(); }, SizeRatio::classic, true, {"lock true"}, "4:3"},
        {[&] { model.select(SizeRatio::vertical); },
         SizeRatio::vertical,
         true,
         {"ratio Vertical", "lock true"},
         "9:16"},
        {[&] { model.select(SizeRatio::custom); },
         SizeRatio::custom,
         false,
         {"ratio Custom Size", "lock false"},
         "Custom"},
    };
    model.setCustomRatio(QStringLiteral("640:360"));
    int index = 0;
    for (const Step &step : steps) {
        step.action();
        EXPECT_EQ(reports.take(), step.reported) << "step " << index;
        EXPECT_EQ(model.selectedAspect, step.aspect) << "step " << index;
        EXPECT_EQ(model.lockAspectRatio, step.locked) << "step " << index;
        EXPECT_EQ(hud.picker()->aspectButton()->styleContent().title.value_or(QString()),
                  step.label)
            << "step " << index;
        EXPECT_EQ(RecorderPanel::GlobalTooltip::text(hud.picker()->lockButton()),
                  step.locked ? "Unlock Aspect Ratio" : "Lock Aspect Ratio");
        ++index;
    }
}

TEST(SizeHudModelTest, OnlyTheFieldsOwnEndOfEditingCommitsItsSize)
{
    qv::UserDefaults::standard().removeAllStoredValues();
    ResolutionHUDController hud;
    HudReports reports(hud);
    reports.take();
    hud.viewModel().writeBack(QSizeF(1080, 1080));
    // Another text field of the program ending with the same text commits nothing.
    QLineEdit elsewhere;
    elsewhere.setText(QStringLiteral("1080"));
    Q_EMIT elsewhere.editingFinished();
    EXPECT_TRUE(reports.take().isEmpty());
    // Equal texts: ending the width field commits the width only, once.
    QLineEdit *width = hud.picker()->widthField();
    width->selectAll();
    QTest::keyClicks(width, QStringLiteral("8x00"));
    EXPECT_EQ(width->text(), QStringLiteral("800"));
    QTest::keyClick(width, Qt::Key_Return);
    EXPECT_EQ(reports.take(), QStringList({"size 800x1080 unlocked width"}));
    // Cleared: 0 for that dimension.
    QLineEdit *height = hud.picker()->heightField();
    height->clear();
    Q_EMIT height->textEdited(QString());
    QTest::keyClick(height, Qt::Key_Return);
    EXPECT_EQ(reports.take(), QStringList({"size 800x0 unlocked height"}));
}

TEST(SizeHudModelTest, PlacementKeepsTheHudAboveTheSelectionOnTheVisibleScreenClearOfTheBar)
{
    const QRectF visible(0, 30, 1280, 770); // a panel takes the top 30 points
    struct Row
    {
        const char *name;
        QRectF selection;
        bool rightAligned;
        QPointF origin;
        QRectF bar; // the control bar's frame, kept clear
    };
    const Row rows[] = {
        {"above, left edges aligned", {100, 200, 400, 300}, false, {100, 150}, {}},
        {"above, right edges aligned", {100, 200, 400, 300}, true, {200, 150}, {}},
        // Closer than 50 points to the visible top: 10 below the selection.
        {"below when the top is near", {100, 79, 400, 300}, false, {100, 389}, {}},
        // Within 44 points of the visible bottom: 10 below the visible top.
        {"at the top when the bottom is near", {100, 31, 400, 730}, false, {100, 40}, {}},
        // Its left edge within w of the visible right edge: pulled 10 inside it.
        {"pulled left", {1100, 200, 100, 100}, false, {1280 - 300 - 10, 150}, {}},
        // A selection narrower than the HUD: it would cover the bar beside the selection, so it
        // stands 10 beside the bar, towards the selection, else 10 above the bar.
        {"clear of a bar on the left", {700, 300, 200, 300}, true, {695, 250}, {633, 229, 52, 443}},
        {"clear of a bar on the right",
         {300, 300, 200, 300},
         false,
         {205, 250},
         {515, 229, 52, 443}},
        {"above a bar with no room beside it",
         {980, 300, 200, 300},
         true,
         {880, 185},
         {920, 229, 52, 443}},
    };
    for (const Row &row : rows) {
        const QRectF frame = ResolutionHUDController::placement(row.selection, visible, 300,
                                                                row.rightAligned, row.bar);
        EXPECT_EQ(frame.topLeft(), row.origin) << row.name;
        EXPECT_EQ(frame.size(), QSizeF(300, 34)) << row.name;
    }
}

TEST(SizeHudWindowTest, TheHudFollowsTheSelectionAndResizesItFromTypedSizesAndRatios)
{
    HudWindow f;
    // Start-up with nothing stored: the window starts with Custom Size and stores it.
    EXPECT_EQ(f.w->sizeHUD()->viewModel().selectedAspect, SizeRatio::custom);
    EXPECT_EQ(qv::UserDefaults::standard().stringForKey(QStringLiteral("screencast.ratio")),
              QStringLiteral("Custom Size: \u221e"));
    ResolutionPickerView *picker = f.picker();
    QWidget *hud = f.w->hudWindow();
    ASSERT_NE(hud, nullptr);
    f.select(QRectF(100, 200, 640.9, 360));
    EXPECT_EQ(picker->widthField()->text(), QStringLiteral("640"));
    EXPECT_EQ(picker->heightField()->text(), QStringLiteral("360"));
    EXPECT_TRUE(hud->isVisible());
    EXPECT_DOUBLE_EQ(hud->windowOpacity(), 1.0);
    EXPECT_EQ(hud->geometry().height(), ResolutionHUDController::hudHeight);
    EXPECT_EQ(hud->geometry().bottom() + 1, 200 - 16) << "16 points above the selection";

    // A typed width resizes the selection, keeping its origin; the HUD shows the real size.
    QLineEdit *width = picker->widthField();
    width->selectAll();
    QTest::keyClicks(width, QStringLiteral("800"));
    QTest::keyClick(width, Qt::Key_Return);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return f.w->overlay()->recordingRect() == QRectF(100, 200, 800, 360); }));

    // The list opens below the row; choosing Square reshapes the selection and is stored.
    picker->toggleAspectPopover();
    auto &menu = RecorderPanel::GlobalMenuWindowManager::shared();
    ASSERT_TRUE(menu.shown);
    EXPECT_EQ(menu.menuWindow()->geometry(), picker->popoverFrame());
    EXPECT_EQ(menu.menuWindow()->size(), QSize(240, 196));
    auto *square = menu.content()->findChild<QAbstractButton *>("aspect-row-Square");
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(menu.content()->findChild<QAbstractButton *>("aspect-row-None"), nullptr);
    square->click();
    EXPECT_FALSE(menu.shown);
    ASSERT_TRUE(qvtest::waitUntil([&] {
        const QRectF r = f.w->overlay()->recordingRect();
        return r.width() == r.height() && r.width() > 0;
    }));
    EXPECT_EQ(qv::UserDefaults::standard().stringForKey(QStringLiteral("screencast.ratio")),
              QStringLiteral("Square: 1:1"));
    EXPECT_TRUE(f.w->overlay()->lockAspectRatio);
    // The dimming's hole moved to the reshaped selection by an animation.
    const QRectF squared = f.w->overlay()->recordingRect();
    ScreencastFocusOverlay &focus = f.w->overlay()->focusLayer();
    EXPECT_EQ(focus.animation()->startValue().toRectF(), QRectF(99, 199, 802, 362));
    EXPECT_EQ(focus.animation()->endValue().toRectF(), squared.adjusted(-1, -1, 1, 1));
    EXPECT_FALSE(focus.animated) << "the request is used up";
    EXPECT_EQ(picker->widthField()->text(),
              QString::number(qint64(f.w->overlay()->recordingRect().width())));

    // Unlocking, then locking Custom Size: the button names the selection's own ratio.
    picker->lockButton()->click();
    picker->lockButton()->click();
    const QRectF r = f.w->overlay()->recordingRect();
    ASSERT_TRUE(qvtest::waitUntil([&] { return f.w->overlay()->lockAspectRatio; }));
    EXPECT_EQ(f.w->sizeHUD()->aspectRatioCustom,
              QStringLiteral("%1:%2").arg(qint64(r.width())).arg(qint64(r.height())));
    EXPECT_EQ(picker->aspectButton()->styleContent().title, f.w->sizeHUD()->aspectRatioCustom);

    // An empty selection hides the HUD; recording keeps it hidden and out of the pointer's way.
    f.select(QRectF());
    EXPECT_DOUBLE_EQ(hud->windowOpacity(), 0.0);
    f.select(QRectF(100, 200, 400, 400));
    f.w->startRecording();
    EXPECT_FALSE(hud->isVisible());
    EXPECT_TRUE(hud->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(SizeHudWindowTest, AStoredNoneStartsUnlockedAndLeavesWidescreenStored)
{
    HudWindow f(QStringLiteral("None"));
    ResolutionViewModel &model = f.w->sizeHUD()->viewModel();
    EXPECT_EQ(model.selectedAspect, SizeRatio::none);
    EXPECT_FALSE(model.lockAspectRatio);
    EXPECT_EQ(qv::UserDefaults::standard().stringForKey(QStringLiteral("screencast.ratio")),
              QStringLiteral("Widescreen: 16:9"));
    // A stored text that is not a raw value starts with Custom Size.
    HudWindow g(QStringLiteral("16:9"));
    EXPECT_EQ(g.w->sizeHUD()->viewModel().selectedAspect, SizeRatio::custom);
}
