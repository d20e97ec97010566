// A question of the list window on a desktop with a window manager: whatever brings the list
// window back to the front while the question waits (the icon opening it again after it
// closed), the question stands in front of it with the keyboard, and Enter takes the choice that
// leaves everything as it was.

#include "library/libraryservices.h"
#include "library/window/mainviewcontroller.h"
#include "library/window/uploadrow.h"
#include "lookdesktop.h"
#include "lookvariant.h"
#include "shell/menubarwindow.h"
#include "shell/statusiconbackend.h"
#include "testsupport.h"
#include "xdesktop.h"
#include "xtestinput.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace {

// An upload under way that notes whether it was cancelled.
class HeldUpload : public UploadRowItem
{
public:
    bool isNewerRoad() const override { return false; }
    QString code() const override { return QStringLiteral("U1"); }
    QString name() const override { return QStringLiteral("notes.txt"); }
    std::optional<QString> fileExtension() const override { return QStringLiteral("txt"); }
    bool isFolder() const override { return false; }
    QString parent() const override { return QStringLiteral("root"); }
    qint64 uploadType() const override { return 1; }
    int stateV() const override { return m_state; }
    void setStateV(int s) override { m_state = s; }
    bool isRecording() const override { return false; }
    bool didFail() const override { return false; }
    std::optional<QVariantMap> dictionaryV() const override { return std::nullopt; }
    QString shareURL() const override { return {}; }
    int progress() const override { return 40; }
    int filesCount() const override { return 1; }
    int currentFile() const override { return 1; }
    bool holds(const QVariant &) const override { return false; }
    void handOver() override { }
    bool isReplaced() override { return false; }
    void cancel() override { ++cancels; }
    int cancels = 0;

private:
    int m_state = 16;
};

// Whether `above` is higher than `below` in the window manager's stack.
bool isAbove(xcb_window_t above, xcb_window_t below)
{
    const std::vector<xcb_window_t> stack = qvtest::stackedWindows();
    const auto a = std::find(stack.begin(), stack.end(), above);
    const auto b = std::find(stack.begin(), stack.end(), below);
    return a != stack.end() && b != stack.end() && a > b;
}

QMessageBox *shownQuestion(const QString &text)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w);
            box && box->isVisible() && box->text() == text)
            return box;
    return nullptr;
}

} // namespace

TEST(ListWindowQuestion, StaysInFrontOfTheListItBlocksAndEnterKeepsTheUploads)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display";
    looktest::LookDesktop desktop(looktest::variant().scale);
    ASSERT_EQ(desktop.error(), QString());
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    Library::setWorkspaceProvider([] {
        return LibraryWorkspace{QStringLiteral("w1"), QStringLiteral("/w/one"), true};
    });

    ButtonStatusIcon icon;
    MenuBarWindowController controller(&icon);
    MainViewController list;
    list.setUserProfile(QStringLiteral("ada lovelace"), QStringLiteral("ada@standin.invalid"));
    list.setWorkspaces({MenuWorkspace{QStringLiteral("w1"), QStringLiteral("One")},
                        MenuWorkspace{QStringLiteral("w2"), QStringLiteral("Two")}});
    auto upload = std::make_shared<HeldUpload>();
    list.addUploadRow(upload);
    controller.setContentViewController(&list);
    controller.showWindow();
    MenuBarWindow *window = controller.window();
    const auto listShown
        = [&] { return window->isVisible() && qvtest::isViewable(xcb_window_t(window->winId())); };
    ASSERT_TRUE(qvtest::waitUntil(listShown));
    qvtest::spin(300);

    // Another workspace chosen with an upload under way: the question.
    list.workspaceHandler(QStringLiteral("w2"), false);
    QPointer<QMessageBox> box = shownQuestion(QStringLiteral("Uploading is in progress"));
    ASSERT_NE(box, nullptr);
    const auto asked = xcb_window_t(box->winId());
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::isViewable(asked); }));
    qvtest::spin(300);

    // The list window closes, and the icon opens it again: it comes up under the question,
    // which has the keyboard.
    controller.close();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window->isVisible(); }));
    qvtest::spin(300);
    controller.showWindow();
    ASSERT_TRUE(qvtest::waitUntil(listShown));
    const auto listed = xcb_window_t(window->winId());
    EXPECT_TRUE(qvtest::waitUntil([&] { return isAbove(asked, listed); }))
        << "the list window stands over the question that blocks it";
    EXPECT_TRUE(qvtest::waitUntil([&] { return qvtest::activeWindow() == asked; }))
        << "the question does not have the keyboard";
    qvtest::spin(300);
    EXPECT_TRUE(isAbove(asked, listed));

    // Enter answers "Cancel": the upload goes on, the workspace stays.
    input.key(XK_Return);
    EXPECT_TRUE(qvtest::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return box.isNull() || !box->isVisible();
    })) << "Enter did not answer the question";
    qvtest::spin(300);
    EXPECT_EQ(upload->cancels, 0) << "Enter cancelled the uploads";
    EXPECT_TRUE(list.hasActiveUploads());
}

TEST(ListWindowQuestion, CancellingAWorkspaceSwitchLeavesTheMenuTickingTheWorkspaceInUse)
{
    Library::setWorkspaceProvider([] {
        return LibraryWorkspace{QStringLiteral("w1"), QStringLiteral("/w/one"), true};
    });
    MainViewController list;
    list.setUserProfile(QStringLiteral("ada lovelace"), QStringLiteral("ada@standin.invalid"));
    list.setWorkspaces({MenuWorkspace{QStringLiteral("w1"), QStringLiteral("Personal")},
                        MenuWorkspace{QStringLiteral("w2"), QStringLiteral("Team")}});
    auto upload = std::make_shared<HeldUpload>();
    list.addUploadRow(upload);
    const auto entry = [&](const QString &title) -> QAction * {
        for (QAction *a : list.userMenu()->actions())
            if (a->isCheckable() && a->text() == title)
                return a;
        return nullptr;
    };
    const auto ticked = [&] {
        QStringList out;
        for (QAction *a : list.userMenu()->actions())
            if (a->isCheckable() && a->isChecked())
                out << a->text();
        return out;
    };
    ASSERT_NE(entry(QStringLiteral("Team")), nullptr);
    ASSERT_EQ(ticked(), QStringList{QStringLiteral("Personal")});

    // The menu entry chosen as a click does it, twice: the question comes each time, and Cancel
    // leaves only the workspace in use ticked.
    for (int round = 0; round < 2; ++round) {
        entry(QStringLiteral("Team"))->trigger();
        QPointer<QMessageBox> box = shownQuestion(QStringLiteral("Uploading is in progress"));
        ASSERT_NE(box, nullptr) << "round " << round
                                << ": choosing another workspace asked nothing";
        QAbstractButton *cancel = nullptr;
        for (QAbstractButton *b : box->buttons())
            if (b->text() == QLatin1String("Cancel"))
                cancel = b;
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        EXPECT_TRUE(qvtest::waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return box.isNull() || !box->isVisible();
        }));
        EXPECT_EQ(ticked(), QStringList{QStringLiteral("Personal")}) << "round " << round;
        EXPECT_EQ(upload->cancels, 0);
    }

    // The workspace in use chosen again: nothing to ask, and its tick stays.
    entry(QStringLiteral("Personal"))->trigger();
    qvtest::spin(100);
    EXPECT_EQ(shownQuestion(QStringLiteral("Uploading is in progress")), nullptr);
    EXPECT_EQ(ticked(), QStringList{QStringLiteral("Personal")});
}
