/*
 * Keeps a map of text properties and joins it with an event's own values when a failed recording
 * is reported. The constructor fills the map; from then on it is touched only on a serial queue,
 * and each user-info notification sets or removes the e-mail. Two file-level callbacks supply that
 * e-mail, under a mutex of their own because their static setters need no tracker. A report goes
 * to the sink if one is set, otherwise to crash reporting.
 */
#include "app/trackevent.h"

#include "core/datahelper.h"
#include "core/notificationnames.h"
#include "platform/crash/crashreporting.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"

#include <QGuiApplication>
#include <QScreen>

#include <mutex>

namespace {

std::mutex g_readersMutex;
TrackEvent::EmailReader g_emailReader;
std::function<std::optional<QString>()> g_currentEmail;

std::optional<QString> readEmail(const QVariant &object)
{
    // The reader is copied under the lock and called after its release, so it may itself call
    // setEmailReader without a deadlock.
    TrackEvent::EmailReader reader;
    {
        std::lock_guard lock(g_readersMutex);
        reader = g_emailReader;
    }
    if (reader)
        return reader(object);
    // With no reader set, a map lacking "email" still gives an empty text, which is stored; an
    // object of another type gives none, which removes the property.
    if (object.metaType().id() == QMetaType::QVariantMap)
        return object.toMap().value(QStringLiteral("email")).toString();
    return std::nullopt;
}

} // namespace

TrackEvent &TrackEvent::shared()
{
    static TrackEvent tracker;
    return tracker;
}

TrackEvent::TrackEvent()
    : m_queue(qv::DispatchQueue::serial(QStringLiteral("com.quorvella.TrackEvent")))
{
    m_properties = {{QStringLiteral("macOS"), DataHelper::osVersion()},
                    {QStringLiteral("Version"), DataHelper::appVersion()}};
    std::optional<QString> email;
    {
        // Asked once, here: a provider set after the first shared() call does not change that
        // tracker. It runs with the mutex held, so it must not call either setter.
        std::lock_guard lock(g_readersMutex);
        if (g_currentEmail)
            email = g_currentEmail();
    }
    QString resolution;
    // Screens belong to the GUI thread, so a tracker made on another thread, or before the
    // application object, has no "Resolution".
    if (QGuiApplication::instance() && qv::DispatchQueue::isMainThread()) {
        if (QScreen *screen = QGuiApplication::primaryScreen())
            resolution = QStringLiteral("%1x%2")
                             .arg(screen->geometry().width())
                             .arg(screen->geometry().height());
    }
    m_queue->sync([&] {
        m_properties[QStringLiteral("type")] = QStringLiteral("QVTrackEvent");
        if (email && !email->isEmpty())
            m_properties[QStringLiteral("Email")] = *email;
        if (!resolution.isEmpty())
            m_properties[QStringLiteral("Resolution")] = resolution;
        m_properties[QStringLiteral("Distribution")] = QStringLiteral("Enterprise");
    });
    m_userInfoToken = qv::NotificationCenter::defaultCenter().addObserver(
        QVNotificationName::userInfoUpdated(), [this](const qv::Notification &notification) {
            const auto email = readEmail(notification.object);
            m_queue->sync([&] {
                if (email)
                    m_properties[QStringLiteral("Email")] = *email;
                else
                    m_properties.erase(QStringLiteral("Email"));
            });
        });
}

TrackEvent::~TrackEvent()
{
    // The observer captured this, so it must not outlive the tracker.
    qv::NotificationCenter::defaultCenter().removeObserver(m_userInfoToken);
}

void TrackEvent::setEmailReader(EmailReader reader)
{
    std::lock_guard lock(g_readersMutex);
    g_emailReader = std::move(reader);
}

void TrackEvent::setCurrentEmailProvider(std::function<std::optional<QString>()> provider)
{
    std::lock_guard lock(g_readersMutex);
    g_currentEmail = std::move(provider);
}

void TrackEvent::setSinkForTesting(Sink sink)
{
    m_queue->sync([&] { m_sink = std::move(sink); });
}

std::map<QString, QString> TrackEvent::eventProperties() const
{
    std::map<QString, QString> copy;
    m_queue->sync([&] { copy = m_properties; });
    return copy;
}

void TrackEvent::captureCrashReportEvent(const RecordingErrorEvent &event,
                                         const std::optional<std::map<QString, QString>> &extra)
{
    std::map<QString, QString> merged;
    Sink sink;
    // Map and sink are taken in one step on the queue; merging and sending happen off it.
    m_queue->sync([&] {
        merged = m_properties;
        sink = m_sink;
    });
    for (const auto &[key, value] : event.properties())
        merged[key] = value;
    // Later sources win: an extra "Reason" of "Disk full" replaces the event's "Recording Failed".
    if (extra) {
        for (const auto &[key, value] : *extra)
            merged[key] = value;
    }
    QVariantMap extraData;
    for (const auto &[key, value] : merged)
        extraData.insert(key, value);
    if (sink) {
        sink(RecordingErrorEvent::name(), extraData);
        return;
    }
    qv::CrashEvent crashEvent;
    crashEvent.level = qv::CrashEvent::Level::Error;
    crashEvent.message = RecordingErrorEvent::name();
    crashEvent.extra = extraData;
    qv::CrashReporting::capture(crashEvent);
}

void TrackEvent::track(int event, const QVariantMap &properties)
{
    Q_UNUSED(event);
    Q_UNUSED(properties);
}
