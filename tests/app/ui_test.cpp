#include "app/dockpolicy.h"
#include "app/editkeyequivalents.h"
#include "app/qvuimanager.h"
#include "app/singleinstance.h"
#include "app/trackevent.h"
#include "core/notificationnames.h"
#include "platform/foundation/notificationcenter.h"
#include "prefs/shortcuthotkeys.h"
#include "prefs/window/generalpane.h"
#include "prefs/window/shortcutspane.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace {

class EditTarget : public QWidget
{
    Q_OBJECT

public:
    QStringList calls;
public Q_SLOTS:
    void copy() { calls.append(QStringLiteral("copy")); }
    void paste() { calls.append(QStringLiteral("paste")); }
    void redo() { calls.append(QStringLiteral("redo")); }
    void undo() { calls.append(QStringLiteral("undo")); }
};

TEST(EditKeyEquivalents, ControlShortcutsReachTheFocusedWidget)
{
    EditKeyEquivalents filter;
    qApp->installEventFilter(&filter);
    QWidget window;
    auto *target = new EditTarget;
    target->setParent(&window);
    target->setFocusPolicy(Qt::StrongFocus);
    window.show();
    window.activateWindow();
    target->setFocus();
    ASSERT_TRUE(qvtest::waitUntil([&] { return QApplication::focusWidget() == target; }));

    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(target, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Y, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier); // not a shortcut
    QTest::keyClick(target, Qt::Key_C, Qt::NoModifier);
    EXPECT_EQ(target->calls, (QStringList{"copy", "paste", "redo", "undo", "redo"}));
    // Select all has no slot here: the key goes on unhandled.
    EXPECT_FALSE(EditKeyEquivalents::sendAction(target, QStringLiteral("selectAll")));
    qApp->removeEventFilter(&filter);
}

TEST(SingleInstance, SecondStartForwardsItsArguments)
{
    const QString path = qvtest::testHome() + QStringLiteral("/instance.sock");
    SingleInstance first;
    ASSERT_TRUE(first.listen(path));
    SingleInstance second;
    EXPECT_FALSE(second.listen(path));
    QSignalSpy spy(&first, &SingleInstance::argumentsReceived);
    bool forwarded = false;
    std::thread sender([&] {
        forwarded = SingleInstance::forward(
            {QStringLiteral("/tmp/a.png"), QStringLiteral("quorvella://auth?token=x")}, path);
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return spy.count() == 1; }));
    sender.join();
    EXPECT_TRUE(forwarded);
    EXPECT_EQ(spy.at(0).at(0).toStringList(),
              (QStringList{"/tmp/a.png", "quorvella://auth?token=x"}));
    EXPECT_FALSE(SingleInstance::forward({}, qvtest::testHome() + QStringLiteral("/none"), 200));
}

// A connection that sends on and on without ending its line is closed unanswered before it
// holds more than the longest command line would; the next start still gets through.
TEST(SingleInstance, ALineWithoutEndIsNotReadWhole)
{
    const QString path = qvtest::testHome() + QStringLiteral("/endless.sock");
    SingleInstance program;
    ASSERT_TRUE(program.listen(path));
    QSignalSpy spy(&program, &SingleInstance::argumentsReceived);
    QLocalSocket endless;
    endless.connectToServer(path);
    ASSERT_TRUE(endless.waitForConnected(5000));
    const QByteArray piece(1024 * 1024, '[');
    qint64 sent = 0;
    // The program reads what comes as it comes; past 32 MiB it hangs up.
    const qint64 most = 64LL * piece.size();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            if (endless.state() != QLocalSocket::ConnectedState)
                return true;
            if (sent < most && endless.bytesToWrite() < piece.size()) {
                endless.write(piece);
                sent += piece.size();
            }
            return sent >= most && endless.bytesToWrite() == 0;
        },
        120000));
    EXPECT_NE(endless.state(), QLocalSocket::ConnectedState);
    EXPECT_LE(sent, 40LL * piece.size());
    EXPECT_EQ(spy.count(), 0);
    bool forwarded = false;
    std::thread sender([&] { forwarded = SingleInstance::forward({QStringLiteral("x")}, path); });
    ASSERT_TRUE(qvtest::waitUntil([&] { return spy.count() == 1; }));
    sender.join();
    EXPECT_TRUE(forwarded);
}

// Many connections that each send less than the longest line, none ending it, together hold no
// more than two longest lines: the one that takes them past it is closed. Past 64 connections
// at once the oldest is closed. A start still gets through either way.
TEST(SingleInstance, ManyConnectionsTogetherHoldNoMoreThanTheirBound)
{
    const QString path = qvtest::testHome() + QStringLiteral("/many.sock");
    SingleInstance program;
    ASSERT_TRUE(program.listen(path));
    QSignalSpy spy(&program, &SingleInstance::argumentsReceived);
    const QByteArray piece(1024 * 1024, '[');
    constexpr int kEach = 10; // MiB a connection sends
    std::vector<std::unique_ptr<QLocalSocket>> senders;
    std::vector<int> sent;
    for (int i = 0; i < 20; ++i) {
        senders.push_back(std::make_unique<QLocalSocket>());
        senders.back()->connectToServer(path);
        ASSERT_TRUE(senders.back()->waitForConnected(5000));
        sent.push_back(0);
    }
    const auto open = [](const std::unique_ptr<QLocalSocket> &s) {
        return s->state() == QLocalSocket::ConnectedState;
    };
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            bool done = true;
            for (size_t i = 0; i < senders.size(); ++i) {
                if (!open(senders[i]))
                    continue;
                if (sent[i] < kEach && senders[i]->bytesToWrite() < piece.size()) {
                    senders[i]->write(piece);
                    ++sent[i];
                }
                done = done && sent[i] == kEach && senders[i]->bytesToWrite() == 0;
            }
            return done;
        },
        120000));
    // 200 MiB were sent; once the program has read what is on its way, what is still open holds
    // the bound and what one piece more brought.
    const auto held = [&] {
        qint64 bytes = 0;
        for (size_t i = 0; i < senders.size(); ++i)
            bytes += open(senders[i]) ? qint64(sent[i]) * piece.size() : 0;
        return bytes;
    };
    EXPECT_TRUE(qvtest::waitUntil([&] { return held() <= 66LL * piece.size(); }, 20000)) << held();
    EXPECT_GE(
        std::count_if(senders.begin(), senders.end(), [&](const auto &s) { return !open(s); }), 13);

    // 70 idle connections more: the program keeps 64 at most, the newest ones.
    std::vector<std::unique_ptr<QLocalSocket>> idle;
    for (int i = 0; i < 70; ++i) {
        idle.push_back(std::make_unique<QLocalSocket>());
        idle.back()->connectToServer(path);
        // The program takes the connection from its event loop, which turns here.
        ASSERT_TRUE(qvtest::waitUntil([&] { return open(idle.back()); }, 20000));
    }
    ASSERT_TRUE(qvtest::waitUntil([&] { return !open(idle.front()); }, 20000));
    qvtest::spin(100);
    const auto stillOpen = std::count_if(idle.begin(), idle.end(), open)
        + std::count_if(senders.begin(), senders.end(), open);
    EXPECT_LE(stillOpen, 64);
    EXPECT_TRUE(open(idle.back()));
    EXPECT_EQ(spy.count(), 0);
    bool forwarded = false;
    std::thread sender([&] { forwarded = SingleInstance::forward({QStringLiteral("x")}, path); });
    ASSERT_TRUE(qvtest::waitUntil([&] { return spy.count() == 1; }));
    sender.join();
    EXPECT_TRUE(forwarded);
}

TEST(DockPolicy, RegularWhileAShowDockWindowIsOpen)
{
    QWidget tool;
    QWidget dockWindow;
    DockPolicy::markShowDock(&dockWindow);
    tool.show();
    DockPolicy::checkDockState();
    EXPECT_FALSE(DockPolicy::isRegular());
    dockWindow.show();
    DockPolicy::checkDockState();
    EXPECT_TRUE(DockPolicy::isRegular());
    dockWindow.close();
    DockPolicy::checkDockState();
    EXPECT_FALSE(DockPolicy::isRegular());
}

TEST(QVUIManager, CenterWindowIgnoresTheScreenOrigin)
{
    EXPECT_EQ(QVUIManager::centerWindowOrigin({1440, 900}, {800, 600}), QPoint(320, 150));
    EXPECT_EQ(QVUIManager::centerWindowOrigin({0, 0}, {800, 600}), QPoint(-400, -300));
}

// One choice, one name wherever the user meets it: the first start's question asks in the words
// of the General pane's box, and the discard key is named after what it asks ("Discard
// recording?", answered "Discard") in the Shortcuts pane and in the desktop's list of keys.
TEST(QVUIManager, EachChoiceKeepsOneNameWhereverItIsMet)
{
    const QVUIManager::LaunchAtLoginQuestion question = QVUIManager::launchAtLoginQuestion();
    GeneralPane general{PrefsServices{}};
    const QString setting = general.checkBox_LaunchAtLogin->text();
    EXPECT_TRUE(question.box->text().startsWith(setting, Qt::CaseInsensitive))
        << question.box->text().toStdString() << " / " << setting.toStdString();
    EXPECT_TRUE(setting.startsWith(question.launch->text().section(QLatin1Char(' '), 0, 0)))
        << question.launch->text().toStdString();

    const QString key = ShortcutHotkeys::description(QStringLiteral("hotkeyRecDiscard"));
    EXPECT_TRUE(key.startsWith(QLatin1String("Discard "))) << key.toStdString();
    for (const ShortcutsPane::Row &row : ShortcutsPane::rows()) {
        if (QLatin1String(row.key) == QLatin1String("hotkeyRecDiscard")) {
            EXPECT_EQ(QString::fromLatin1(row.title), key + QLatin1Char(':'));
        }
    }
}

TEST(TrackEvent, PropertiesFollowTheUserRecord)
{
    TrackEvent tracker;
    auto props = tracker.eventProperties();
    EXPECT_EQ(props.count("Email"), 0u);
    for (const char *key : {"macOS", "Version", "type", "Resolution", "Distribution"})
        EXPECT_EQ(props.count(QString::fromLatin1(key)), 1u) << key;
    EXPECT_EQ(props[QStringLiteral("Distribution")], "Enterprise");
    EXPECT_EQ(props[QStringLiteral("type")], "QVTrackEvent");

    auto &center = qv::NotificationCenter::defaultCenter();
    center.post(QVNotificationName::userInfoUpdated(),
                QVariantMap{{QStringLiteral("email"), QString()}});
    props = tracker.eventProperties();
    ASSERT_EQ(props.count("Email"), 1u);
    EXPECT_EQ(props[QStringLiteral("Email")], "");
    center.post(QVNotificationName::userInfoUpdated());
    EXPECT_EQ(tracker.eventProperties().count("Email"), 0u);

    center.post(QVNotificationName::userInfoUpdated(),
                QVariantMap{{QStringLiteral("email"), QStringLiteral("a@b.test")}});
    QString message;
    QVariantMap extra;
    tracker.setSinkForTesting([&](const QString &m, const QVariantMap &e) {
        message = m;
        extra = e;
    });
    tracker.captureCrashReportEvent({QStringLiteral("encoder exploded")},
                                    std::map<QString, QString>{{"Extra", "1"}});
    EXPECT_EQ(message, "Recording Error");
    EXPECT_EQ(extra.value("Reason").toString(), "Recording Failed");
    EXPECT_EQ(extra.value("Email").toString(), "a@b.test");
    EXPECT_EQ(extra.value("Extra").toString(), "1");
    EXPECT_FALSE(extra.values().contains(QVariant(QStringLiteral("encoder exploded"))));
    tracker.track(7, {{"x", 1}}); // nothing happens
}

} // namespace

#include "ui_test.moc"
