// At scale 2 on a 1920x1080 screen with a panel along the top. A recording of a small region
// near the panel: the size display counts the pixels the file will hold (and a typed size is
// taken in them), the control bar stays clear of the panel's strip, and the countdown's Skip lies
// inside the selection or wholly outside it, never across its edge.

#include "lookdesktop.h"
#include "lookvariant.h"
#include "platform/foundation/userdefaults.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/resolutionhud.h"
#include "recording/controls/screencastoverlay.h"
#include "recording/controls/screencastwindow.h"
#include "recording/engine/contentrecorder.h"
#include "testsupport.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

TEST(RecordingScaled, TheSizeDisplayCountsTheFilesPixelsAndTheControlsKeepClearOfThePanel)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display";
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_DOUBLE_EQ(screen->devicePixelRatio(), 2.0);
    looktest::LookDesktop desktop(looktest::variant().scale);
    ASSERT_TRUE(desktop.error().isEmpty()) << desktop.error().toStdString();
    const QRect area = screen->availableGeometry();
    ASSERT_GT(area.top(), screen->geometry().top()) << "the panel is along the top";

    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("screencast.recordingcountdown"), true);
    ScreencastWindow window(RecordingScreen{1, screen->geometry(), true}, 0, {});
    qvtest::spin(100);
    // 100x150 points just under the panel.
    const QRectF selection(400, area.top() + 4, 100, 150);
    window.overlay()->setRecordingRect(selection);
    window.overlay()->updateSelection();
    qvtest::spin(300);

    // The numbers are those of the file: 200x300 pixels.
    const QSize file = evenEncodedSize(selection.width(), selection.height(),
                                       screen->devicePixelRatio(), 7680, 4320);
    ResolutionPickerView *picker = window.sizeHUD()->picker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->widthField()->text(), QString::number(file.width()));
    EXPECT_EQ(picker->heightField()->text(), QString::number(file.height()));
    // A typed width counts pixels too: 300 of them are 150 points.
    QLineEdit *width = picker->widthField();
    width->selectAll();
    QTest::keyClicks(width, QStringLiteral("300"));
    QTest::keyClick(width, Qt::Key_Return);
    EXPECT_TRUE(qvtest::waitUntil([&] { return window.overlay()->recordingRect().width() == 150; }))
        << window.overlay()->recordingRect().width();

    // The bar beside the selection, below the panel.
    ControlBar *bar = window.controls();
    EXPECT_GE(bar->geometry().top(), area.top())
        << "the bar's top at " << bar->geometry().top() << ", the panel reaches " << area.top();

    // The countdown's Skip: inside the selection or clear of it.
    // As the record button starts it: the size display goes, the countdown runs.
    window.startRecording();
    window.startCountdown();
    const QRectF chosen = window.overlay()->recordingRect();
    const QRectF skip = window.overlay()->skipButtonRect();
    EXPECT_TRUE(chosen.contains(skip) || !chosen.intersects(skip))
        << "Skip at " << skip.x() << "," << skip.y() << " " << skip.width() << "x" << skip.height()
        << " across the selection's edge";
    EXPECT_TRUE(QRectF(window.overlay()->rect()).contains(skip));
    // With QV_LOOK_SHOTS naming a folder, the screen as the user sees it is kept there.
    const QString shots = qEnvironmentVariable("QV_LOOK_SHOTS");
    if (!shots.isEmpty()) {
        qvtest::spin(300);
        screen->grabWindow(0).save(
            QStringLiteral("%1/recording-countdown-%2.png").arg(shots, looktest::variant().name()));
    }
    defaults.removeObject(QStringLiteral("screencast.recordingcountdown"));
}
