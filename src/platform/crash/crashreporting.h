#pragma once

// The crash-reporting client: events (messages, recording errors, fatal signals) are queued and
// sent to the crash-reporting endpoint named by a DSN ("<scheme>://<public key>@<host>[:port]/
// <project>"). The DSN is configuration, handed in by the caller from the settings; it is never
// written to a log or to standard output. Without a usable DSN the client does not start:
// nothing is sent, nothing is stored and every call is a no-op that cannot fail.
//
// Wire form: one POST per event to "<scheme>://<host>[:port]/api/<project>/envelope/" with an
// envelope body: a header line {"event_id", "dsn", "sent_at"}, the event item (JSON), and one
// item per attachment.
//
// Fatal signals: once started, a handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT writes a
// small marker file into the pending folder (async-signal-safe writes only) and lets the signal
// end the process as usual; the next start sends each marker as a fatal event and removes it.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace qv {

struct CrashAttachment
{
    QString filename;
    QByteArray data;
};

struct CrashEvent
{
    enum class Level { Debug, Info, Warning, Error, Fatal };

    QString eventId; // 32 hex digits; made when empty
    QDateTime timestamp; // now when invalid
    Level level = Level::Error;
    QString message;
    QVariantMap extra;
    // The event carries an exception that nobody handled (its mechanism's "handled" is false).
    bool unhandledException = false;

    bool isFatal() const { return level == Level::Fatal; }
    static QString levelName(Level level);
};

// What travels with every event: the user, the distribution and the attachments.
struct CrashScope
{
    QString userEmail;
    QString distribution;
    QList<CrashAttachment> attachments;

    void clearAttachments() { attachments.clear(); }
    void addAttachment(const CrashAttachment &attachment) { attachments.append(attachment); }
};

struct CrashDsn
{
    QString scheme;
    QString host;
    int port = -1;
    QString publicKey;
    QString projectId;

    // "<scheme>://<host>[:port]/api/<project>/envelope/"
    QString envelopeUrl() const;
    // None unless the text has a scheme of http or https, a key, a host and a project number.
    static std::optional<CrashDsn> parse(const QString &text);
};

struct CrashReportingOptions
{
    QString dsn; // a secret: never logged
    QString environment = QStringLiteral("production");
    QString release;
    bool debug = false;
    double tracesSampleRate = 0.1;
    int failedRequestStatusMin = 400;
    int failedRequestStatusMax = 599;
    // Runs for every event before it leaves, on the sending thread; may change the scope's
    // attachments. The event itself is sent as it comes out.
    std::function<void(CrashEvent &event, CrashScope &scope)> beforeSend;
    // Where fatal-signal markers wait for the next start; empty: no signal handler.
    QString pendingFolder;
};

class CrashReporting
{
public:
    CrashReporting() = delete;

    // Starts the client. Returns false, and stays stopped, without a usable DSN.
    static bool start(const CrashReportingOptions &options);
    static bool isStarted();
    // Forgets the configuration and drops queued work (tests, quitting).
    static void stop();

    static void setUser(const QString &email);
    static void setDistribution(const QString &distribution);
    static CrashScope scope();

    // Queues the event for sending; does nothing while stopped.
    static void capture(CrashEvent event);
    // Whether a failed HTTP request with this status is reported.
    static bool shouldReportFailedRequest(int status);
    // Sends the markers left by fatal signals of earlier runs, then removes them. Returns how
    // many were found.
    static int sendPendingCrashReports();
    // Waits until every event sent so far has been answered or failed (tests, quitting).
    static bool flush(int timeoutMs = 5000);

    // The envelope body of one event.
    static QByteArray envelope(const CrashEvent &event, const CrashScope &scope,
                               const CrashReportingOptions &options);
};

} // namespace qv
