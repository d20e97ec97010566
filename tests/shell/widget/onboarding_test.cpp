// The permission window: statuses read from the probes, the row controls, self-closing and the
// after-tour check.

#include "lookcheck.h"
#include "shell/permissiongate.h"
#include "shell/permissiononboarding.h"
#include "shell/permissionviews.h"
#include "shell/screencastpermission.h"
#include "shell/shellhooks.h"
#include "shelltest.h"
#include "ui/imagecatalogue.h"

#include <QTest>

using namespace shelltest;
using qv::CaptureAuthorization;

namespace {

// Turns the callback form of refresh into a plain call: it runs the event loop until the
// completion comes, then copies the statuses out. The value passed to the completion is ignored,
// so a test judges the statuses themselves.
PermissionStatuses refreshed(PermissionOnboardingModel &model, bool quick = false)
{
    bool done = false;
    model.refresh(quick, [&](bool) { done = true; });
    EXPECT_TRUE(qvtest::waitUntil([&] { return done; }));
    return model.statuses();
}

// Fixture for the permission window. The requested flag, the accessibility row switch and the
// notice presenter are static, so a value left by one test would reach the next unless SetUp
// resets it. A default set of answers counts as everything granted, so a test sets only what it
// wants missing.
class Onboarding : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PermissionOnboardingModel::setScreenRecordingRequested(false);
        PermissionGate::setShowsAccessibilityRow(false);
        // Notices are recorded here in the order they come, so a test can check which permission
        // was explained.
        PermissionRequests::setNoticePresenter(
            [this](ScreencastPermission p, const QString &) { notices.push_back(p); });
    }
    // The presenter holds this fixture's pointer. It has to go before the fixture does, or a later
    // notice would write into a destroyed vector.
    void TearDown() override { PermissionRequests::setNoticePresenter({}); }

    ProbeScope probe;
    std::vector<ScreencastPermission> notices;
};

} // namespace

TEST_F(Onboarding, ReadsEachRowFromTheProbes)
{
    // Camera, microphone and notifications can say denied apart from not determined. Accessibility
    // and the screen are plain yes or no answers, so a no is expected to read as notDetermined
    // below.
    probe.set([](auto &a) {
        a.camera = CaptureAuthorization::denied;
        a.microphone = CaptureAuthorization::notDetermined;
        a.notifications = qv::NotificationAuthorization::denied;
        a.accessibility = false;
        a.screenPreflight = false;
        a.screenProbeResult = false;
    });
    // Passing true brings in the accessibility row, which the checks below look up.
    PermissionOnboardingModel model(PermissionOnboardingModel::rows(true));
    const auto statuses = refreshed(model);
    EXPECT_EQ(statuses.at(PermissionRow::camera), PermissionStatus::denied);
    EXPECT_EQ(statuses.at(PermissionRow::microphone), PermissionStatus::notDetermined);
    EXPECT_EQ(statuses.at(PermissionRow::notifications), PermissionStatus::denied);
    EXPECT_EQ(statuses.at(PermissionRow::accessibility), PermissionStatus::notDetermined);
    EXPECT_EQ(statuses.at(PermissionRow::screenRecording), PermissionStatus::notDetermined);
    EXPECT_FALSE(model.allGranted());
    EXPECT_TRUE(logContains(QStringLiteral("Permissions: accessibility not granted for ")));

    // Assigning an empty set of answers puts back the defaults. The same model is refreshed again,
    // so the old denials have to be replaced and not merely added to.
    probe.set([](auto &a) { a = {}; });
    refreshed(model);
    EXPECT_TRUE(model.allGranted());
    EXPECT_TRUE(logContains(QStringLiteral("Permissions: accessibility granted for ")));
}

// The preflight says no throughout while the slow probe, left at its default, would say yes. That
// makes the two kinds of refresh tell different stories: quick gives notDetermined with 0 probes,
// full gives granted with 1 probe, and a second quick one keeps granted.
TEST_F(Onboarding, QuickRefreshKeepsTheScreenStatusWithoutProbing)
{
    probe.set([](auto &a) { a.screenPreflight = false; });
    PermissionOnboardingModel model(PermissionOnboardingModel::rows(false));
    EXPECT_EQ(refreshed(model, true).at(PermissionRow::screenRecording),
              PermissionStatus::notDetermined);
    EXPECT_EQ(probe.probe->screenProbeCount(), 0);
    EXPECT_EQ(refreshed(model).at(PermissionRow::screenRecording), PermissionStatus::granted);
    EXPECT_EQ(probe.probe->screenProbeCount(), 1);
    // The preflight still fails here, so granted can only come from the status kept by the full
    // refresh before it.
    EXPECT_EQ(refreshed(model, true).at(PermissionRow::screenRecording), PermissionStatus::granted);
}

// A failing screen normally reads as notDetermined, as in the first test. Once capture has been
// requested, the same failure means that only a new start can help, so the status becomes
// needsRestart.
TEST_F(Onboarding, RequestedScreenCaptureThatStillFailsNeedsARestart)
{
    probe.set([](auto &a) {
        a.screenPreflight = false;
        a.windowListReadable = false;
    });
    PermissionOnboardingModel::setScreenRecordingRequested(true);
    PermissionOnboardingModel model({PermissionRow::screenRecording});
    EXPECT_EQ(refreshed(model).at(PermissionRow::screenRecording), PermissionStatus::needsRestart);
}

TEST_F(Onboarding, RowControlsFollowTheStatus)
{
    // An empty status stands for a row that has not been read yet, and an empty word for a row
    // without button text.
    struct Case
    {
        PermissionRow row;
        std::optional<PermissionStatus> status;
        std::optional<QString> word;
    };
    // The word depends on the row as well as the status: notDetermined gives "Enable" for camera
    // and notifications, but "Open Settings" for screen recording and accessibility. A denied
    // camera also goes to the settings.
    const std::vector<Case> cases{
        {PermissionRow::camera, std::nullopt, std::nullopt},
        {PermissionRow::camera, PermissionStatus::granted, std::nullopt},
        {PermissionRow::camera, PermissionStatus::denied, QStringLiteral("Open Settings")},
        {PermissionRow::camera, PermissionStatus::notDetermined, QStringLiteral("Enable")},
        {PermissionRow::notifications, PermissionStatus::notDetermined, QStringLiteral("Enable")},
        {PermissionRow::screenRecording, PermissionStatus::notDetermined,
         QStringLiteral("Open Settings")},
        {PermissionRow::accessibility, PermissionStatus::notDetermined,
         QStringLiteral("Open Settings")},
        {PermissionRow::screenRecording, PermissionStatus::needsRestart,
         QStringLiteral("Relaunch")},
    };
    for (const auto &c : cases) {
        PermissionRowView view(c.row, c.status, {});
        EXPECT_EQ(view.buttonText(), c.word);
        // An empty optional never equals granted, so an unread row must not show itself as enabled
        // either.
        EXPECT_EQ(view.showsEnabled(), c.status == PermissionStatus::granted);
        // Several rows share the same word, so the accessible name adds the row's title to tell
        // their buttons apart.
        if (c.word) {
            EXPECT_EQ(view.button()->accessibleName(),
                      *c.word + QLatin1Char(' ') + permissionRowTitle(c.row));
        }
    }
}

TEST_F(Onboarding, WindowListsFourOrFiveRowsWithDividers)
{
    PermissionOnboardingWC controller;
    controller.present(std::nullopt);
    EXPECT_EQ(controller.view()->rowViews().size(), 4);
    EXPECT_EQ(controller.view()->dividerCount(), 3);
    // 368 wide, or wider where the fonts need it: no row's name is cut by its button.
    EXPECT_GE(controller.window()->width(), 368);
    EXPECT_GE(controller.window()->width(), controller.window()->minimumSizeHint().width());
    // The switch takes effect at the next present, which rebuilds the rows of the same window: 4
    // rows with 3 dividers become 5 with 4.
    PermissionGate::setShowsAccessibilityRow(true);
    controller.present(QStringLiteral("Accessibility"));
    EXPECT_EQ(controller.view()->rowViews().size(), 5);
    EXPECT_EQ(controller.view()->dividerCount(), 4);
    EXPECT_EQ(controller.model()->focus(), PermissionRow::accessibility);
    // As the user sees it: every text showable, every image from the catalogue.
    qv::images::clearMissingNames();
    EXPECT_TRUE(qvtest::unshowableTexts(controller.window()).isEmpty());
    // Grabbing paints the window, and painting is what looks the images up. Without it the list of
    // missing names could be empty merely because nothing was drawn.
    controller.window()->grab();
    EXPECT_TRUE(qv::images::missingNames().isEmpty());
    // The name is matched despite its capitals. An unknown name, tried next, leaves the focus
    // where it was.
    controller.setStartPermission(QStringLiteral("RECORDER"));
    EXPECT_EQ(controller.model()->focus(), PermissionRow::screenRecording);
    controller.setStartPermission(QStringLiteral("bogus"));
    EXPECT_EQ(controller.model()->focus(), PermissionRow::screenRecording);
    EXPECT_TRUE(ShellHooks::shouldTerminate());
    controller.window()->close();
    EXPECT_FALSE(ShellHooks::shouldTerminate());
}

// The window closes itself only if it has first seen something missing, so the test walks through
// that order: incomplete status, request, refresh, close, messages.
TEST_F(Onboarding, ClosesItselfOnceEverythingMissingWasGranted)
{
    BusScope bus({QStringLiteral("MSG_SHOW_WINDOW"), QStringLiteral("MSG_CHECK_DOCK_STATE")});
    probe.set([](auto &a) { a.microphone = CaptureAuthorization::notDetermined; });
    PermissionOnboardingWC controller;
    controller.present(QStringLiteral("Microphone"));
    // The first statuses arrive later than present. Changing the answer before they do would hide
    // the missing microphone from the window, and it would then stay open as in the next test.
    ASSERT_TRUE(qvtest::waitUntil([&] { return controller.hasShownIncompleteState(); }));
    auto *row = controller.view()->rowView(PermissionRow::microphone);
    ASSERT_TRUE(row && row->buttonText());
    EXPECT_EQ(*row->buttonText(), QStringLiteral("Enable"));
    // Set before the click, so that the refresh following the request finds nothing missing.
    probe.set([](auto &a) { a.microphone = CaptureAuthorization::authorized; });
    // The button asks; the answer refreshes the window, which then closes itself.
    QTest::mouseClick(row->button(), Qt::LeftButton);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !controller.window()->isVisible(); }));
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return !bus.recorder->messages(QStringLiteral("MSG_SHOW_WINDOW")).empty(); }));
    EXPECT_TRUE(bus.recorder->messages(QStringLiteral("MSG_SHOW_WINDOW")).front().data().toBool());
    EXPECT_FALSE(bus.recorder->messages(QStringLiteral("MSG_CHECK_DOCK_STATE")).empty());
}

TEST_F(Onboarding, AWindowOpenedWithEverythingGrantedStaysOpen)
{
    PermissionOnboardingWC controller;
    controller.present(std::nullopt);
    // Waits for the statuses first; the spin after it then gives a wrong self-close time to
    // happen.
    ASSERT_TRUE(qvtest::waitUntil([&] { return controller.model()->allGranted(); }));
    qvtest::spin(100);
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_FALSE(controller.hasShownIncompleteState());
}

// Where asking again cannot bring a grant, the user gets a notice. Handling the screen row also
// sets the requested flag, which turns the row's next status into needsRestart and its button into
// "Relaunch".
TEST_F(Onboarding, DeniedDevicesAndMissingScreenExplainInsteadOfAnswering)
{
    probe.set([](auto &a) {
        a.camera = CaptureAuthorization::denied;
        a.screenPreflight = false;
        a.windowListReadable = false;
    });
    PermissionOnboardingWC controller;
    controller.present(std::nullopt);
    controller.handle(PermissionRow::camera);
    controller.handle(PermissionRow::screenRecording);
    EXPECT_TRUE(qvtest::waitUntil([&] { return notices.size() == 2; }));
    EXPECT_EQ(notices[0], ScreencastPermission::camera);
    EXPECT_EQ(notices[1], ScreencastPermission::recorder);
    EXPECT_TRUE(PermissionOnboardingModel::screenRecordingRequested());
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return controller.model()->status(PermissionRow::screenRecording)
            == PermissionStatus::needsRestart;
    }));
    EXPECT_EQ(controller.view()->rowView(PermissionRow::screenRecording)->buttonText(),
              QStringLiteral("Relaunch"));
}

TEST_F(Onboarding, RelaunchStartsANewInstanceOrStaysWhenRefused)
{
    bool quit = false;
    ShellHooks::setQuitHook([&] { quit = true; });
    // A launcher that reports failure stands in for the real one: the program must log it, stay
    // running and still refuse to terminate.
    PermissionOnboardingWC::setLauncherForTesting(
        [](const QString &, const QStringList &) { return false; });
    PermissionOnboardingWC::relaunchApplication();
    EXPECT_TRUE(logContains(QStringLiteral("Permissions: restart failed: ")));
    EXPECT_FALSE(quit);
    EXPECT_FALSE(ShellHooks::shouldTerminate());
    // The new instance is the program alone: a file or a capture command this start was given
    // is not done a second time (the test program itself runs with arguments of its own).
    QString program;
    // Filled beforehand, so the check for an empty list cannot pass unless the launcher was called
    // and overwrote it.
    QStringList arguments{QStringLiteral("unset")};
    PermissionOnboardingWC::setLauncherForTesting([&](const QString &p, const QStringList &a) {
        program = p;
        arguments = a;
        return true;
    });
    PermissionOnboardingWC::relaunchApplication();
    EXPECT_TRUE(qvtest::waitUntil([&] { return quit; }));
    EXPECT_EQ(program, QCoreApplication::applicationFilePath());
    EXPECT_TRUE(arguments.isEmpty()) << arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(ShellHooks::shouldTerminate());
    // Both hooks refer to locals of this test and are static, so they are cleared before those
    // locals go.
    PermissionOnboardingWC::setLauncherForTesting({});
    ShellHooks::setQuitHook({});
}

TEST_F(Onboarding, AfterTheTourOpensTheWindowOnlyWhenSomethingIsMissing)
{
    BusScope bus({QStringLiteral("MSG_TOUR_PERMISSION")});
    // Optional, to tell "no answer yet" from the answer false.
    std::optional<bool> opening;
    PermissionOnboardingWC::presentIfNeeded([&](bool v) { opening = v; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return opening.has_value(); }));
    EXPECT_FALSE(*opening);
    EXPECT_TRUE(logContains(QStringLiteral("Permissions: after the tour, everything is enabled")));

    probe.set([](auto &a) { a.notifications = qv::NotificationAuthorization::denied; });
    // Switched on so that finding it off below proves the after-tour check cleared it.
    PermissionGate::setShowsAccessibilityRow(true);
    // Without the reset the next wait would end at once on the first answer.
    opening.reset();
    PermissionOnboardingWC::presentIfNeeded([&](bool v) { opening = v; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return opening.has_value(); }));
    EXPECT_TRUE(*opening);
    EXPECT_FALSE(PermissionGate::showsAccessibilityRow());
    // A count of exactly 1 also shows that the first call, with everything granted, posted
    // nothing. The message carries no permission name, unlike those the gate sends.
    ASSERT_TRUE(qvtest::waitUntil([&] { return bus.recorder->messages().size() == 1; }));
    EXPECT_FALSE(bus.recorder->messages().front().data().isValid());
}
