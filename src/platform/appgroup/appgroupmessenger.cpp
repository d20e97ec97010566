/*
 * Passes messages between processes through JSON files in a shared folder, with a D-Bus signal as
 * the wake-up. passMessage merges the new message into an unread one, writes the file under a lock
 * and then announces it. listenForMessages subscribes and queues a first delivery; that delivery
 * and each announcement for the group go through takeMessage, which reads and removes the file.
 * The signal carries the group but no content, so a missed one leaves the message waiting in its
 * file. Sender and receiver must use the same group, directory and identifier.
 */
#include "platform/appgroup/appgroupmessenger.h"

#include "platform/foundation/atomicfile.h"
#include "platform/foundation/paths.h"

#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv {

namespace {

// Holds the message folder's lock file while it lives: one side at a time reads or writes.
class MessageFolderLock
{
public:
    // Waits until the lock is free; failure shows in held(). The lock has a file of its own
    // because the message file is removed on each take, and a lock on a removed file would not
    // stop a side that opens a new one. O_CLOEXEC keeps a program started meanwhile from
    // inheriting the descriptor and with it the lock.
    explicit MessageFolderLock(const QString &lockPath)
    {
        m_fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
        if (m_fd < 0)
            return;
        // A signal can interrupt the wait, which is then started again; any other error gives up.
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(m_fd);
                m_fd = -1;
                return;
            }
        }
    }
    ~MessageFolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // closing releases the lock
    }
    // A copy would close the same descriptor a second time.
    MessageFolderLock(const MessageFolderLock &) = delete;
    MessageFolderLock &operator=(const MessageFolderLock &) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A missing file, broken JSON and JSON that is not an object, such as an array, all give no
// message.
std::optional<QVariantMap> readMessageFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object().toVariantMap();
}

// The later message's values win, except that lists under one key are joined, the earlier
// entries first.
QVariantMap mergedMessage(const QVariantMap &earlier, const QVariantMap &later)
{
    // For example, {"a": 1, "items": [1, 2]} followed by {"a": 5, "items": [3]} gives {"a": 5,
    // "items": [1, 2, 3]}.
    QVariantMap merged = earlier;
    for (auto it = later.cbegin(); it != later.cend(); ++it) {
        const QVariant before = merged.value(it.key());
        // The earlier side was read from JSON, whose arrays arrive as QVariantList. The later side
        // comes from the caller and may be another list type such as QStringList, hence the looser
        // test. A key missing before gives an invalid value, which is not a list, so the new value
        // is simply inserted.
        if (before.metaType().id() == QMetaType::QVariantList
            && it.value().canConvert<QVariantList>()) {
            merged.insert(it.key(), before.toList() + it.value().toList());
        } else {
            merged.insert(it.key(), it.value());
        }
    }
    return merged;
}

} // namespace

QString AppGroupMessenger::announcementPath()
{
    return QStringLiteral("/com/quorvella/Quorvella/AppGroup");
}

QString AppGroupMessenger::announcementInterface()
{
    return QStringLiteral("com.quorvella.Quorvella.AppGroup");
}

// Touches no disk: the folders are made by passMessage, and takeMessage finds no file until then.
AppGroupMessenger::AppGroupMessenger(const QString &groupIdentifier, const QString &directory,
                                     QObject *parent)
    : QObject(parent)
    , m_group(groupIdentifier)
    , m_directory(directory)
{ }

AppGroupMessenger::~AppGroupMessenger()
{
    // The arguments must match those of the connect call in listenForMessages, or the subscription
    // stays.
    if (m_listenedBus)
        m_listenedBus->disconnect(QString(), announcementPath(), announcementInterface(),
                                  m_listenedIdentifier, this, SLOT(announcementArrived(QString)));
}

QString AppGroupMessenger::containerPath() const
{
    return QDir(Paths::applicationSupportRoot()).filePath(m_group);
}

QString AppGroupMessenger::messageDirectory() const
{
    return m_directory.isEmpty() ? containerPath() : QDir(containerPath()).filePath(m_directory);
}

// The mode is set on every call, so a folder that already existed with wider rights is narrowed to
// its owner as well.
bool AppGroupMessenger::makeContainer(QString *error) const
{
    const QString container = containerPath();
    if (!Paths::makePrivatePath(container)) {
        if (error)
            *error = QStringLiteral("cannot create the folder ") + container;
        return false;
    }
    // The shared items of this user are nobody else's business.
    ::chmod(QFile::encodeName(container).constData(), S_IRWXU);
    return true;
}

// True means the message is stored, not that anyone was told: the outcome of the announcement is
// not reported. With a connected bus the call can block for up to five seconds.
bool AppGroupMessenger::passMessage(const QVariantMap &message, const QString &identifier,
                                    const QDBusConnection &bus, QString *error)
{
    if (!makeContainer(error))
        return false;
    const QDir folder(messageDirectory());
    if (!Paths::makePrivatePath(folder.path())) {
        if (error)
            *error = QStringLiteral("cannot create the folder ") + folder.path();
        return false;
    }
    {
        // The block ends the lock before the signal is sent, as the receiver it wakes needs the
        // same lock.
        MessageFolderLock lock(folder.filePath(identifier + QStringLiteral(".lock")));
        if (!lock.held()) {
            if (error)
                *error = QStringLiteral("cannot lock the message folder: ")
                    + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        const QString path = folder.filePath(identifier + QStringLiteral(".archive"));
        QVariantMap stored = message;
        // A file still here was not taken yet, so its content is kept and joined. An unreadable
        // one counts as none and is overwritten.
        if (const auto unread = readMessageFile(path))
            stored = mergedMessage(*unread, message);
        const QByteArray bytes
            = QJsonDocument(QJsonObject::fromVariantMap(stored)).toJson(QJsonDocument::Compact);
        if (!writeFileAtomically(path, bytes, error))
            return false;
    }
    // Not announced (no bus): the message waits in its file for the receiver's next start.
    if (bus.isConnected()) {
        // The identifier is the signal's member name as well as part of the file names. D-Bus
        // allows letters, digits and underscores there, with no digit first, so "shared-items"
        // would not do.
        QDBusMessage signal
            = QDBusMessage::createSignal(announcementPath(), announcementInterface(), identifier);
        signal << m_group;
        bus.send(signal);
        // A round trip to the bus daemon: the signal has left before the caller can end.
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("GetId")),
                 QDBus::Block, 5000);
    }
    return true;
}

std::optional<QVariantMap> AppGroupMessenger::takeMessage(const QString &identifier)
{
    const QDir folder(messageDirectory());
    const QString path = folder.filePath(identifier + QStringLiteral(".archive"));
    // Looked up before locking, so that an empty or absent folder gets no lock file. If another
    // receiver takes the message in between, the read below finds nothing.
    if (!QFile::exists(path))
        return std::nullopt;
    MessageFolderLock lock(folder.filePath(identifier + QStringLiteral(".lock")));
    // The message stays in its file for a later attempt.
    if (!lock.held())
        return std::nullopt;
    // Reading and removing happen under one lock; otherwise a message merged in between would be
    // deleted unread.
    auto message = readMessageFile(path);
    // Read or unreadable, it is gone: a damaged file would otherwise swallow every later one.
    QFile::remove(path);
    return message;
}

// The stored message is delivered from the event loop, not within this call. Without a connected
// bus that is the one delivery this call sets up.
void AppGroupMessenger::listenForMessages(const QString &identifier, const QDBusConnection &bus,
                                          std::function<void(const QVariantMap &)> listener)
{
    // Set before connecting, because an announcement makes use of both.
    m_listenedIdentifier = identifier;
    m_listener = std::move(listener);
    if (bus.isConnected()) {
        m_listenedBus = bus;
        m_listenedBus->connect(QString(), announcementPath(), announcementInterface(), identifier,
                               this, SLOT(announcementArrived(QString)));
    }
    // Listening first, then the stored message: one stored in between is announced and taken.
    QMetaObject::invokeMethod(this, &AppGroupMessenger::deliverStored, Qt::QueuedConnection);
}

// Connected by its text signature, so a new name or parameter type must also be changed in the
// SLOT() strings. Other groups may use the same identifier, hence the comparison.
void AppGroupMessenger::announcementArrived(const QString &group)
{
    if (group == m_group)
        deliverStored();
}

// The file is already gone when the listener runs, so a message is handed over once. If two are
// passed before the first is taken, the first announcement delivers them merged and the second
// finds no file.
void AppGroupMessenger::deliverStored()
{
    if (!m_listener)
        return;
    if (const auto message = takeMessage(m_listenedIdentifier))
        m_listener(*message);
}

} // namespace qv
