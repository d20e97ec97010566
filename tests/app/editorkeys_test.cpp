// The keys a user presses in a freshly opened editor, through the program's own key handling
// (the editing shortcuts reach whatever has the focus): Ctrl+Z undoes, Ctrl+Y and Ctrl+Shift+Z
// redo, a step as often as wanted and also while a control of the window has the focus; Ctrl+W
// closes, asking only when something would be lost.

#include "annotation/editor/annotationtitlebar.h"
#include "annotation/editor/annotationview.h"
#include "annotation/editor/annotationviewcontroller.h"
#include "annotation/editor/annotationwindowcontroller.h"
#include "annotation/editor/editorsurfacehost.h"
#include "annotation/styling/stylingsidebar.h"
#include "app/editkeyequivalents.h"
#include "testsupport.h"
#include "ui/colorbutton.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(EditorKeys, UndoRedoAndCloseWorkFromWhereverTheFocusIs)
{
    // As the program installs them, before any editor.
    EditKeyEquivalents keys;
    qApp->installEventFilter(&keys);
    StylingEditorAttachment::installForNewWindows();
    int ended = 0;
    {
        AnnotationWindowController editor(AnnotationWindowController::makeSurface());
        editor.annotationDone = [&](const auto &, const auto &, const auto &, int) { ++ended; };
        QImage picture(400, 300, QImage::Format_RGB32);
        picture.fill(QColor(0x33, 0x66, 0x99));
        editor.loadImage(picture, qvtest::testHome() + QStringLiteral("/Screen Shot.png"), 1.0);
        ASSERT_TRUE(qvtest::waitUntil([&] { return QApplication::activeWindow() == &editor; }));
        auto *surface = dynamic_cast<CanvasHostSurface *>(editor.surface());
        ASSERT_NE(surface, nullptr);
        qv::editor::AnnotationView *canvas = surface->host()->annotationView();
        // The canvas has the keys from the start.
        EXPECT_EQ(QApplication::focusWidget(), canvas);

        const auto press = [](int key, Qt::KeyboardModifiers mods) {
            QWidget *focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            QTest::keyClick(focus, Qt::Key(key), mods);
        };
        const auto shapes = [&] { return canvas->shapes().size(); };
        surface->setEmoji(QStringLiteral("\u2B50"));
        ASSERT_EQ(shapes(), 1u);
        EXPECT_TRUE(surface->hasChanges());

        const struct
        {
            int key;
            Qt::KeyboardModifiers mods;
            size_t after;
        } steps[] = {
            {Qt::Key_Z, Qt::ControlModifier, 0},
            {Qt::Key_Y, Qt::ControlModifier, 1},
            {Qt::Key_Z, Qt::ControlModifier, 0},
            {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, 1},
        };
        for (const auto &step : steps) {
            SCOPED_TRACE(QKeySequence(step.key | step.mods).toString().toStdString());
            press(step.key, step.mods);
            EXPECT_EQ(shapes(), step.after);
        }
        // A click on a tool leaves the keys with the picture; a control of the styling sidebar
        // that took the focus passes them on to it.
        ColorButton *line = editor.titlebar()->toolButton(QStringLiteral("line"));
        ASSERT_NE(line, nullptr);
        QTest::mouseClick(line, Qt::LeftButton);
        EXPECT_EQ(QApplication::focusWidget(), canvas);
        QWidget *control = nullptr;
        for (QWidget *w : editor.stylingSidebarSlot()->findChildren<QWidget *>()) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus)
                && !qobject_cast<QLineEdit *>(w) && !w->inherits("QAbstractScrollArea")) {
                control = w;
                break;
            }
        }
        ASSERT_NE(control, nullptr);
        control->setFocus(Qt::MouseFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), control) << control->metaObject()->className();
        press(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(shapes(), 0u);
        press(Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(shapes(), 1u);
        canvas->setFocus();

        // Ctrl+W asks while there is something to lose, and Cancel keeps it.
        press(Qt::Key_W, Qt::ControlModifier);
        ASSERT_TRUE(editor.discardVisible());
        editor.discardSheet()->defaultButton()->click();
        ASSERT_TRUE(qvtest::waitUntil([&] { return !editor.discardVisible(); }));
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(shapes(), 1u);
        // Taken back, nothing is lost: Ctrl+W closes at once.
        ASSERT_TRUE(qvtest::waitUntil([&] { return QApplication::activeWindow() == &editor; }));
        press(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_FALSE(surface->hasChanges());
        press(Qt::Key_W, Qt::ControlModifier);
        EXPECT_FALSE(editor.discardVisible());
        EXPECT_EQ(ended, 1);
    }
    qApp->removeEventFilter(&keys);
    AnnotationWindowController::setSidebarFactory({});
}

} // namespace
