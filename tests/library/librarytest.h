/*
 * Starts the server first, because the site address, the token and the item service all depend on
 * it, then hooks recorders into the program's outlets. Bus, socket and bottom-bar recorders guard
 * their lists with a mutex, and tests read those lists through accessors that return copies.
 * TearDown takes the hooks off before the item service and the server go, so that no callback
 * reaches a fixture that is gone.
 */
#pragma once

// A fixture for the library's tests against the stand-in: the program pointed at the stand-in,
// a signed-in token, caching on, and probes for bus notices, socket notices, opened pages,
// bottom-bar messages and the clipboard.

#include "core/datahelper.h"
#include "core/messagebus.h"
#include "library/libraryservices.h"
#include "librarystandin.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/userdefaults.h"
#include "standinserver.h"
#include "testsupport.h"

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace librarytest {

// Given to the server as a token it accepts and to the program as the one it sends; the two must
// match.
inline constexpr char kToken[] = "standin-token-lib";

// Collects the bus messages of some names.
class BusCollector : public QVMessageListener
{
public:
    explicit BusCollector(const QStringList &names) { setListenTo(names); }
    // Locked because a message may arrive on another thread while the test reads the list.
    void receiveMessage(const QVMessagePtr &message) override
    {
        std::lock_guard lock(mutex);
        messages.append(message);
    }
    // Copies the matching messages in order of arrival and leaves the list as it is, so a second
    // call returns them again along with newer ones.
    QList<QVMessagePtr> take(const QString &name)
    {
        std::lock_guard lock(mutex);
        QList<QVMessagePtr> out;
        for (const auto &m : messages) {
            if (m->name() == name)
                out.append(m);
        }
        return out;
    }
    int count(const QString &name) { return int(take(name).size()); }
    std::mutex mutex;
    QList<QVMessagePtr> messages;
};

// Has to be a QObject with a slot, because QDesktopServices calls its handler by method name.
// Renaming open means changing the text in SetUp too.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

class LibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start());
        library = std::make_unique<qvstandin::LibraryStandin>(server);
        // The origin is read from the running server, so this must follow start.
        qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
        server.addToken(QString::fromLatin1(kToken));
        DataHelper::setAccessToken(QString::fromLatin1(kToken));
        qv::UserDefaults::standard().setBool(QStringLiteral("cache.uploads"), true);
        bus = std::make_shared<BusCollector>(busNames());
        QVMessageManager::sharedManager().addMessageListener(bus);
        // The sender captures this fixture, which is why TearDown replaces it with an empty one.
        Library::setSocketSender([this](const QString &event, const QVariantList &data) {
            std::lock_guard lock(socketMutex);
            socketEvents.append({event, data});
        });
        barToken = qv::NotificationCenter::defaultCenter().addObserver(
            Library::bottombarNotificationName(), [this](const qv::Notification &n) {
                const auto m = n.object.value<BottombarMessage>();
                std::lock_guard lock(barMutex);
                // The suffix keeps showing and hiding apart in one list of texts: a shown message
                // ends in + and a hidden one in -.
                bar.append(m.text + (m.isVisible ? QStringLiteral(" +") : QStringLiteral(" -")));
            });
        // Both schemes go to the catcher, so a test never starts a real browser.
        for (const char *scheme : {"http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &opened, "open");
    }

    void TearDown() override
    {
        for (const char *scheme : {"http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        qv::NotificationCenter::defaultCenter().removeObserver(barToken);
        Library::setSocketSender({});
        QVMessageManager::sharedManager().removeMessageListener(bus, busNames());
        DataHelper::setAccessToken(std::nullopt);
        // The item service was built on the server, so it goes before the server stops.
        library.reset();
        server.stop();
    }

    // Used for both adding and removing the listener, so the two lists of names cannot drift
    // apart.
    static QStringList busNames()
    {
        return {QStringLiteral("MSG_SHOW_NOTIFICATION"), QStringLiteral("MSG_SHOW_WINDOW"),
                QStringLiteral("MSG_EDIT_NOTE"), QStringLiteral("MSG_ANNOTATE_IMAGE")};
    }

    QStringList barMessages()
    {
        std::lock_guard lock(barMutex);
        return bar;
    }

    QList<QPair<QString, QVariantList>> socket()
    {
        std::lock_guard lock(socketMutex);
        return socketEvents;
    }

    // Gives an empty map while no notice has come, so a test can wait for isEmpty to turn false.
    QVariantMap lastNotice()
    {
        const auto list = bus->take(QStringLiteral("MSG_SHOW_NOTIFICATION"));
        return list.isEmpty() ? QVariantMap() : list.last()->data().toMap();
    }

    // Declared before the item service, so it is destroyed after it.
    qvstandin::StandinServer server;
    std::unique_ptr<qvstandin::LibraryStandin> library;
    std::shared_ptr<BusCollector> bus;
    UrlCatcher opened;
    qv::NotificationCenter::Token barToken = 0;
    std::mutex barMutex;
    QStringList bar;
    std::mutex socketMutex;
    QList<QPair<QString, QVariantList>> socketEvents;
};

} // namespace librarytest
