#pragma once

// What this machine lets the program do, read from real capability probes. Linux asks no
// per-application consent for the screen, the camera or the microphone on X11, so each answer
// comes from trying the thing itself: an X display that is reachable and whose root window can be
// read, a camera node that opens, a sound server that takes a connection, the XTest and XInput2
// extensions for synthetic and global input, and a notification service on the session bus.
//
// The system probe answers from the machine; a manual probe answers what a test sets.

#include <functional>
#include <memory>
#include <mutex>

namespace qv {

enum class CaptureAuthorization { notDetermined, restricted, denied, authorized };
enum class NotificationAuthorization { notDetermined, denied, authorized };

class CapabilityProbe
{
public:
    virtual ~CapabilityProbe() = default;

    // No camera node, or one that opens: authorized. Nodes that all refuse access: denied.
    virtual CaptureAuthorization cameraAuthorization() = 0;
    // A sound server that accepts a connection: authorized; none: denied.
    virtual CaptureAuthorization microphoneAuthorization() = 0;
    // The display offers XTest (synthetic input) and XInput2 (global input monitors).
    virtual bool accessibilityTrusted() = 0;
    // Fast check: the X display is reachable and a pixel of its root window can be read.
    virtual bool screenCapturePreflight() = 0;
    // Whether the display's window list can be read at all; false means capture is impossible
    // right now (no display, or a session without one, such as Wayland without XWayland).
    virtual bool windowListReadable() = 0;
    // The slow check: a full grab of the root window, answered on any thread. It may not answer.
    virtual void probeScreenCapture(std::function<void(bool)> answer) = 0;
    // Answered on any thread.
    virtual void notificationAuthorization(std::function<void(NotificationAuthorization)> answer)
        = 0;

    // The probe in use: the system probe unless one was installed.
    static std::shared_ptr<CapabilityProbe> shared();
    static void setShared(std::shared_ptr<CapabilityProbe> probe);
    static std::shared_ptr<CapabilityProbe> createSystemProbe();
};

// A probe whose answers are set by hand.
class ManualCapabilityProbe : public CapabilityProbe
{
public:
    struct Answers
    {
        CaptureAuthorization camera = CaptureAuthorization::authorized;
        CaptureAuthorization microphone = CaptureAuthorization::authorized;
        bool accessibility = true;
        bool screenPreflight = true;
        bool windowListReadable = true;
        // The slow screen probe: answer true/false, or never answer when unset.
        bool screenProbeAnswers = true;
        bool screenProbeResult = true;
        NotificationAuthorization notifications = NotificationAuthorization::authorized;
    };

    Answers answers() const;
    void setAnswers(const Answers &answers);
    int screenProbeCount() const;

    CaptureAuthorization cameraAuthorization() override;
    CaptureAuthorization microphoneAuthorization() override;
    bool accessibilityTrusted() override;
    bool screenCapturePreflight() override;
    bool windowListReadable() override;
    void probeScreenCapture(std::function<void(bool)> answer) override;
    void notificationAuthorization(std::function<void(NotificationAuthorization)> answer) override;

private:
    mutable std::mutex m_mutex;
    Answers m_answers;
    int m_screenProbes = 0;
};

} // namespace qv
