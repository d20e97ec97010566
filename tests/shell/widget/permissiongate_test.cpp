// The permission gate: which tools run, which are blocked and what the bus is told.

#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "shell/permissiongate.h"
#include "shelltest.h"

using namespace shelltest;
using qv::CaptureAuthorization;

namespace {

// Two separate flags, so that a call running both callbacks, or the wrong one, shows up.
struct Outcome
{
    bool proceeded = false;
    bool blocked = false;
};

// Calls the gate and runs the event loop until either callback has come. The callbacks share
// ownership of the outcome, so one that comes after the wait has given up still writes to live
// memory.
Outcome runGate(PermissionTool tool)
{
    auto outcome = std::make_shared<Outcome>();
    PermissionGate::ensure(
        tool, [outcome] { outcome->proceeded = true; }, [outcome] { outcome->blocked = true; });
    EXPECT_TRUE(qvtest::waitUntil([&] { return outcome->proceeded || outcome->blocked; }));
    return *outcome;
}

// One row of the table below: the probe answers to change, the skip settings to switch on, and the
// permission name expected on the bus when the tool is blocked.
struct GateCase
{
    const char *what;
    PermissionTool tool;
    std::function<void(qv::ManualCapabilityProbe::Answers &)> answers;
    QStringList skippedSettings;
    std::optional<QString> blockedWith; // none: the tool proceeds
};

} // namespace

TEST(PermissionGate, RunsOrBlocksEachToolByWhatIsMissing)
{
    using A = qv::ManualCapabilityProbe::Answers;
    const std::vector<GateCase> cases{
        {"screenshot with the screen readable", PermissionTool::screenshot, [](A &) {}, {}, {}},
        {"video: camera undetermined, microphone denied",
         PermissionTool::video,
         [](A &a) {
             // Both devices lack authorisation, yet only the camera is named. The next case shows
             // that a denied camera lets video proceed, so it is the undetermined one that blocks
             // here, and the skip setting lifts even that. Audio is stricter: its skip setting
             // does not help.
             a.camera = CaptureAuthorization::notDetermined;
             a.microphone = CaptureAuthorization::denied;
         },
         {},
         QStringLiteral("Camera")},
        {"video: camera denied, microphone authorised",
         PermissionTool::video,
         [](A &a) { a.camera = CaptureAuthorization::denied; },
         {},
         {}},
        {"video: camera skipped",
         PermissionTool::video,
         [](A &a) { a.camera = CaptureAuthorization::notDetermined; },
         {QStringLiteral("skippedcamerapermission")},
         {}},
        {"audio: microphone skipped still blocks",
         PermissionTool::audio,
         [](A &a) { a.microphone = CaptureAuthorization::restricted; },
         {QStringLiteral("skippedmicpermission")},
         QStringLiteral("Microphone")},
        {"scrolling: accessibility missing",
         PermissionTool::scrollingScreenshot,
         [](A &a) { a.accessibility = false; },
         {},
         QStringLiteral("Accessibility")},
        {"scrolling: both missing names the screen first",
         PermissionTool::scrollingScreenshot,
         [](A &a) {
             // Two permissions are missing but one message with one name is expected, the screen's
             // before accessibility.
             a.accessibility = false;
             a.screenPreflight = false;
             a.windowListReadable = false;
         },
         {},
         QStringLiteral("Recorder")},
        {"webcam never needs the screen",
         PermissionTool::webcam,
         [](A &a) {
             a.screenPreflight = false;
             a.windowListReadable = false;
         },
         {},
         {}},
        {"gif: no display",
         PermissionTool::gif,
         [](A &a) {
             // With the window list unreadable the tool is blocked. In the next case only the
             // preflight fails, and the slow probe still lets the tool through.
             a.screenPreflight = false;
             a.windowListReadable = false;
         },
         {},
         QStringLiteral("Recorder")},
        {"timed screenshot: slow probe grants",
         PermissionTool::timedScreenshot,
         [](A &a) { a.screenPreflight = false; },
         {},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so no answer is carried over from the one before.
        ProbeScope probe;
        probe.set(c.answers);
        auto &defaults = qv::UserDefaults::standard();
        // Both keys are written every time, also as false: the defaults outlive a case, and a
        // camera skip left on would change the cases after it.
        for (const char *key : {"skippedcamerapermission", "skippedmicpermission"})
            defaults.setBool(QLatin1String(key), c.skippedSettings.contains(QLatin1String(key)));
        BusScope bus({QStringLiteral("MSG_TOUR_PERMISSION")});
        const Outcome outcome = runGate(c.tool);
        EXPECT_EQ(outcome.proceeded, !c.blockedWith.has_value());
        EXPECT_EQ(outcome.blocked, c.blockedWith.has_value());
        if (c.blockedWith) {
            // Asserted, because the first message is read next and an empty list has none.
            ASSERT_TRUE(qvtest::waitUntil([&] { return bus.recorder->messages().size() == 1; }));
            EXPECT_EQ(bus.recorder->messages().front().data().toString(), *c.blockedWith);
            // Blocking also sets the switch for the extra row: on for the scrolling tool, even
            // when the screen is named first, and off for the others.
            EXPECT_EQ(PermissionGate::showsAccessibilityRow(),
                      c.tool == PermissionTool::scrollingScreenshot);
        } else {
            // An absent message cannot be waited for, so a short spin gives a wrong one time to
            // arrive.
            qvtest::spin(50);
            EXPECT_TRUE(bus.recorder->messages().empty());
        }
    }
}

TEST(PermissionGate, LogsTheToolAndItsMissingPermissions)
{
    ProbeScope probe;
    probe.set([](auto &a) {
        a.camera = CaptureAuthorization::notDetermined;
        a.microphone = CaptureAuthorization::notDetermined;
    });
    EXPECT_TRUE(runGate(PermissionTool::webcam).blocked);
    EXPECT_TRUE(
        logContains(QStringLiteral("Permissions: webcam is missing [\"Camera\", \"Microphone\"]")));
}

// The preflight fails and the slow probe never answers, which leaves the time limit as the only
// way out. A manual clock steps around it: nothing at 1.9 seconds, blocked at 1.9 + 0.2 = 2.1.
TEST(PermissionGate, AnUnansweredScreenProbeCountsAsMissingAfterTwoSeconds)
{
    ProbeScope probe;
    probe.set([](auto &a) {
        a.screenPreflight = false;
        a.screenProbeAnswers = false;
    });
    qv::DispatchClock::useManualClock();
    auto outcome = std::make_shared<Outcome>();
    PermissionGate::ensure(
        PermissionTool::screenshot, [outcome] { outcome->proceeded = true; },
        [outcome] { outcome->blocked = true; });
    // Lets the gate reach its wait before the clock is moved, and shows that real time alone does
    // not end it.
    qvtest::spin(50);
    EXPECT_FALSE(outcome->proceeded || outcome->blocked);
    qv::DispatchClock::advance(1.9);
    qvtest::spin(50);
    EXPECT_FALSE(outcome->blocked);
    qv::DispatchClock::advance(0.2);
    EXPECT_TRUE(qvtest::waitUntil([&] { return outcome->blocked; }));
    // The clock is shared by the whole process; left manual, it would stall timed work in later
    // tests.
    qv::DispatchClock::useRealClock();
    EXPECT_EQ(probe.probe->screenProbeCount(), 1);
}

// Same failed preflight as in the test above, but an unreadable window list settles the matter, so
// the count of slow probes stays 0 instead of 1.
TEST(PermissionGate, AScreenThatCannotBeListedIsMissingWithoutTheSlowProbe)
{
    ProbeScope probe;
    probe.set([](auto &a) {
        a.screenPreflight = false;
        a.windowListReadable = false;
    });
    EXPECT_TRUE(runGate(PermissionTool::screenshot).blocked);
    EXPECT_EQ(probe.probe->screenProbeCount(), 0);
}

// Two opposite answers are reported and only the first is passed on, so a late one can neither
// overturn it nor run the callback twice.
TEST(PermissionGate, TheFirstReportWinsTheRace)
{
    std::vector<bool> delivered;
    OnceOnlyReport report([&](bool v) { delivered.push_back(v); });
    report.report(false);
    report.report(true);
    EXPECT_EQ(delivered, std::vector<bool>{false});
}

// The gate also takes plain numbers: 9 matches no tool and is blocked, while 2 proceeds. The
// second call shows that the blocked callback may be left out.
TEST(PermissionGate, RawToolsOutsideTheTableAreBlocked)
{
    ProbeScope probe;
    bool proceeded = false, blocked = false;
    PermissionGate::ensure(
        9, [&] { proceeded = true; }, [&] { blocked = true; });
    EXPECT_TRUE(qvtest::waitUntil([&] { return blocked; }));
    EXPECT_FALSE(proceeded);
    PermissionGate::ensure(2, [&] { proceeded = true; });
    EXPECT_TRUE(qvtest::waitUntil([&] { return proceeded; }));
}

// The flag turns true only if the callback runs on the main thread; an answer given on the worker
// would leave it false and the wait would fail.
TEST(PermissionGate, CanBeCalledFromAWorkerThreadAndAnswersOnTheMainThread)
{
    ProbeScope probe;
    std::atomic<bool> onMain{false};
    qv::DispatchQueue::global().async([&] {
        PermissionGate::ensure(PermissionTool::timedScreenshot,
                               [&] { onMain = qv::DispatchQueue::isMainThread(); });
    });
    EXPECT_TRUE(qvtest::waitUntil([&] { return onMain.load(); }));
}
