#pragma once

// The check every capture tool passes before it starts: when the capabilities the tool needs are
// there it runs at once; otherwise the tool does not start, and the first missing permission is
// named on the bus with MSG_TOUR_PERMISSION, on which the dispatcher opens the permission window.

#include "shell/screencastpermission.h"

#include <functional>
#include <vector>

enum class PermissionTool : int {
    screenshot = 0,
    timedScreenshot = 1,
    scrollingScreenshot = 2,
    gif = 3,
    video = 4,
    webcam = 5,
    audio = 6,
};

class PermissionGate
{
public:
    PermissionGate() = delete;

    using Callback = std::function<void()>;
    using Kinds = std::vector<ScreencastPermission>;

    // Any thread. Exactly one of the callbacks runs later on the main queue (blocked only when
    // given).
    static void ensure(PermissionTool tool, Callback proceed, Callback blocked = {});
    // The raw tool value of the older callers; a value outside 0..6 is blocked without a message.
    static void ensure(int rawTool, Callback proceed, Callback blocked = {});

    // Checks the kinds; the completion runs on the main queue with the missing and skipped ones.
    static void
    evaluate(const Kinds &kinds,
             std::function<void(const Kinds &missing, const Kinds &skipped)> completion);

    static Kinds requiredPermissions(PermissionTool tool);
    static QString toolName(PermissionTool tool);

    // Set at each block: true when the blocked tool was the scrolling screenshot. Main thread.
    static bool showsAccessibilityRow();
    static void setShowsAccessibilityRow(bool value);

    // How long the slow screen probe may take before the screen counts as missing (seconds).
    static constexpr double screenProbeTimeout = 2.0;
};

// The once-only answer of a probe racing its timer: the first report wins.
class OnceOnlyReport
{
public:
    explicit OnceOnlyReport(std::function<void(bool)> deliver);
    void report(bool value);

private:
    std::mutex m_mutex;
    bool m_done = false;
    std::function<void(bool)> m_deliver;
};

// Starts the slow screen probe with its timeout; the answer comes through a once-only report, on
// any thread.
void probeScreenCaptureWithTimeout(std::function<void(bool)> answer);
