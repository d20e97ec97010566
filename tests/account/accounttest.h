/*
 * Points the program's process-wide state at one local server and one signed-in account for the
 * length of a test. SetUp starts the server first, because its origin goes into the environment,
 * then fills in the settings, the token, the shared facade and the openers, through which the code
 * under test reaches the recorders. Bus messages land in BusLog, real-time calls in the probe and
 * opened addresses in the fixture, each behind a mutex. TearDown takes out the openers and the
 * listener before the fixture's members are destroyed.
 */
#pragma once

// A fixture for the account side against the stand-in web service: the program pointed at it,
// the OAuth client configured by settings, a signed-in account with the full user record, the
// user-info facade wired to a recording stand-in of the real-time client, and recorders for the
// bus, the pages opened and the notifications posted.

#include "account/accountsupport.h"
#include "account/userinfocontroller.h"
#include "accountstandin.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "standinserver.h"
#include "testsupport.h"

#include <QFile>
#include <QUrl>

#include <gtest/gtest.h>

#include <mutex>

namespace accounttest {

inline const QString kToken = QStringLiteral("standin-account-token");
inline const QString kClientId = QStringLiteral("client0123456789abcdefghijklmnop");
inline const QString kClientSecret = QStringLiteral("secret0123456789abcdefghijklmno");

// Every message of the names the account side posts.
class BusLog : public QVMessageListener
{
public:
    // Used both to start listening and, in TearDown, to stop; a message whose name is missing here
    // is not recorded.
    static QStringList names()
    {
        return {QStringLiteral("MSG_SHOW_CONTROL"),    QStringLiteral("MSG_SHOW_WINDOW"),
                QStringLiteral("MSG_SOCIAL_LOG_IN"),   QStringLiteral("MSG_SHOW_NOTIFICATION"),
                QStringLiteral("MSG_LOG_OUT"),         QStringLiteral("MSG_SHOW_TOUR"),
                QStringLiteral("MSG_CHECK_DOCK_STATE")};
    }
    BusLog() { setListenTo(names()); }
    void receiveMessage(const QVMessagePtr &m) override
    {
        std::lock_guard lock(mutex);
        messages.append(m);
    }
    QList<QVariant> data(const QString &name)
    {
        std::lock_guard lock(mutex);
        QList<QVariant> out;
        for (const auto &m : messages)
            if (m->name() == name)
                out.append(m->data());
        return out;
    }
    // Locks through data(); taking the mutex here as well would deadlock, since std::mutex is not
    // recursive.
    int count(const QString &name) { return int(data(name).size()); }
    std::mutex mutex;
    QList<QVMessagePtr> messages;
};

// What the facade asked of the real-time client, and its callbacks.
struct RealtimeProbe
{
    std::mutex mutex;
    QStringList joined;
    std::function<void(const QVariantMap &)> userUpdate;
    std::function<void(bool)> authenticated;
    QStringList events; // "posted", "joined:<code>", "done", in order

    void note(const QString &event)
    {
        std::lock_guard lock(mutex);
        events.append(event);
    }
    QStringList eventList()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    // The functions hold this probe by plain pointer, so it has to outlive whoever is given them.
    // The callbacks passed in are kept here, so a test can play the server by calling them.
    UserInfoController::Realtime realtime()
    {
        UserInfoController::Realtime r;
        r.setUserUpdate = [this](std::function<void(const QVariantMap &)> cb) {
            std::lock_guard lock(mutex);
            userUpdate = std::move(cb);
        };
        r.setAuthenticated = [this](std::function<void(bool)> cb) {
            std::lock_guard lock(mutex);
            authenticated = std::move(cb);
        };
        r.joinFolderWithCode = [this](const QString &code) {
            {
                // The inner block gives the mutex up before note() takes the same one; holding it
                // across that call would deadlock.
                std::lock_guard lock(mutex);
                joined.append(code);
            }
            note(QStringLiteral("joined:") + code);
        };
        return r;
    }
};

// The probe lives as long as the process, like the shared facade that calls it.
inline RealtimeProbe &realtimeProbe()
{
    // SetUp does not empty the probe's lists, so entries from an earlier test in the same process
    // are still there unless a test clears them.
    static auto *probe = new RealtimeProbe;
    return *probe;
}

class AccountTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
        auto &defaults = qv::UserDefaults::standard();
        defaults.setString(QStringLiteral("oauth.clientid"), kClientId);
        defaults.setString(QStringLiteral("oauth.clientsecret"), kClientSecret);
        defaults.setBool(QStringLiteral("logging.verbose.enabled"), true);
        accounts = qvstandin::AccountStandin::install(server, kClientId, kClientSecret);
        // The token has to be the same in three places, the server, its account and the program,
        // for the program to count as signed in.
        server.addToken(kToken);
        accounts->addAccount(kToken);
        DataHelper::setAccessToken(kToken);
        UserInfoController::configureShared(realtimeProbe().realtime());
        UserInfoController::shared().reset();
        bus = std::make_shared<BusLog>();
        QVMessageManager::sharedManager().addMessageListener(bus);
        qv::account::setURLOpener([this](const QUrl &url) {
            std::lock_guard lock(openedMutex);
            opened.append(url);
            return true;
        });
        qv::account::setSecureOpener([this](const QString &address) {
            std::lock_guard lock(openedMutex);
            openedSecure.append(address);
        });
    }

    void TearDown() override
    {
        QVMessageManager::sharedManager().removeMessageListener(bus, BusLog::names());
        // Both openers capture the fixture, so they are replaced while it still exists.
        qv::account::setURLOpener({});
        qv::account::setSecureOpener({});
        // For tests that switched the dispatch clock; a clock left switched would reach the next
        // test.
        qv::DispatchClock::useRealClock();
        DataHelper::setAccessToken(std::nullopt);
        server.stop();
    }

    // Fetches the record through the shared facade and waits for the completion.
    std::optional<AccountError> fetch()
    {
        bool done = false;
        std::optional<AccountError> failure;
        UserInfoController::shared().fetch(
            [&](const UserInfoViewModelPtr &, const std::optional<AccountError> &e) {
                failure = e;
                done = true;
            });
        // EXPECT, because a fatal ASSERT cannot be used in a function that returns a value. An
        // empty result therefore means success only if this wait did not fail.
        EXPECT_TRUE(qvtest::waitUntil([&] { return done; }, 10000));
        return failure;
    }

    QList<QUrl> openedURLs()
    {
        std::lock_guard lock(openedMutex);
        return opened;
    }
    QStringList openedSecureAddresses()
    {
        std::lock_guard lock(openedMutex);
        return openedSecure;
    }

    // Returns an empty text when the log file cannot be opened, so a test that expects a line to
    // be absent should also look for one that is present.
    static QString logText()
    {
        qvtest::spin(50);
        Logger::flush();
        QFile file(Log::shared().logFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    qvstandin::StandinServer server;
    std::shared_ptr<qvstandin::AccountStandin> accounts;
    std::shared_ptr<BusLog> bus;
    std::mutex openedMutex;
    QList<QUrl> opened;
    QStringList openedSecure;
};

} // namespace accounttest
