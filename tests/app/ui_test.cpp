#include "app/dockpolicy.h"
#include "app/editkeyequivalents.h"
#include "app/qvuimanager.h"
#include "app/singleinstance.h"
#include "app/trackevent.h"
#include "core/notificationnames.h"
#include "platform/foundation/notificationcenter.h"
#include "testsupport.h"

#include <QApplication>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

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
