/*
 * Lets tests drive QVUIManager without its real window parts or socket, and against a local web
 * server. SetUp() starts the server, points the site origin at it, diverts the opening of links
 * and makes the fakes, which components() then hands over for the manager. The fakes note the
 * calls made to them and keep the callbacks they are given, so a test can check the former and
 * invoke the latter as if an event had come in. Records that other threads may write are guarded
 * by a mutex.
 */
#pragma once

// Fakes of the dispatcher's neighbours and a fixture with the stand-in web service.

#include "app/qvuimanager.h"
#include "busprobe.h"
#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/workspace/workspace.h"
#include "standinserver.h"
#include "testsupport.h"
#include "upload/newer/listitem.h"
#include "upload/qvlistitem.h"

#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace apptest {

inline constexpr char kToken[] = "app-standin-token";

// The token as a request on a worker reads it: one not loaded yet is read from the keyring
// (the GUI thread never waits for that).
inline std::optional<QString> tokenOffTheGuiThread()
{
    std::optional<QString> token;
    std::thread reader([&token] { token = DataHelper::accessToken(); });
    // Joined before token is read, so the reader has finished writing and its reference to the
    // local stays valid.
    reader.join();
    return token;
}

// Records every call by name ("loadLists", "addUpload", ...).
class Calls
{
public:
    void add(const QString &call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.append(call);
    }
    // Returns a copy made under the lock. count() and contains() go through it and take no lock
    // themselves, since the mutex is not recursive. They compare whole entries: "cancelUpload abc"
    // is not found by "cancelUpload".
    QStringList all() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    int count(const QString &call) const { return int(all().count(call)); }
    bool contains(const QString &call) const { return all().contains(call); }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

private:
    // Mutable so that the const all() can lock it.
    mutable std::mutex m_mutex;
    QStringList m_calls;
};

class FakeMainList : public MainListPort
{
public:
    // An item may hold either of the two list item types, so each is tried in turn. Anything else,
    // or a null pointer, gives an empty code, and a cancel is then recorded as "cancelUpload "
    // with the trailing space.
    static QString codeOf(const QVariant &item)
    {
        if (const auto older = item.value<QVListItemPtr>())
            return older->code();
        if (const auto newer = item.value<ListItemPtr>())
            return newer->code();
        return {};
    }
    Calls calls;
    // Set back to null by Qt when the label is deleted, for instance along with its parent widget,
    // so view() makes a new one instead of returning a dangling pointer.
    QPointer<QWidget> widget;
    QWidget *view() override
    {
        if (!widget)
            widget = new QLabel(QStringLiteral("main list"));
        return widget;
    }
    // One call recorded per change, however the changes were batched.
    void update(const QVariantList &changes) override
    {
        // A batch of three changes adds three "update" entries and an empty batch adds none, so a
        // test can count changes without knowing how they were grouped.
        for (qsizetype i = 0; i < changes.size(); ++i)
            calls.add(QStringLiteral("update"));
    }
    void setShouldSync(bool) override { calls.add(QStringLiteral("setShouldSync")); }
    void loadLists() override { calls.add(QStringLiteral("loadLists")); }
    void addUpload(const QVariant &) override { calls.add(QStringLiteral("addUpload")); }
    void addMultipleUpload(const QVariant &) override
    {
        calls.add(QStringLiteral("addMultipleUpload"));
    }
    void removeUpload(const QVariant &) override { calls.add(QStringLiteral("removeUpload")); }
    void removeReplace(const QVariant &) override { calls.add(QStringLiteral("removeReplace")); }
    void removeReplaceWithCode(const QString &code, const QString &) override
    {
        // The code becomes part of the entry; the second argument is not recorded.
        calls.add(QStringLiteral("removeReplaceWithCode ") + code);
    }
    void cancelUpload(const QVariant &item) override
    {
        calls.add(QStringLiteral("cancelUpload ") + codeOf(item));
    }
    void failUpload(const QVariant &item) override
    {
        calls.add(QStringLiteral("failUpload ") + codeOf(item));
    }
    void uploaded(const QVariant &) override { calls.add(QStringLiteral("uploaded")); }
    void reset() override { calls.add(QStringLiteral("reset")); }
    void syncItems() override { calls.add(QStringLiteral("syncItems")); }
    void removeCachedItems() override { calls.add(QStringLiteral("removeCachedItems")); }
};

// Stores the three callbacks for the test to call and always reports its window as hidden, even
// after a state change has been recorded.
class FakeStatusItem : public StatusItemPort
{
public:
    Calls calls;
    std::function<QWidget *(bool)> provider;
    std::function<void(const QVariantMap &)> dropped;
    std::function<void()> didHide;
    void setCurrentUI(std::function<QWidget *(bool)> p) override { provider = std::move(p); }
    void setItemsDropped(std::function<void(const QVariantMap &)> h) override
    {
        dropped = std::move(h);
    }
    void setWindowDidHide(std::function<void()> h) override { didHide = std::move(h); }
    // The bits are kept as a decimal number, so a state of 3 is recorded as "state 3".
    void updateWindowState(int bits) override { calls.add(QStringLiteral("state %1").arg(bits)); }
    void orderOutUIImmediately() override { calls.add(QStringLiteral("orderOut")); }
    bool isWindowVisible() const override { return false; }
};

// Opens no connection: connect() and disconnect() are only recorded, and incoming traffic is
// played by calling one of the stored callbacks.
class FakeSocket : public SocketPort
{
public:
    Calls calls;
    std::function<void(const QVariantList &)> itemsUpdated;
    std::function<void(const QVariantMap &)> previewUpdate;
    std::function<void(const QVariantMap &)> notification;
    std::mutex mutex;
    // Sent events in order, each with its name and data; sendSocketEvent() adds to them under
    // mutex.
    QList<QPair<QString, QVariantList>> events;
    void connect() override { calls.add(QStringLiteral("connect")); }
    void disconnect() override { calls.add(QStringLiteral("disconnect")); }
    void sendSocketEvent(const QString &name, const QVariantList &data) override
    {
        std::lock_guard lock(mutex);
        events.append({name, data});
    }
    void setItemsUpdated(std::function<void(const QVariantList &)> c) override
    {
        itemsUpdated = std::move(c);
    }
    void setPreviewUpdate(std::function<void(const QVariantMap &)> c) override
    {
        previewUpdate = std::move(c);
    }
    void setReceivedNotification(std::function<void(const QVariantMap &)> c) override
    {
        notification = std::move(c);
    }
};

using qvtest::BusProbe;

class AppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The origin used on the next line comes from the running server. If the start fails, the
        // assertion leaves SetUp() and the test body does not run.
        ASSERT_TRUE(server.start());
        qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
        qputenv("QUORVELLA_UNDER_TEST", "1");
        // Notes the address and reports success, so no browser is opened. The lock covers calls
        // from other threads.
        qv::Workspace::setOpener([this](const QUrl &url) {
            std::lock_guard lock(openedMutex);
            opened.append(url.toString());
            return true;
        });
        qv::Workspace::setRevealer([](const QString &) { return true; });
        mainList = std::make_shared<FakeMainList>();
        statusItem = std::make_shared<FakeStatusItem>();
        socket = std::make_shared<FakeSocket>();
    }

    void TearDown() override
    {
        // The manager goes before the server stops, so it is not left running against a server
        // that has gone. It is null if the test never made one.
        manager.reset();
        server.stop();
    }

    QVUIManager::Components components()
    {
        QVUIManager::Components c;
        c.mainList = mainList;
        c.statusItem = statusItem;
        c.socket = socket;
        // Answers at once with false for both values, so nothing waits for a user.
        c.hooks.askLaunchAtLogin
            = [](const std::function<void(bool, bool)> &answered) { answered(false, false); };
        return c;
    }

    void signIn(const QJsonObject &user = {})
    {
        // The server knows the token before DataHelper holds it, so a request made as soon as it
        // is stored is already accepted.
        server.addToken(QString::fromLatin1(kToken), user);
        DataHelper::setAccessToken(QString::fromLatin1(kToken));
    }

    QStringList openedUrls()
    {
        std::lock_guard lock(openedMutex);
        return opened;
    }

    static QString logText()
    {
        // Gives queued work 50 ms to reach the logger, then flushes, so that the file holds recent
        // lines when it is read. A file that cannot be opened counts as empty text.
        qvtest::spin(50);
        Logger::flush();
        QFile file(Log::shared().logFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }
    static bool logContains(const QString &text)
    {
        // Reads the log again until the text appears or 5 seconds pass. The whole file is
        // searched, including lines written before this call.
        return qvtest::waitUntil([&] { return logText().contains(text); }, 5000);
    }

    qvstandin::StandinServer server;
    std::shared_ptr<FakeMainList> mainList;
    std::shared_ptr<FakeStatusItem> statusItem;
    std::shared_ptr<FakeSocket> socket;
    // Left null by SetUp(); a test that needs a manager makes it, usually after adjusting what
    // components() returns.
    std::shared_ptr<QVUIManager> manager;
    std::mutex openedMutex;
    // Written by the opener under openedMutex; openedUrls() returns a copy taken under the same
    // lock.
    QStringList opened;
};

} // namespace apptest
