#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <thread>

namespace qvtest {

// Runs a program to its end with posix_spawn (see PrivateBus): its exit code (-1 when it could
// not run) and its standard output.
int runProgram(const QStringList &argv, QByteArray *output);

// A sound server of the test's own: PulseAudio without a session bus, with the null output
// "test_sink" (the default sink, so its monitor is the system audio) and the null input
// "test_src". It lives in the test's XDG_RUNTIME_DIR and is stopped with the object.
// `running` is false when no server could be started (the test then skips).
class PrivatePulse
{
public:
    PrivatePulse();
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse &) = delete;
    PrivatePulse &operator=(const PrivatePulse &) = delete;

    bool running = false;
    // The server's process (to stop and continue it: a server that hangs).
    pid_t pid() const { return m_pid; }

    // Runs pactl with these arguments; its standard output, or none when it failed.
    static std::optional<QString> pactl(const QStringList &arguments);
    // Loads a module; its index, or -1.
    static int loadModule(const QString &name, const QString &arguments);
    static bool unloadModule(int index);

    // A microphone that plays what is played into `sink`: a null output whose monitor is
    // remapped into the input `source`. Unloading `sourceModule` unplugs it.
    struct Microphone
    {
        QString source;
        QString sink;
        int sinkModule = -1;
        int sourceModule = -1;
    };
    static std::optional<Microphone> addMicrophone(const QString &name, const QString &description);

private:
    pid_t m_pid = -1;
};

// Plays a sine tone into a sink at the real pace, on a thread of its own, until stopped.
class TonePlayer
{
public:
    TonePlayer(const QString &sink, double frequency, double amplitude);
    ~TonePlayer();
    void stop();
    // True once the server has taken the first samples.
    bool started() const { return m_started.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_started{false};
    std::thread m_thread;
};

} // namespace qvtest
