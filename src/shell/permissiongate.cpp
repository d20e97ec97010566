/*
 * Decides whether a capture tool may start. ensure turns the tool into a list of needed kinds,
 * evaluate checks them through the capability probe, and the outcome returns on the main queue,
 * where either the tool goes on or the first missing kind is announced on the message bus. An
 * Evaluation counts the open checks, since the slow screen probe may answer later and on another
 * thread. A flag that outlives the call tells the permission window whether to list accessibility.
 */
#include "shell/permissiongate.h"

#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/permissions/capabilityprobe.h"
#include "platform/screen/displaysession.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

namespace {

std::atomic<bool> g_showsAccessibilityRow{false};

// The appends of one evaluation, from the calling thread and the probe's thread.
struct Evaluation : std::enable_shared_from_this<Evaluation>
{
    std::mutex mutex;
    PermissionGate::Kinds missing;
    PermissionGate::Kinds skipped;
    int pending = 1; // the evaluation itself, left after every check was started
    std::function<void(const PermissionGate::Kinds &, const PermissionGate::Kinds &)> completion;

    // Must come before the check it stands for is started, or an immediate answer could bring the
    // count to zero too early.
    void enter()
    {
        const std::lock_guard lock(mutex);
        ++pending;
    }
    void leave(std::optional<ScreencastPermission> missingKind,
               std::optional<ScreencastPermission> skippedKind)
    {
        bool done = false;
        {
            const std::lock_guard lock(mutex);
            if (missingKind)
                missing.push_back(*missingKind);
            if (skippedKind)
                skipped.push_back(*skippedKind);
            // Counting down and testing under one lock lets a single leave see zero. With two
            // kinds the count starts at 1, each kind adds one and takes one away, and the closing
            // leave in evaluate or a late probe answer, whichever is last, brings it to 0.
            done = --pending == 0;
        }
        if (!done)
            return;
        // The lists are read without the lock, because no leave is outstanding once the count is
        // zero. The captured pointer keeps the evaluation alive until the main queue gets here.
        qv::DispatchQueue::main().async([self = shared_from_this()] {
            if (self->completion)
                self->completion(self->missing, self->skipped);
        });
    }
};

} // namespace

OnceOnlyReport::OnceOnlyReport(std::function<void(bool)> deliver)
    : m_deliver(std::move(deliver))
{ }

void OnceOnlyReport::report(bool value)
{
    std::function<void(bool)> deliver;
    {
        const std::lock_guard lock(m_mutex);
        if (m_done)
            return;
        m_done = true;
        // Taken out under the lock but called after it is released, so a slow receiver does not
        // hold up the losing report, which finds m_done set and returns.
        deliver = std::move(m_deliver);
    }
    deliver(value);
}

void probeScreenCaptureWithTimeout(std::function<void(bool)> answer)
{
    auto report = std::make_shared<OnceOnlyReport>(std::move(answer));
    // The timer is armed before the probe is asked, so the limit also runs while that call is
    // being made. A yes after 2.5 seconds comes too late: the timer has reported false at 2.0 and
    // the screen counts as missing this time.
    qv::DispatchQueue::global().asyncAfter(PermissionGate::screenProbeTimeout,
                                           [report] { report->report(false); });
    qv::CapabilityProbe::shared()->probeScreenCapture([report](bool ok) { report->report(ok); });
}

// The missing list is in the order the answers arrive, not the order of the kinds; a caller that
// needs the latter must sort it out itself, as ensure does.
void PermissionGate::evaluate(const Kinds &kinds,
                              std::function<void(const Kinds &, const Kinds &)> completion)
{
    auto evaluation = std::make_shared<Evaluation>();
    evaluation->completion = std::move(completion);
    const auto probe = qv::CapabilityProbe::shared();
    auto &defaults = qv::UserDefaults::standard();
    for (const ScreencastPermission kind : kinds) {
        // Each path through the switch must leave exactly once for this enter. A path without a
        // leave would keep the completion from ever running, and a second leave would run it
        // before the other answers are in.
        evaluation->enter();
        switch (kind) {
        case ScreencastPermission::camera:
        case ScreencastPermission::microphone: {
            const bool camera = kind == ScreencastPermission::camera;
            const auto status
                = camera ? probe->cameraAuthorization() : probe->microphoneAuthorization();
            if (status == qv::CaptureAuthorization::notDetermined
                || status == qv::CaptureAuthorization::restricted) {
                // A stored choice to skip the device moves it from missing to skipped. ensure lets
                // video and webcam start without a skipped device, but not audio, which needs
                // nothing but the microphone.
                const bool skippedByUser
                    = defaults.boolForKey(camera ? QStringLiteral("skippedcamerapermission")
                                                 : QStringLiteral("skippedmicpermission"));
                if (skippedByUser)
                    evaluation->leave(std::nullopt, kind);
                else
                    evaluation->leave(kind, std::nullopt);
            } else {
                evaluation->leave(std::nullopt, std::nullopt);
            }
            break;
        }
        case ScreencastPermission::accessibility:
            evaluation->leave(probe->accessibilityTrusted() ? std::nullopt : std::optional(kind),
                              std::nullopt);
            break;
        case ScreencastPermission::none:
            evaluation->leave(std::nullopt, std::nullopt);
            break;
        case ScreencastPermission::recorder:
        case ScreencastPermission::screenshot:
            // From quick to slow: a positive preflight settles it, an unreadable window list
            // counts as missing without a probe, and just the case in between pays for the probe
            // and its timeout.
            if (probe->screenCapturePreflight()) {
                evaluation->leave(std::nullopt, std::nullopt);
            } else if (!probe->windowListReadable()) {
                evaluation->leave(kind, std::nullopt);
            } else {
                probeScreenCaptureWithTimeout([evaluation, kind](bool ok) {
                    evaluation->leave(ok ? std::nullopt : std::optional(kind), std::nullopt);
                });
            }
            break;
        }
    }
    // Gives back the initial count. For an empty list this takes it from 1 to 0, so the completion
    // still runs, later and with two empty lists.
    evaluation->leave(std::nullopt, std::nullopt);
}

// The order within each list matters: ensure announces the first missing kind, so a video lacking
// everything asks for the camera first.
PermissionGate::Kinds PermissionGate::requiredPermissions(PermissionTool tool)
{
    using P = ScreencastPermission;
    switch (tool) {
    case PermissionTool::screenshot:
    case PermissionTool::timedScreenshot:
    case PermissionTool::gif:
        return {P::recorder};
    case PermissionTool::scrollingScreenshot:
        // Input to other programs is only for automatic scrolling, which a Wayland desktop does
        // not allow: there the user scrolls by hand and the screen is all the capture needs.
        if (qv::runsOnWayland())
            return {P::recorder};
        return {P::recorder, P::accessibility};
    case PermissionTool::video:
        return {P::camera, P::microphone, P::recorder};
    case PermissionTool::webcam:
        return {P::camera, P::microphone};
    case PermissionTool::audio:
        return {P::microphone};
    }
    return {};
}

QString PermissionGate::toolName(PermissionTool tool)
{
    switch (tool) {
    case PermissionTool::screenshot:
        return QStringLiteral("screenshot");
    case PermissionTool::timedScreenshot:
        return QStringLiteral("timedScreenshot");
    case PermissionTool::scrollingScreenshot:
        return QStringLiteral("scrollingScreenshot");
    case PermissionTool::gif:
        return QStringLiteral("gif");
    case PermissionTool::video:
        return QStringLiteral("video");
    case PermissionTool::webcam:
        return QStringLiteral("webcam");
    case PermissionTool::audio:
        return QStringLiteral("audio");
    }
    return {};
}

void PermissionGate::ensure(PermissionTool tool, Callback proceed, Callback blocked)
{
    const Kinds required = requiredPermissions(tool);
    evaluate(required,
             [tool, required, proceed = std::move(proceed),
              blocked = std::move(blocked)](const Kinds &missing, const Kinds &skipped) {
                 const auto contains = [](const Kinds &list, ScreencastPermission kind) {
                     return std::find(list.begin(), list.end(), kind) != list.end();
                 };
                 Kinds filtered;
                 // Walks the required kinds rather than the missing ones to get a fixed order. For
                 // a scrolling screenshot accessibility may be recorded while the screen probe is
                 // still running, yet the recorder is named first.
                 for (const auto kind : required) {
                     if (contains(missing, kind)
                         || (tool == PermissionTool::audio && contains(skipped, kind)))
                         filtered.push_back(kind);
                 }
                 if (filtered.empty()) {
                     if (proceed)
                         proceed();
                     return;
                 }
                 QStringList names;
                 for (const auto kind : filtered)
                     names << QLatin1Char('"') + permissionRawValue(kind) + QLatin1Char('"');
                 Logger::log(QStringLiteral("Permissions: ") + toolName(tool)
                                 + QStringLiteral(" is missing [")
                                 + names.join(QStringLiteral(", ")) + QLatin1Char(']'),
                             LogType::General);
                 // Set before the message goes out, because the permission window reads the flag
                 // when it chooses its rows.
                 setShowsAccessibilityRow(tool == PermissionTool::scrollingScreenshot);
                 QVMessageManager::sharedManager().send(QStringLiteral("MSG_TOUR_PERMISSION"),
                                                        permissionRawValue(filtered.front()));
                 if (blocked)
                     blocked();
             });
}

void PermissionGate::ensure(int rawTool, Callback proceed, Callback blocked)
{
    // Checked before the cast, since a value outside the enumeration would get an empty list of
    // needs and be let through.
    if (rawTool < 0 || rawTool > 6) {
        Logger::log(QStringLiteral("Permissions: unknown tool ") + QString::number(rawTool),
                    LogType::Error);
        // Queued rather than called here, so the caller sees the callback after ensure has
        // returned, as with a known tool.
        if (blocked)
            qv::DispatchQueue::main().async(std::move(blocked));
        return;
    }
    ensure(static_cast<PermissionTool>(rawTool), std::move(proceed), std::move(blocked));
}

bool PermissionGate::showsAccessibilityRow()
{
    return g_showsAccessibilityRow;
}

void PermissionGate::setShowsAccessibilityRow(bool value)
{
    g_showsAccessibilityRow = value;
}
