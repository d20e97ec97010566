/*
 * Switches notifications off through the desktop's banner setting or an inhibition, and undoes
 * that later. The public calls only queue work; the do...() methods run on the serial queue and
 * share m_change, which needs no lock because it is touched only there. A set m_change means that
 * a change of ours is in force. For the banner setting, a state file is written before the change
 * and removed after the undoing, so doRestoreAfterCrash() can finish what an earlier run left.
 */
#include "recording/aids/donotdisturb.h"

#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/atomicfile.h"
#include "platform/foundation/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using qv::DoNotDisturb;

namespace {

void logDnd(const QString &text)
{
    Logger::log(QStringLiteral("DND: ") + text, LogType::Recording);
}

const QString kBackendKey = QStringLiteral("backend");
const QString kBannersKey = QStringLiteral("show-banners");

} // namespace

DNDHelper::Ports DNDHelper::Ports::system()
{
    Ports p;
    p.detect = &DoNotDisturb::detect;
    p.bannersShown = [](QString *error) { return DoNotDisturb::bannersShown(error); };
    p.setBannersShown
        = [](bool shown, QString *error) { return DoNotDisturb::setBannersShown(shown, error); };
    p.inhibit = [](const QString &reason, QString *error) {
        return DoNotDisturb::inhibit(reason, error);
    };
    p.uninhibit
        = [](quint32 cookie, QString *error) { return DoNotDisturb::uninhibit(cookie, error); };
    return p;
}

QString DNDHelper::defaultStateFile()
{
    return qv::Paths::configDirectory() + QStringLiteral("/donotdisturb.json");
}

DNDHelper &DNDHelper::shared()
{
    // Never destroyed: a switch-off queued while the program ends must not meet a gone helper.
    static auto *helper = new DNDHelper(defaultStateFile(), Ports::system());
    return *helper;
}

DNDHelper::DNDHelper(QString stateFile, Ports ports)
    : m_stateFile(std::move(stateFile))
    , m_ports(std::move(ports))
    , m_queue(qv::DispatchQueue::serial(QStringLiteral("com.quorvella.donotdisturb")))
{ }

// The queued blocks hold a bare pointer to this object, so they must finish before its members go.
// A change still in force is not undone here; that takes a disable() beforehand.
DNDHelper::~DNDHelper()
{
    waitUntilIdle();
}

void DNDHelper::enable()
{
    m_queue->async([this] { doEnable(); });
}

void DNDHelper::disable()
{
    m_queue->async([this] { doDisable(); });
}

void DNDHelper::restoreAfterCrash()
{
    m_queue->async([this] { doRestoreAfterCrash(); });
}

void DNDHelper::waitUntilIdle()
{
    // The empty block gets its turn only after the work queued before it, so its return means that
    // work is done.
    m_queue->sync([] {});
}

bool DNDHelper::isSilencing()
{
    bool silencing = false;
    // Reading on the queue keeps m_change free of races and takes in the effect of earlier
    // enable() and disable() calls.
    m_queue->sync([&] { silencing = m_change.has_value(); });
    return silencing;
}

void DNDHelper::doEnable()
{
    // Calls are not counted: one disable() ends any number of enable() calls. Going on here would
    // overwrite the first inhibition's cookie, and that inhibition could then not be ended.
    if (m_change)
        return;
    const DoNotDisturb::Backend backend
        = m_ports.detect ? m_ports.detect() : DoNotDisturb::Backend::unsupported;
    QString error;
    switch (backend) {
    case DoNotDisturb::Backend::unsupported:
        logDnd(QStringLiteral("unsupported on this desktop; notifications stay as they are"));
        return;
    case DoNotDisturb::Backend::gnomeSetting: {
        const auto shown = m_ports.bannersShown(&error);
        if (!shown) {
            logDnd(QStringLiteral("could not read the banner setting: ") + error);
            return;
        }
        // m_change stays empty, so disable() will not turn on banners that the user had switched
        // off.
        if (!*shown) {
            logDnd(QStringLiteral("banners are already off; nothing to change"));
            return;
        }
        // The old value is on disk before the setting changes, so a crash cannot lose it.
        if (!writeState())
            return;
        if (!m_ports.setBannersShown(false, &error)) {
            logDnd(QStringLiteral("could not turn banners off: ") + error);
            // The setting was not changed by us, so a file left behind would make the next start
            // turn banners on without cause.
            removeState();
            return;
        }
        m_change = Change{backend, 0};
        logDnd(QStringLiteral("on (banners off)"));
        return;
    }
    case DoNotDisturb::Backend::notificationInhibit: {
        const auto cookie = m_ports.inhibit(QStringLiteral("Recording the screen"), &error);
        if (!cookie) {
            logDnd(QStringLiteral("the notification service refused to hold notifications: ")
                   + error);
            return;
        }
        // The cookie is kept because doDisable() needs it to end this very inhibition.
        m_change = Change{backend, *cookie};
        logDnd(QStringLiteral("on (notifications inhibited)"));
        return;
    }
    }
}

void DNDHelper::doDisable()
{
    if (!m_change)
        return;
    const Change change = *m_change;
    // Cleared before the undoing, so even if that fails a later enable() can start afresh; a
    // second disable() does not try again.
    m_change.reset();
    QString error;
    if (change.backend == DoNotDisturb::Backend::gnomeSetting) {
        // The value can be a plain true: doEnable() records this backend only after it has read
        // the banners as shown.
        if (!m_ports.setBannersShown(true, &error)) {
            // The state file stays, so the next start tries again.
            logDnd(QStringLiteral("could not turn banners back on: ") + error);
            return;
        }
        // Removed only after the setting is back. If the program ends in between, the next start
        // merely sets the same value again.
        removeState();
        logDnd(QStringLiteral("off (banners restored)"));
    } else if (change.backend == DoNotDisturb::Backend::notificationInhibit) {
        if (!m_ports.uninhibit(change.cookie, &error))
            logDnd(QStringLiteral("could not end the inhibition: ") + error);
        else
            logDnd(QStringLiteral("off (inhibition ended)"));
    }
}

void DNDHelper::doRestoreAfterCrash()
{
    // While m_change is set, the file may belong to the current recording; restoring from it would
    // bring the banners back in the middle of it.
    if (m_change || !QFileInfo::exists(m_stateFile))
        return;
    QFile file(m_stateFile);
    if (!file.open(QIODevice::ReadOnly)) {
        logDnd(QStringLiteral("could not read ") + m_stateFile);
        return;
    }
    // Broken JSON gives an empty object, which fails the check below just like a file with missing
    // keys.
    const QJsonObject state = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    if (state.value(kBackendKey).toString()
            != DoNotDisturb::backendName(DoNotDisturb::Backend::gnomeSetting)
        || !state.value(kBannersKey).isBool()) {
        logDnd(QStringLiteral("ignoring an unreadable state file"));
        // A file that cannot be used is dropped, or it would be met again at every start.
        removeState();
        return;
    }
    QString error;
    // On failure the file stays, so a later call can try again.
    if (!m_ports.setBannersShown(state.value(kBannersKey).toBool(), &error)) {
        logDnd(QStringLiteral("could not restore the banner setting of an earlier run: ") + error);
        return;
    }
    removeState();
    logDnd(QStringLiteral("restored the banner setting left by an earlier run"));
}

bool DNDHelper::writeState()
{
    QDir().mkpath(QFileInfo(m_stateFile).absolutePath());
    // The banners' value is fixed at true because doEnable() gets here only when they were on.
    const QJsonObject state{
        {kBackendKey, DoNotDisturb::backendName(DoNotDisturb::Backend::gnomeSetting)},
        {kBannersKey, true}};
    QString error;
    if (!qv::writeFileAtomically(m_stateFile, QJsonDocument(state).toJson(), &error)) {
        logDnd(QStringLiteral("could not note the banner setting, leaving it alone: ") + error);
        return false;
    }
    return true;
}

void DNDHelper::removeState()
{
    QFile::remove(m_stateFile);
}
