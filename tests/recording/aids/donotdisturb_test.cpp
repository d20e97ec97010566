// The do-not-disturb switch against GNOME's real setting (gsettings over a key-file store of the
// test's own) and against a notification service that inhibits: what it changes, that it puts
// back exactly that, and that a run that never switched off is put right at the next start.

#include "platform/notifications/donotdisturb.h"
#include "recording/aids/donotdisturb.h"
#include "testsupport.h"

#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

using qv::DoNotDisturb;

namespace {

class DoNotDisturbTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            GTEST_SKIP() << "gsettings is not installed";
        qputenv("GSETTINGS_BACKEND", "keyfile");
        qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
        stateFile = qvtest::testHome() + QStringLiteral("/state/donotdisturb.json");
        QFile::remove(stateFile);
        ASSERT_TRUE(DoNotDisturb::setBannersShown(true));
    }

    static bool banners() { return DoNotDisturb::bannersShown().value_or(false); }

    QString stateFile;
};

TEST_F(DoNotDisturbTest, GnomeBannersAreTurnedOffAndBackOnlyWhenThisRunTurnedThemOff)
{
    ASSERT_EQ(DoNotDisturb::detect(), DoNotDisturb::Backend::gnomeSetting);
    for (const bool shownBefore : {true, false}) {
        SCOPED_TRACE(shownBefore);
        ASSERT_TRUE(DoNotDisturb::setBannersShown(shownBefore));
        DNDHelper dnd(stateFile, DNDHelper::Ports::system());
        dnd.enable();
        dnd.enable(); // a second switch-on changes nothing more
        dnd.waitUntilIdle();
        EXPECT_FALSE(banners());
        EXPECT_EQ(dnd.isSilencing(), shownBefore);
        // The old value is on disk while the banners are off.
        EXPECT_EQ(QFile::exists(stateFile), shownBefore);
        dnd.disable();
        dnd.disable();
        dnd.waitUntilIdle();
        EXPECT_EQ(banners(), shownBefore);
        EXPECT_FALSE(QFile::exists(stateFile));
    }
    // A switch-off without a switch-on leaves the user's own choice alone.
    ASSERT_TRUE(DoNotDisturb::setBannersShown(false));
    DNDHelper dnd(stateFile, DNDHelper::Ports::system());
    dnd.disable();
    dnd.waitUntilIdle();
    EXPECT_FALSE(banners());
}

TEST_F(DoNotDisturbTest, ARunThatEndedWithBannersOffIsPutRightAtTheNextStart)
{
    {
        // This run switches on and ends without switching off.
        DNDHelper crashed(stateFile, DNDHelper::Ports::system());
        crashed.enable();
        crashed.waitUntilIdle();
        ASSERT_FALSE(banners());
    }
    ASSERT_TRUE(QFile::exists(stateFile));
    DNDHelper next(stateFile, DNDHelper::Ports::system());
    next.restoreAfterCrash();
    next.waitUntilIdle();
    EXPECT_TRUE(banners());
    EXPECT_FALSE(QFile::exists(stateFile));

    // A damaged file is dropped without touching the setting.
    ASSERT_TRUE(DoNotDisturb::setBannersShown(false));
    qvtest::writeFile(stateFile, "{not json");
    next.restoreAfterCrash();
    next.waitUntilIdle();
    EXPECT_FALSE(banners());
    EXPECT_FALSE(QFile::exists(stateFile));
}

// Backends that fail or inhibit, with the steps they were asked for.
struct FakeDesktop
{
    DoNotDisturb::Backend backend = DoNotDisturb::Backend::gnomeSetting;
    std::optional<bool> shown = true;
    bool setFails = false;
    std::optional<quint32> cookie = 42;
    QStringList calls;

    DNDHelper::Ports ports()
    {
        DNDHelper::Ports p;
        p.detect = [this] { return backend; };
        p.bannersShown = [this](QString *) { return shown; };
        p.setBannersShown = [this](bool on, QString *) {
            calls << QStringLiteral("set %1").arg(on);
            if (setFails)
                return false;
            shown = on;
            return true;
        };
        p.inhibit = [this](const QString &, QString *) {
            calls << QStringLiteral("inhibit");
            return cookie;
        };
        p.uninhibit = [this](quint32 c, QString *) {
            calls << QStringLiteral("uninhibit %1").arg(c);
            return true;
        };
        return p;
    }
};

TEST_F(DoNotDisturbTest, FailuresAndOtherDesktopsChangeNothingTheyCannotPutBack)
{
    struct Case
    {
        const char *name;
        std::function<void(FakeDesktop &)> arrange;
        QStringList calls; // after enable + disable
        bool fileAfterEnable;
    };
    const std::vector<Case> cases{
        {"setting unreadable", [](FakeDesktop &d) { d.shown.reset(); }, {}, false},
        {"setting cannot be written", [](FakeDesktop &d) { d.setFails = true; }, {"set 0"}, false},
        {"inhibiting service",
         [](FakeDesktop &d) { d.backend = DoNotDisturb::Backend::notificationInhibit; },
         {"inhibit", "uninhibit 42"},
         false},
        {"service refuses",
         [](FakeDesktop &d) {
             d.backend = DoNotDisturb::Backend::notificationInhibit;
             d.cookie.reset();
         },
         {"inhibit"},
         false},
        {"unsupported desktop",
         [](FakeDesktop &d) { d.backend = DoNotDisturb::Backend::unsupported; },
         {},
         false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        FakeDesktop desktop;
        k.arrange(desktop);
        DNDHelper dnd(stateFile, desktop.ports());
        dnd.enable();
        dnd.waitUntilIdle();
        EXPECT_EQ(QFile::exists(stateFile), k.fileAfterEnable);
        dnd.disable();
        dnd.waitUntilIdle();
        EXPECT_EQ(desktop.calls, k.calls);
        EXPECT_FALSE(QFile::exists(stateFile));
    }

    // Banners that cannot be turned back on keep the note for the next start.
    FakeDesktop desktop;
    DNDHelper dnd(stateFile, desktop.ports());
    dnd.enable();
    dnd.waitUntilIdle();
    desktop.setFails = true;
    dnd.disable();
    dnd.waitUntilIdle();
    EXPECT_TRUE(QFile::exists(stateFile));
    desktop.setFails = false;
    dnd.restoreAfterCrash();
    dnd.waitUntilIdle();
    EXPECT_EQ(desktop.shown, std::optional<bool>(true));
    EXPECT_FALSE(QFile::exists(stateFile));
}

} // namespace
