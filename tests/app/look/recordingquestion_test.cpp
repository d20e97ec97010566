// The recording bar's question on a desktop with a window manager: the bar stands above every
// window, so the question it asks lies where the bar leaves it whole, wherever the window
// manager would put a dialog of the bar's own.

#include "lookdesktop.h"
#include "lookvariant.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/controlsviewmodel.h"
#include "recording/controls/screencastoverlay.h"
#include "recording/controls/screencastwindow.h"
#include "testsupport.h"
#include "xdesktop.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include <gtest/gtest.h>

TEST(RecordingQuestion, TheDiscardQuestionLiesClearOfTheBar)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display";
    looktest::LookDesktop desktop(looktest::variant().scale);
    ASSERT_EQ(desktop.error(), QString());
    QScreen *screen = QGuiApplication::primaryScreen();
    ScreencastWindow window(RecordingScreen{1, screen->geometry(), true}, 0, {});
    qvtest::spin(100);
    window.overlay()->setRecordingRect(QRectF(300, 200, 600, 400));
    window.overlay()->updateSelection();
    qvtest::spin(300);
    // A take under way, as the bar shows it.
    window.viewModel().setState(ControlsState::recording);
    qvtest::spin(300);
    ControlBar *bar = window.controls();
    ASSERT_TRUE(bar->isVisible());

    window.viewModel().requestDiscard();
    QMessageBox *box = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w);
                b && b->isVisible() && b->text() == QLatin1String("Discard recording?"))
                box = b;
        return box && qvtest::isViewable(xcb_window_t(box->winId()));
    }));
    // Placed (and framed, if the window manager frames it) where it stays.
    qvtest::waitUntil([&] { return qvtest::shownWindow(xcb_window_t(box->winId())).framed; }, 3000);
    qvtest::spin(500);
    const QRect asked = qvtest::shownWindow(xcb_window_t(box->winId())).frame;
    const QRect barAt = qvtest::shownWindow(xcb_window_t(bar->winId())).frame;
    EXPECT_FALSE(asked.intersects(barAt))
        << "the bar lies over the question: bar " << barAt.x() << "," << barAt.y() << " "
        << barAt.width() << "x" << barAt.height() << ", question " << asked.x() << "," << asked.y()
        << " " << asked.width() << "x" << asked.height();
    EXPECT_TRUE(screen->geometry().contains(asked));
}
