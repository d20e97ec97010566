#pragma once

// TrackEvent keeps a few descriptive properties of the user and the machine and reports a failed
// screen recording to crash reporting as the message event "Recording Error" carrying them.
// `track` is the usage-event entry and sends nothing.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace qv {
class DispatchQueue;
}

class TrackEvent
{
public:
    // The one reportable event: a recording failed. Its description travels with the call but
    // does not reach the report.
    struct RecordingErrorEvent
    {
        QString failureDescription;
        static QString name() { return QStringLiteral("Recording Error"); }
        std::map<QString, QString> properties() const
        {
            return {{QStringLiteral("Reason"), QStringLiteral("Recording Failed")}};
        }
    };

    static TrackEvent &shared();
    TrackEvent();
    ~TrackEvent();

    void captureCrashReportEvent(const RecordingErrorEvent &event,
                                 const std::optional<std::map<QString, QString>> &extra
                                 = std::nullopt);
    // Usage events: nothing leaves the program.
    void track(int event, const QVariantMap &properties = {});

    std::map<QString, QString> eventProperties() const;

    // Reads the e-mail from the object of "userInfoUpdated": none when the object is not the
    // user-record holder, the empty text when it holds no record or no e-mail.
    using EmailReader = std::function<std::optional<QString>(const QVariant &object)>;
    static void setEmailReader(EmailReader reader);
    // The current user's e-mail at creation time (none without a record).
    static void setCurrentEmailProvider(std::function<std::optional<QString>()> provider);

    // Where the event goes (tests); by default the crash-reporting client.
    using Sink = std::function<void(const QString &message, const QVariantMap &extra)>;
    void setSinkForTesting(Sink sink);

private:
    std::shared_ptr<qv::DispatchQueue> m_queue;
    std::map<QString, QString> m_properties; // on m_queue only
    quint64 m_userInfoToken = 0;
    Sink m_sink;
};
