// The global keys in a Wayland session: the program's hot keys against a stand-in GlobalShortcuts
// portal (tests/portalstandin) on a bus of the test's own, spoken to as a real desktop's portal
// is, and what the Shortcuts pane shows of them: the desktop's triggers where it holds the keys,
// the commands to bind in the desktop's own settings where it does not.

#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "platform/input/globalhotkeys.h"
#include "platform/input/portalshortcuts.h"
#include "platform/screen/displaysession.h"
#include "platform/screen/portalrequest.h"
#include "portalstandin.h"
#include "prefs/shortcuthotkeys.h"
#include "prefs/window/shortcutspane.h"
#include "privatebus.h"
#include "testsupport.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr qint64 shift = 131072;
constexpr qint64 control = 262144;
constexpr qint64 option = 524288;
constexpr qint64 command = 1048576;

qv::UserDefaults &settings()
{
    return qv::UserDefaults::standard();
}

QVariantMap combination(int keyCode, qint64 flags)
{
    return {{QStringLiteral("keyCode"), keyCode},
            {QStringLiteral("modifierFlags"), flags},
            {QStringLiteral("characters"), QString()},
            {QStringLiteral("charactersIgnoringModifiers"), QString()}};
}

TEST(PortalTrigger, StoredCombinationsBecomeTriggersInThePortalsSyntax)
{
    const std::tuple<int, qint64, const char *> cases[] = {
        {22, shift + command, "CTRL+SHIFT+6"},
        {32, control + option, "ALT+LOGO+u"},
        {1, shift + option, "ALT+SHIFT+s"},
        {97, 0, "F6"},
        {33, command, "CTRL+bracketleft"},
        {69, option, "ALT+KP_Add"},
        {116, 0, "Prior"},
        {10, command, ""}, // no such key on this keyboard
    };
    for (const auto &[keyCode, flags, trigger] : cases)
        EXPECT_EQ(qv::PortalShortcuts::triggerFor(keyCode, flags), QString::fromLatin1(trigger))
            << keyCode << "/" << flags;
}

class PortalKeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (bus.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("portal-keys"));
        ASSERT_TRUE(connection->isConnected());
        qv::PortalRequest::setBusForTesting(*connection);
        qv::setDisplayBackend(qv::DisplayBackend::wayland);
        // As main() names the program.
        QGuiApplication::setDesktopFileName(QStringLiteral("com.quorvella.Quorvella"));
        settings().setObject(QStringLiteral("hotkeyannotation"), combination(22, shift + command));
        settings().setObject(QStringLiteral("hotkeyrecord"), combination(26, shift + command));
        settings().setObject(QStringLiteral("hotkeyuploadclipboard"),
                             combination(32, control + option));
        settings().setObject(QStringLiteral("hotkeyRecStartStop"), combination(1, shift + option));
        settings().removeObject(QStringLiteral("hotkeynote"));
        DataHelper::setAccessToken(QStringLiteral("portal-keys-token"));
    }

    void TearDown() override
    {
        pane.reset();
        hotkeys.reset();
        portal.reset();
        DataHelper::setAccessToken(std::nullopt);
        qv::setDisplayBackend(qv::DisplayBackend::x11);
        qv::PortalRequest::setBusForTesting(QDBusConnection::sessionBus());
        connection.reset();
        // The next test's bus is another daemon: a connection of the same name would be reused.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-keys"));
    }

    void startPortal(const QStringList &arguments = {})
    {
        portal = std::make_unique<qvtest::PortalStandin>(QStringLiteral(QV_PORTAL_STANDIN),
                                                         bus.address, arguments);
        ASSERT_TRUE(portal->running);
    }

    // The program's hot keys, and the pane shown as Preferences shows it.
    void startHotkeys()
    {
        hotkeys = std::make_unique<ShortcutHotkeys>(
            [this](const QVMessagePtr &message) { sent.append(message->name()); });
        pane = std::make_unique<ShortcutsPane>();
        pane->setRouteSource([this] { return hotkeys->route(); },
                             [this] { hotkeys->refreshRoute(); });
        hotkeys->watchRoute(pane.get(), [this] { pane->refreshAvailability(); });
        pane->show();
    }

    bool routeBecomes(HotkeyRoute::Kind kind)
    {
        if (qvtest::waitUntil([&] { return hotkeys->route().kind == kind; }, 10000))
            return true;
        ADD_FAILURE() << "route " << int(hotkeys->route().kind) << ": "
                      << hotkeys->route().reason.toStdString() << "; portal "
                      << (portal ? QJsonDocument(portal->state()).toJson().toStdString() : "none");
        return false;
    }

    // The stand-in's one live session.
    QJsonObject session()
    {
        const QJsonArray sessions = portal->state().value(QStringLiteral("sessions")).toArray();
        return sessions.size() == 1 ? sessions.first().toObject() : QJsonObject();
    }

    static QJsonObject shortcutIn(const QJsonObject &session, const QString &id)
    {
        for (const QJsonValue &value : session.value(QStringLiteral("shortcuts")).toArray()) {
            if (value.toObject().value(QStringLiteral("id")).toString() == id)
                return value.toObject();
        }
        return {};
    }

    qsizetype count(const char *name) const { return sent.count(QString::fromLatin1(name)); }

    qvtest::PrivateBus bus{QStringLiteral(QV_QUIET_BUS_CONFIG)};
    std::optional<QDBusConnection> connection;
    std::unique_ptr<qvtest::PortalStandin> portal;
    std::unique_ptr<ShortcutHotkeys> hotkeys;
    std::unique_ptr<ShortcutsPane> pane;
    QStringList sent;
};

TEST_F(PortalKeysTest, TheDesktopHoldsEveryKeyUnderItsNameWithTheChosenTriggerAsPreferred)
{
    startPortal();
    startHotkeys();
    ASSERT_TRUE(routeBecomes(HotkeyRoute::Kind::portal));

    const QJsonObject state = portal->state();
    EXPECT_EQ(state.value(QStringLiteral("appIds")).toArray(),
              QJsonArray{QStringLiteral("com.quorvella.Quorvella")});
    const QJsonObject live = session();
    ASSERT_FALSE(live.isEmpty()) << QJsonDocument(state).toJson().toStdString();
    QString sender = connection->baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    EXPECT_EQ(live.value(QStringLiteral("path")).toString(),
              "/org/freedesktop/portal/desktop/session/" + sender + "/quorvella_shortcuts");
    EXPECT_EQ(live.value(QStringLiteral("appId")).toString(), "com.quorvella.Quorvella");

    const std::tuple<const char *, const char *, const char *> bound[] = {
        {"hotkeyannotation", "Capture Screenshot", "CTRL+SHIFT+6"},
        {"hotkeyrecord", "Record Screen", "CTRL+SHIFT+7"},
        {"hotkeyuploadclipboard", "Upload from Clipboard", "ALT+LOGO+u"},
        {"hotkeyRecStartStop", "Start / Stop Recording", "ALT+SHIFT+s"},
    };
    for (const auto &[id, description, trigger] : bound) {
        const QJsonObject shortcut = shortcutIn(live, QString::fromLatin1(id));
        EXPECT_EQ(shortcut.value(QStringLiteral("description")).toString(), description) << id;
        EXPECT_EQ(shortcut.value(QStringLiteral("preferred_trigger")).toString(), trigger) << id;
    }
    // A key the user cleared has no hot key, here as on X11.
    EXPECT_TRUE(shortcutIn(live, QStringLiteral("hotkeynote")).isEmpty());

    // The pane shows what the desktop gave, and asks it again whenever it is shown.
    pane->hide();
    pane->show();
    EXPECT_TRUE(pane->availabilityText().isEmpty()) << pane->availabilityText().toStdString();
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return pane->desktopText(QStringLiteral("hotkeyannotation")) == "Desktop: Ctrl+Shift+6";
    })) << pane->desktopText(QStringLiteral("hotkeyannotation")).toStdString();
    EXPECT_EQ(pane->desktopText(QStringLiteral("hotkeyuploadclipboard")), "Desktop: Alt+Meta+U");
    EXPECT_EQ(pane->desktopText(QStringLiteral("hotkeynote")), QString());
    EXPECT_EQ(pane->copyButton(QStringLiteral("hotkeyannotation")), nullptr);
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return portal->state().value(QStringLiteral("lists")).toInt() >= 1; }));
}

TEST_F(PortalKeysTest, TheDesktopsChangesShowAndAChangedKeyIsBoundAgainInANewSession)
{
    startPortal();
    startHotkeys();
    ASSERT_TRUE(routeBecomes(HotkeyRoute::Kind::portal));
    const QString first = session().value(QStringLiteral("path")).toString();

    // The user gives the capture key another trigger in the desktop's settings.
    EXPECT_EQ(portal->reassign(QStringLiteral("hotkeyannotation"), QStringLiteral("Ctrl+Alt+P")),
              1U);
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return pane->desktopText(QStringLiteral("hotkeyannotation")) == "Desktop: Ctrl+Alt+P";
    }));

    // The user records F6 for Record Screen: the session's shortcuts are bound once, so a new
    // session (the same handle) binds the whole set with the new preferred trigger.
    settings().setObject(QStringLiteral("hotkeyrecord"), combination(97, 0));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return portal->state().value(QStringLiteral("binds")).toInt() == 2
            && hotkeys->route().kind == HotkeyRoute::Kind::portal;
    }));
    const QJsonObject state = portal->state();
    EXPECT_EQ(state.value(QStringLiteral("closed")).toArray(), QJsonArray{first});
    const QJsonObject live = session();
    EXPECT_EQ(live.value(QStringLiteral("path")).toString(), first);
    EXPECT_EQ(shortcutIn(live, QStringLiteral("hotkeyrecord"))
                  .value(QStringLiteral("preferred_trigger"))
                  .toString(),
              "F6");
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return pane->desktopText(QStringLiteral("hotkeyrecord")) == "Desktop: F6"; }));
    // What the user set in the desktop stays.
    EXPECT_EQ(pane->desktopText(QStringLiteral("hotkeyannotation")), "Desktop: Ctrl+Alt+P");

    // A later start binds the same ids in a session of the same handle, and the desktop gives
    // the user's trigger again.
    pane.reset();
    hotkeys.reset();
    EXPECT_TRUE(qvtest::waitUntil([&] { return session().isEmpty(); }));
    startHotkeys();
    ASSERT_TRUE(routeBecomes(HotkeyRoute::Kind::portal));
    EXPECT_EQ(hotkeys->route().desktopTriggers.value(QStringLiteral("hotkeyannotation")),
              "Ctrl+Alt+P");
    EXPECT_EQ(session().value(QStringLiteral("path")).toString(), first);
}

TEST_F(PortalKeysTest, APressedKeyRunsItsActionWhileItsGroupIsLive)
{
    startPortal();
    startHotkeys();
    ASSERT_TRUE(routeBecomes(HotkeyRoute::Kind::portal));

    EXPECT_EQ(portal->activate(QStringLiteral("hotkeyannotation")), 1U);
    ASSERT_TRUE(qvtest::waitUntil([&] { return count("MSG_SHOW_CONTROL") == 1; }));

    // The desktop holds the recording keys all the time; they act only while a recording runs.
    // The signals arrive in order: the second capture key's message comes after whatever the
    // start/stop key made.
    portal->activate(QStringLiteral("hotkeyRecStartStop"));
    portal->activate(QStringLiteral("hotkeyannotation"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return count("MSG_SHOW_CONTROL") == 2; }));
    EXPECT_EQ(count("MSG_RECORD_START_STOP"), 0);
    hotkeys->registerRecordShortcuts();
    portal->activate(QStringLiteral("hotkeyRecStartStop"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return count("MSG_RECORD_START_STOP") == 1; }));

    // While Preferences records a new combination, no key acts. (The desktop's change that
    // follows the press shows once the press has been handled.)
    qv::GlobalHotKeys::suspendAll();
    portal->activate(QStringLiteral("hotkeyannotation"));
    portal->reassign(QStringLiteral("hotkeyrecord"), QStringLiteral("F9"));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return hotkeys->route().desktopTriggers.value(QStringLiteral("hotkeyrecord")) == "F9";
    }));
    qv::GlobalHotKeys::resumeAll();
    portal->activate(QStringLiteral("hotkeyRecStartStop"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return count("MSG_RECORD_START_STOP") == 2; }));
    EXPECT_EQ(count("MSG_SHOW_CONTROL"), 2);

    // Signed out, the capture key asks for sign-in, as on X11.
    DataHelper::setAccessToken(std::nullopt);
    sent.clear();
    portal->activate(QStringLiteral("hotkeyannotation"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return sent.size() == 2; }));
    EXPECT_EQ(sent, (QStringList{"MSG_SHOW_NOTIFICATION", "MSG_SHOW_WINDOW"}));
}

TEST_F(PortalKeysTest, ARefusalShowsTheCommandsToBindInTheDesktopAndAChangedKeyAsksAgain)
{
    startPortal();
    portal->answerNext(1); // the user cancels the desktop's dialog
    startHotkeys();
    ASSERT_TRUE(routeBecomes(HotkeyRoute::Kind::refused));
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return portal->state().value(QStringLiteral("sessions")).toArray().isEmpty();
    })) << "the refused session is closed";

    EXPECT_EQ(pane->availabilityText(),
              "Global keys are not available: the keys were not allowed. Bind the commands "
              "below in the desktop's keyboard settings.");
    const std::pair<const char *, const char *> commands[] = {
        {"hotkeyannotation", "quorvella --capture-screenshot"},
        {"hotkeyrecord", "quorvella --capture-screencast"},
        {"hotkeynote", "quorvella --compose"},
        {"hotkeyVoice", "quorvella --record-voice-clip"},
        {"hotkeyuploadclipboard", "quorvella --upload-clipboard"},
    };
    for (const auto &[key, line] : commands) {
        EXPECT_EQ(pane->desktopText(QString::fromLatin1(key)), line) << key;
        QPushButton *copy = pane->copyButton(QString::fromLatin1(key));
        ASSERT_NE(copy, nullptr) << key;
        copy->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), line) << key;
    }
    // An action that no command starts shows nothing.
    EXPECT_EQ(pane->desktopText(QStringLiteral("hotkeyscrollingscreenshot")), QString());
    EXPECT_EQ(pane->copyButton(QStringLiteral("hotkeyscrollingscreenshot")), nullptr);

    // A key changed in Preferences asks the desktop again; this time the user allows it.
    settings().setObject(QStringLiteral("hotkeyrecord"), combination(97, 0));
    ASSERT_TRUE(routeBecomes(HotkeyRoute::Kind::portal));
    EXPECT_EQ(pane->availabilityText(), QString());
    EXPECT_EQ(pane->copyButton(QStringLiteral("hotkeyannotation")), nullptr);
    EXPECT_EQ(pane->desktopText(QStringLiteral("hotkeyrecord")), "Desktop: F6");
}

TEST_F(PortalKeysTest, ADesktopWithoutTheGlobalShortcutsPortalIsNamedInOneLine)
{
    const struct
    {
        QStringList arguments;
        bool portalRuns;
        const char *reason;
    } cases[] = {
        {{QStringLiteral("--no-global-shortcuts")},
         true,
         "this desktop has no GlobalShortcuts portal"},
        {{QStringLiteral("--version"), QStringLiteral("0")},
         true,
         "this desktop's GlobalShortcuts portal is too old"},
        {{}, false, "no desktop portal answers"},
    };
    for (const auto &c : cases) {
        if (c.portalRuns)
            startPortal(c.arguments);
        startHotkeys();
        ASSERT_TRUE(routeBecomes(HotkeyRoute::Kind::noPortal)) << c.reason;
        EXPECT_EQ(hotkeys->route().reason, c.reason);
        EXPECT_EQ(pane->availabilityText(),
                  QStringLiteral("Global keys are not available: %1. Bind the commands below in "
                                 "the desktop's keyboard settings.")
                      .arg(QString::fromLatin1(c.reason)));
        EXPECT_EQ(pane->desktopText(QStringLiteral("hotkeyannotation")),
                  "quorvella --capture-screenshot");
        if (c.portalRuns) {
            EXPECT_TRUE(portal->state().value(QStringLiteral("created")).toArray().isEmpty());
        }
        pane.reset();
        hotkeys.reset();
        portal.reset();
    }
}

} // namespace
