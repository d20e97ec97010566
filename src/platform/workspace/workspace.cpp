/*
 * Passes addresses and files to the desktop, unless a replacement function has been set for the
 * action. Each action first turns away empty or invalid input, then copies its replacement out of
 * one shared record while holding that record's mutex. Without a replacement it goes on to Qt's
 * desktop services, a blocking D-Bus call or the xdg-mime program. The setters write the same
 * record under the same lock, so a change counts from the next action that reads it.
 */
#include "platform/workspace/workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <mutex>

namespace qv {

namespace {

struct Hooks
{
    std::mutex mutex;
    Workspace::Opener opener;
    Workspace::Revealer revealer;
    Workspace::SchemeLookup lookup;
};

Hooks &hooks()
{
    // Built on the first call, which C++ makes thread-safe, so a setter may run before anything
    // else here.
    static Hooks h;
    return h;
}

bool desktopSchemeHandlerExists(const QString &scheme)
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return false;
    QProcess process;
    process.start(xdgMime,
                  {QStringLiteral("query"), QStringLiteral("default"),
                   QStringLiteral("x-scheme-handler/") + scheme});
    // Also false when the program could not start. A hung one is killed and given another second
    // to end, so the caller may wait about four seconds.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitCode() == 0 && !process.readAllStandardOutput().trimmed().isEmpty();
}

bool desktopReveal(const QString &path)
{
    const QUrl fileUrl = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{fileUrl.toString()} << QString();
    // Blocks for up to three seconds; an error or a timeout arrives as another message type and
    // leads to the folder instead.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    // No file manager on the bus: open the folder that holds the file (a folder never runs).
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

bool Workspace::openUrl(const QUrl &url)
{
    if (!url.isValid() || url.isEmpty())
        return false;
    Opener opener;
    {
        std::lock_guard lock(hooks().mutex);
        opener = hooks().opener;
    }
    // Called on the copy, after the lock is released: a replacement that itself calls a setter
    // would otherwise deadlock on the mutex.
    if (opener)
        return opener(url);
    return QDesktopServices::openUrl(url);
}

bool Workspace::revealFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    Revealer revealer;
    {
        std::lock_guard lock(hooks().mutex);
        revealer = hooks().revealer;
    }
    if (revealer)
        return revealer(path);
    return desktopReveal(path);
}

bool Workspace::canOpen(const QUrl &url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    // Answered before the replacement is read, so a lookup set by a test is not asked about these
    // three schemes.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")
        || scheme == QLatin1String("file"))
        return true;
    SchemeLookup lookup;
    {
        std::lock_guard lock(hooks().mutex);
        lookup = hooks().lookup;
    }
    if (lookup)
        return lookup(scheme);
    return desktopSchemeHandlerExists(scheme);
}

void Workspace::setOpener(Opener opener)
{
    std::lock_guard lock(hooks().mutex);
    hooks().opener = std::move(opener);
}

void Workspace::setRevealer(Revealer revealer)
{
    std::lock_guard lock(hooks().mutex);
    hooks().revealer = std::move(revealer);
}

void Workspace::setSchemeLookup(SchemeLookup lookup)
{
    std::lock_guard lock(hooks().mutex);
    hooks().lookup = std::move(lookup);
}

} // namespace qv
