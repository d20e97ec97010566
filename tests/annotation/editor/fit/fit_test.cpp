// The editor as a user first meets it, on one screen of a common size at its scale (QV_FIT_SCREEN,
// QV_FIT_SCALE): after a capture of the whole screen, of a region and of a tall scrolling page the
// window with room for a title bar lies within the screen, every control of its title row and
// tool bar shows whole (what the tool bar has no room for waits in its "more" menu, every tool
// reachable), and the zoom box says how large the picture shows.

#include "annotation/editor/annotationtitlebar.h"
#include "annotation/editor/annotationview.h"
#include "annotation/editor/annotationviewcontroller.h"
#include "annotation/editor/annotationwindowcontroller.h"
#include "annotation/editor/editorsurfacehost.h"
#include "annotation/styling/stylingsidebar.h"
#include "lookcheck.h"
#include "testsupport.h"
#include "ui/colorbutton.h"
#include "ui/popupbutton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>

using namespace qv::editor;

namespace {

// Before the application starts: the one screen and the scale under test.
const bool configured = [] {
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QV_FIT_SCREEN);
    qputenv("QT_SCALE_FACTOR", QV_FIT_SCALE);
    return true;
}();

qreal testScale()
{
    return QString::fromLatin1(QV_FIT_SCALE).toDouble();
}

// The part of a widget the window shows, in window coordinates: clipped by every parent.
QRect shownPart(const QWidget *widget, const QWidget *window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->visibleRegion().boundingRect().size())
        .translated(widget->visibleRegion().boundingRect().topLeft());
}

class EditorFirstMeeting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(configured);
        StylingEditorAttachment::installForNewWindows();
    }
    void TearDown() override { AnnotationWindowController::setSidebarFactory({}); }

    // Runs the events until the window is shown and neither it nor the canvas's zoom has
    // changed for a while (the sidebar and the fit settle on later turns).
    static void settle(AnnotationWindowController *editor, AnnotationView *view)
    {
        ASSERT_TRUE(qvtest::waitUntil(
            [&] { return editor->windowHandle() && editor->windowHandle()->isExposed(); }, 20000));
        QRect geometry;
        qreal zoom = 0;
        QString shown;
        int quiet = 0;
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                const QString box = editor->titlebar()->zoomPopdown()->text();
                const bool same
                    = geometry == editor->geometry() && zoom == view->scaleUnit() && shown == box;
                geometry = editor->geometry();
                zoom = view->scaleUnit();
                shown = box;
                quiet = same ? quiet + 1 : 0;
                return quiet >= 15;
            },
            20000));
    }
};

TEST_F(EditorFirstMeeting, TheWindowItsControlsAndItsZoomFitTheScreen)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const qreal s = testScale();
    struct Case
    {
        const char *what;
        QSize points;
    };
    const Case cases[] = {
        {"the whole screen", available.size()},
        {"a region", QSize(520, 300)},
        {"a scrolling page", QSize(900, 4000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AnnotationWindowController editor(AnnotationWindowController::makeSurface());
        auto *surface = dynamic_cast<CanvasHostSurface *>(editor.surface());
        ASSERT_NE(surface, nullptr);
        AnnotationView *view = surface->host()->annotationView();
        QImage picture((QSizeF(c.points) * s).toSize(), QImage::Format_RGB32);
        picture.fill(QColor(0x33, 0x66, 0x99));
        picture.setDevicePixelRatio(s);
        editor.loadImage(picture, qvtest::testHome() + QStringLiteral("/Screen Shot.png"), s);
        settle(&editor, view);

        // The window with its frame lies within the screen; where the platform draws no frame,
        // with room for a window manager's title bar and borders.
        QRect frame = editor.frameGeometry();
        if (frame == editor.geometry())
            frame.adjust(-4, -36, 4, 4);
        EXPECT_TRUE(available.contains(frame))
            << frame.width() << "x" << frame.height() << "+" << frame.x() << "+" << frame.y()
            << " (window " << editor.width() << "x" << editor.height() << "+" << editor.x() << "+"
            << editor.y() << ") on " << available.width() << "x" << available.height();

        // Every button of the title row and the tool bar shows whole.
        AnnotationTitlebarAccesoryVC *bar = editor.titlebar();
        for (QAbstractButton *button : editor.findChildren<QAbstractButton *>()) {
            if (!button->isVisible() || !(bar->isAncestorOf(button) || button->window() == &editor)
                || editor.surface()->view()->isAncestorOf(button)
                || editor.stylingSidebarSlot()->isAncestorOf(button))
                continue;
            const QRect whole(button->mapTo(&editor, QPoint(0, 0)), button->size());
            EXPECT_EQ(shownPart(button, &editor), whole)
                << button->objectName().toStdString() << " " << button->text().toStdString();
        }
        EXPECT_EQ(qvtest::cutOffParts(bar).join(QLatin1Char('\n')).toStdString(), "");
        // What does not fit is in the "more" menu: every tool can be reached.
        bar->moreMenu()->popup(editor.mapToGlobal(QPoint(0, 0)));
        ASSERT_TRUE(qvtest::waitUntil([&] { return bar->moreMenu()->isVisible(); }));
        QStringList listed;
        for (QAction *item : bar->moreMenu()->actions())
            if (!item->isSeparator())
                listed << item->objectName();
        bar->moreMenu()->hide();
        QStringList waiting;
        for (QWidget *control : bar->overflowed())
            waiting << control->objectName().remove(QStringLiteral("View"));
        EXPECT_EQ(listed.size(), waiting.size());
        for (const QString &name : waiting)
            EXPECT_TRUE(listed.contains(name)) << name.toStdString();
        EXPECT_EQ(bar->moreButton()->isVisible(), !waiting.isEmpty());
        for (const QString &tool : AnnotationTitlebarAccesoryVC::toolButtonIdentifiers())
            EXPECT_TRUE(bar->toolButton(tool)->isVisible() || listed.contains(tool))
                << tool.toStdString();

        // The zoom box: how large the picture shows, against its own size.
        const QRectF shown = view->viewportTransform().mapRect(
            view->imgLayer()->mapRectToScene(view->imgLayer()->bounds()));
        const int real = int(std::lround(shown.width() / c.points.width() * 100));
        EXPECT_EQ(bar->zoomPopdown()->text(), QString::number(real) + QLatin1Char('%'))
            << "the picture shows " << shown.width() << " wide for " << c.points.width();
        editor.hide();
    }
}

} // namespace
