/*
 * Turns messages and fatal signals into events and posts each one as an envelope over HTTP. start
 * parses the DSN, stores the configuration in one shared state, installs the signal handlers if a
 * pending folder is given, and registers itself as the sink of CrashReporter. capture copies the
 * configuration under the lock and leaves the sending to a global queue, counting the event as in
 * flight until its reply handler runs; flush polls that count. A fatal signal only leaves a marker
 * file, which a later process turns into an event by calling start and then
 * sendPendingCrashReports.
 */
#include "platform/crash/crashreporting.h"

#include "platform/crash/crashreporter.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/http/httpsession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

namespace qv {

namespace {

// The mutex guards every field but inFlight, which is atomic so that the reply handler and flush
// need no lock.
struct State
{
    std::mutex mutex;
    bool started = false;
    CrashReportingOptions options;
    CrashDsn dsn;
    CrashScope scope;
    // Raised in capture and lowered in the reply handler. stop does not reset it, because events
    // still on their way will each subtract one.
    std::atomic<int> inFlight{0};
};

State &state()
{
    static State s;
    return s;
}

// The marker path of this process, built before any signal can arrive.
char g_markerPath[4096] = {0};
const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Loops because write may take only part of the text. On an error it gives up: it runs inside the
// signal handler, which has nowhere to report one.
void writeAll(int fd, const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= size_t(written);
    }
}

// The interrupted thread may hold the heap's or a library's lock, so this works with stack buffers
// and plain system calls, without Qt or allocation.
extern "C" void qvFatalSignalHandler(int signalNumber)
{
    const int fd = ::open(g_markerPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        char line[32] = "signal=";
        size_t n = std::strlen(line);
        char digits[12];
        int count = 0;
        int value = signalNumber;
        // Digits come out lowest first and are copied back in reverse: 12 is stored as '2', '1'
        // and written as "12". The longest line is 7 + 11 + 1 = 19 bytes, within the 32.
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0 && count < 11);
        while (count > 0)
            line[n++] = digits[--count];
        line[n++] = '\n';
        writeAll(fd, line, n);
        ::close(fd);
    }
    // Let the signal end the process as it would have.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

void installSignalHandler(const QString &folder)
{
    QDir().mkpath(folder);
    const QByteArray path
        = QFile::encodeName(folder + QStringLiteral("/crash-%1.marker").arg(::getpid()));
    // The path needs room for its terminating zero, so 4095 bytes is the most that fits; with a
    // longer one no handler is installed. It is copied before the handlers go in, since they read
    // it.
    if (path.size() >= int(sizeof(g_markerPath)))
        return;
    std::memcpy(g_markerPath, path.constData(), size_t(path.size()) + 1);
    for (int sig : kFatalSignals) {
        struct sigaction action = {};
        action.sa_handler = qvFatalSignalHandler;
        sigemptyset(&action.sa_mask);
        // The default action is back as soon as the handler is entered, so a second fault cannot
        // re-enter it. The signal stays blocked meanwhile, so the raise at the handler's end takes
        // effect when it returns.
        action.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &action, nullptr);
    }
}

QString signalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGILL:
        return QStringLiteral("SIGILL");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    default:
        return QStringLiteral("signal %1").arg(sig);
    }
}

} // namespace

QString CrashEvent::levelName(Level level)
{
    switch (level) {
    case Level::Debug:
        return QStringLiteral("debug");
    case Level::Info:
        return QStringLiteral("info");
    case Level::Warning:
        return QStringLiteral("warning");
    case Level::Error:
        return QStringLiteral("error");
    case Level::Fatal:
        return QStringLiteral("fatal");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("error");
}

std::optional<CrashDsn> CrashDsn::parse(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    CrashDsn dsn;
    dsn.scheme = scheme;
    dsn.host = url.host();
    dsn.port = url.port();
    dsn.publicKey = url.userName();
    QString path = url.path();
    // Trailing slashes go first, or the last section would be empty: "/42/" becomes "/42" and
    // gives the project "42".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    dsn.projectId = path.section(QLatin1Char('/'), -1);
    bool numeric = false;
    // The conversion is only a test, which an empty text fails too; the project stays a string and
    // goes into the URL as written.
    dsn.projectId.toLongLong(&numeric);
    if (dsn.host.isEmpty() || dsn.publicKey.isEmpty() || !numeric)
        return std::nullopt;
    return dsn;
}

QString CrashDsn::envelopeUrl() const
{
    QString origin = scheme + QStringLiteral("://") + host;
    // QUrl gives -1 when the text names no port, and the URL then names none either.
    if (port > 0)
        origin += QLatin1Char(':') + QString::number(port);
    return origin + QStringLiteral("/api/") + projectId + QStringLiteral("/envelope/");
}

bool CrashReporting::start(const CrashReportingOptions &options)
{
    const auto dsn = CrashDsn::parse(options.dsn);
    if (!dsn)
        return false;
    {
        // Nothing is touched until the DSN has parsed, so a failed start leaves an earlier
        // configuration in force. The scope is not reset: a user set before start is kept.
        std::lock_guard lock(state().mutex);
        state().options = options;
        state().dsn = *dsn;
        state().started = true;
    }
    if (!options.pendingFolder.isEmpty())
        installSignalHandler(options.pendingFolder);
    // Messages captured through the small seam (the token store's failure reports) become
    // error events.
    CrashReporter::start([](const QString &message) {
        CrashEvent event;
        event.level = CrashEvent::Level::Error;
        event.message = message;
        capture(event);
    });
    return true;
}

bool CrashReporting::isStarted()
{
    std::lock_guard lock(state().mutex);
    return state().started;
}

void CrashReporting::stop()
{
    // The sink goes first, so that no new message enters while the state is cleared; one already
    // past it finds started false in capture. The user and distribution are forgotten as well, but
    // the signal handlers stay installed.
    CrashReporter::stop();
    std::lock_guard lock(state().mutex);
    state().started = false;
    state().options = {};
    state().dsn = {};
    state().scope = {};
}

void CrashReporting::setUser(const QString &email)
{
    std::lock_guard lock(state().mutex);
    state().scope.userEmail = email;
}

void CrashReporting::setDistribution(const QString &distribution)
{
    std::lock_guard lock(state().mutex);
    state().scope.distribution = distribution;
}

CrashScope CrashReporting::scope()
{
    std::lock_guard lock(state().mutex);
    return state().scope;
}

bool CrashReporting::shouldReportFailedRequest(int status)
{
    std::lock_guard lock(state().mutex);
    // Both bounds are inclusive: with the defaults 400 and 599, a 404 is reported and a 302 is
    // not.
    return state().started && status >= state().options.failedRequestStatusMin
        && status <= state().options.failedRequestStatusMax;
}

QByteArray CrashReporting::envelope(const CrashEvent &event, const CrashScope &scope,
                                    const CrashReportingOptions &options)
{
    QJsonObject payload{
        {QStringLiteral("event_id"), event.eventId},
        {QStringLiteral("timestamp"), event.timestamp.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("level"), CrashEvent::levelName(event.level)},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("environment"), options.environment},
        {QStringLiteral("message"), QJsonObject{{QStringLiteral("formatted"), event.message}}},
        {QStringLiteral("extra"), QJsonObject::fromVariantMap(event.extra)},
    };
    if (!options.release.isEmpty())
        payload.insert(QStringLiteral("release"), options.release);
    if (!scope.distribution.isEmpty())
        payload.insert(QStringLiteral("dist"), scope.distribution);
    if (!scope.userEmail.isEmpty())
        payload.insert(QStringLiteral("user"),
                       QJsonObject{{QStringLiteral("email"), scope.userEmail}});
    if (event.unhandledException)
        payload.insert(QStringLiteral("exception"),
                       QJsonObject{{QStringLiteral("values"),
                                    QJsonArray{QJsonObject{
                                        {QStringLiteral("value"), event.message},
                                        {QStringLiteral("mechanism"),
                                         QJsonObject{{QStringLiteral("handled"), false}}}}}}});
    // Built before its item header, which states its length in bytes, not characters. Compact JSON
    // contains no line break, so each header stays on one line.
    const QByteArray body = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    QByteArray out
        = QJsonDocument(QJsonObject{
                            {QStringLiteral("event_id"), event.eventId},
                            {QStringLiteral("dsn"), options.dsn},
                            {QStringLiteral("sent_at"),
                             QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                        })
              .toJson(QJsonDocument::Compact);
    out += '\n';
    out += QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("event")},
                                     {QStringLiteral("length"), body.size()}})
               .toJson(QJsonDocument::Compact);
    out += '\n' + body + '\n';
    // Attachment data goes in raw and may contain line breaks, since the length in its header
    // marks where it ends.
    for (const CrashAttachment &attachment : scope.attachments) {
        out += QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("attachment")},
                                         {QStringLiteral("length"), attachment.data.size()},
                                         {QStringLiteral("filename"), attachment.filename}})
                   .toJson(QJsonDocument::Compact);
        out += '\n' + attachment.data + '\n';
    }
    return out;
}

void CrashReporting::capture(CrashEvent event)
{
    CrashReportingOptions options;
    CrashDsn dsn;
    CrashScope scope;
    {
        // The check, the copies and the count share one lock. The count rises before capture
        // returns, so a flush right after it already waits for this event.
        std::lock_guard lock(state().mutex);
        if (!state().started)
            return;
        options = state().options;
        dsn = state().dsn;
        scope = state().scope;
        state().inFlight.fetch_add(1);
    }
    if (event.eventId.isEmpty())
        event.eventId = QUuid::createUuid().toString(QUuid::Id128);
    // Set here rather than in the queued task, so the time is that of the capture; a time already
    // given, as for markers, is kept.
    if (!event.timestamp.isValid())
        event.timestamp = QDateTime::currentDateTimeUtc();
    // The task works on its own copies, so a stop in the meantime does not empty the configuration
    // under it.
    DispatchQueue::global(QualityOfService::Utility)
        .async([event = std::move(event), options, dsn, scope]() mutable {
            // Called without the lock, so the hook may use this class. It changes this event's
            // copy of the scope, and attachments added here do not reach later events.
            if (options.beforeSend)
                options.beforeSend(event, scope);
            http::HttpRequest request;
            request.url = dsn.envelopeUrl();
            request.method = "POST";
            request.headers.append(
                {QByteArray("Content-Type"), QByteArray("application/octet-stream")});
            request.body = envelope(event, scope, options);
            request.timeoutMs = 30000;
            // The handler ignores the reply, so a refused or failed request lowers the count as a
            // delivered one does.
            http::HttpSession::shared().start(
                request,
                {http::HttpHandler{
                    http::queueRef(DispatchQueue::global()),
                    [](const http::HttpReply &) { state().inFlight.fetch_sub(1); }}});
        });
}

int CrashReporting::sendPendingCrashReports()
{
    QString folder;
    {
        std::lock_guard lock(state().mutex);
        if (!state().started)
            return 0;
        folder = state().options.pendingFolder;
    }
    if (folder.isEmpty())
        return 0;
    const QString ownMarker = QFile::decodeName(g_markerPath);
    QDir dir(folder);
    int found = 0;
    for (const QString &name :
         dir.entryList({QStringLiteral("crash-*.marker")}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        if (path == ownMarker)
            continue;
        QFile file(path);
        // Stays 0 if the marker cannot be read or parsed, and the event is still sent. "signal=11"
        // loses its first 7 characters and gives 11, which is SIGSEGV on Linux.
        int sig = 0;
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray line = file.readAll().trimmed();
            if (line.startsWith("signal="))
                sig = line.mid(7).toInt();
            file.close();
        }
        CrashEvent event;
        event.level = CrashEvent::Level::Fatal;
        event.message = QStringLiteral("Fatal signal %1").arg(signalName(sig));
        event.unhandledException = true;
        // The handler wrote the marker as the process died, so its modification time dates the
        // crash. It has to be read before the file is removed.
        event.timestamp = QFileInfo(path).lastModified().toUTC();
        capture(event);
        QFile::remove(path);
        ++found;
    }
    return found;
}

// With nothing in flight this returns true at once, even for a timeout of 0. Otherwise it looks
// every 5 ms, and false means events were still out at the deadline.
bool CrashReporting::flush(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (state().inFlight.load() > 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace qv
