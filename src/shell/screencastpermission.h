#pragma once

// The system permissions a capture tool can need, their names on the bus, and how each is asked
// for on this desktop. There is no consent dialog to raise on Linux: asking re-reads the
// capability and, when it is missing, explains to the user what to change.

#include <QString>

#include <functional>
#include <optional>

enum class ScreencastPermission { camera, microphone, recorder, screenshot, accessibility, none };

// "Camera", "Microphone", "Recorder", "Screenshot", "Accessibility", "None".
QString permissionRawValue(ScreencastPermission permission);
// Case-insensitive; any other name gives none.
std::optional<ScreencastPermission> permissionFromName(const QString &name);

class PermissionRequests
{
public:
    PermissionRequests() = delete;

    // Camera and microphone: a refused device shows how to allow it and never answers; otherwise
    // answers whether the device can be used (on a worker thread). Accessibility: answers true
    // when the display offers synthetic and global input, otherwise explains and never answers.
    // Recorder and screenshot: schedules requestScreenRecording() on the main queue and never
    // answers. None: does nothing.
    static void request(ScreencastPermission permission, std::function<void(bool)> completion = {});
    // Explains how to allow screen capture when the display cannot be read; marks
    // "permissions.showscreenprompt".
    static void requestScreenRecording();

    // The explanation shown to the user; by default a message box on the main thread.
    using NoticePresenter = std::function<void(ScreencastPermission, const QString &text)>;
    static void setNoticePresenter(NoticePresenter presenter);
    static QString explanation(ScreencastPermission permission);
    // How notifications are shown on this desktop (the notifications row's button).
    static void presentNotificationsHelp();
};
