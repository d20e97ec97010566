/*
 * Runs a PulseAudio server as a child process, controls it through pactl and plays test tones into
 * it. The PrivatePulse constructor starts the server and asks it for its info until it answers;
 * the static helpers each run one pactl process through runProgram() and reach the server by way
 * of the environment, so they need a running PrivatePulse first. TonePlayer is a client on a
 * thread of its own that shares two atomic flags with its owner.
 */
#include "privatepulse.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <pulse/simple.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <vector>

extern char **environ; // NOLINT(readability-redundant-declaration): not declared by every libc

namespace qvtest {

// `argv` must hold at least the program's name, which is looked up in PATH.
int runProgram(const QStringList &argv, QByteArray *output)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<QByteArray> args;
    for (const QString &a : argv) {
        args.push_back(a.toLocal8Bit());
    }
    std::vector<char *> raw;
    // The pointers are taken only once all the strings are stored, and args keeps the bytes alive
    // for the spawn.
    for (auto &a : args) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return -1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            // The pipe is drained even when the caller wants no output: a child blocked on a full
            // pipe would never exit, and the wait below would not return.
            if (output) {
                output->append(buffer, n);
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    // A program ended by a signal has no exit code and gives -1, like one that could not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PrivatePulse::PrivatePulse()
{
    // Only the test's own server may answer.
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PULSE_RUNTIME_PATH");
    // Server and clients find each other through a socket under this directory, so without it
    // nothing is started and `running` stays false.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        return;
    }
    char program[] = "pulseaudio";
    // Skips the default startup script, so that only the modules given with -L are loaded.
    char n[] = "-n";
    // Staying in the foreground makes m_pid the server itself, and the negative idle time keeps it
    // from leaving while no client is connected.
    char daemonize[] = "--daemonize=no";
    char idle[] = "--exit-idle-time=-1";
    char pidFile[] = "--use-pid-file=no";
    char l1[] = "-L";
    char m1[] = "module-native-protocol-unix";
    char l2[] = "-L";
    // The module and its options form a single argument, the value of the -L before it.
    char m2[] = "module-null-sink sink_name=test_sink";
    char l3[] = "-L";
    char m3[] = "module-null-source source_name=test_src";
    char l4[] = "-L";
    char m4[] = "module-always-sink";
    char *argv[] = {program, n, daemonize, idle, pidFile, l1, m1, l2, m2, l3, m3, l4, m4, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&m_pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        return;
    }
    QElapsedTimer timer;
    timer.start();
    // The socket appears some time after the spawn, so failed queries are repeated for up to 15
    // seconds. When the time runs out `running` stays false, but m_pid is kept for the destructor
    // to stop the process.
    while (timer.elapsed() < 15000) {
        QByteArray out;
        if (runProgram({QStringLiteral("pactl"), QStringLiteral("info")}, &out) == 0) {
            running = true;
            break;
        }
        int status = 0;
        // This wait does not block, and it reaps a server that has already exited. Its id may then
        // be reused, so it is cleared before the destructor could signal it.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        ::poll(nullptr, 0, 50);
    }
}

PrivatePulse::~PrivatePulse()
{
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
}

std::optional<QString> PrivatePulse::pactl(const QStringList &arguments)
{
    QByteArray out;
    if (runProgram(QStringList{QStringLiteral("pactl")} + arguments, &out) != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(out);
}

int PrivatePulse::loadModule(const QString &name, const QString &arguments)
{
    QStringList args{QStringLiteral("load-module"), name};
    // Each option becomes an argument of its own; doubled spaces do not produce empty ones.
    args += arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const auto out = pactl(args);
    bool ok = false;
    // pactl prints the new module's index, so "23\n" gives 23. `ok` tells a real index 0 from
    // output that is not a number, and stays false when pactl failed.
    const int index = out ? out->trimmed().toInt(&ok) : -1;
    return ok ? index : -1;
}

bool PrivatePulse::unloadModule(int index)
{
    return pactl({QStringLiteral("unload-module"), QString::number(index)}).has_value();
}

// For the name "mic" the sink is "mic_in" and the source "mic" reads from "mic_in.monitor". The
// sink has to be loaded first, because the remapped source names its monitor as master.
std::optional<PrivatePulse::Microphone> PrivatePulse::addMicrophone(const QString &name,
                                                                    const QString &description)
{
    Microphone mic;
    mic.source = name;
    mic.sink = name + QStringLiteral("_in");
    mic.sinkModule
        = loadModule(QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + mic.sink);
    if (mic.sinkModule < 0) {
        return std::nullopt;
    }
    mic.sourceModule = loadModule(
        QStringLiteral("module-remap-source"),
        QStringLiteral("master=%1.monitor source_name=%2 source_properties=device.description=%3")
            .arg(mic.sink, name, description));
    if (mic.sourceModule < 0) {
        return std::nullopt;
    }
    return mic;
}

TonePlayer::TonePlayer(const QString &sink, double frequency, double amplitude)
{
    // The thread uses this object's flags, so it must be joined before the object goes; the sink's
    // name is captured as bytes of its own.
    m_thread = std::thread([this, sink = sink.toUtf8(), frequency, amplitude] {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_FLOAT32LE;
        spec.rate = 48000;
        spec.channels = 1;
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // 200000 microseconds are 9600 samples of 4 bytes, so 38400 bytes. This bounds the sound
        // queued ahead: once the buffer is full, writes block, and that sets the real pace. The
        // fields set to -1 leave the choice to the server.
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(200000, &spec));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        int error = 0;
        pa_simple *s = pa_simple_new(nullptr, "quorvella-test", PA_STREAM_PLAYBACK,
                                     sink.constData(), "tone", &spec, nullptr, &attr, &error);
        // Without a connection the thread ends at once and started() stays false.
        if (!s) {
            return;
        }
        std::vector<float> chunk(480); // 10 ms
        int64_t n = 0;
        // The flag is read once per chunk, so stopping waits for the write in progress.
        while (!m_stop) {
            for (float &v : chunk) {
                // n runs on across chunks, which keeps the wave free of jumps at their borders. At
                // 1000 Hz a period is 48 samples, and n = 12 gives the peak, `amplitude`.
                v = static_cast<float>(
                    amplitude
                    * std::sin(2 * M_PI * frequency * static_cast<double>(n++) / 48000.0));
            }
            if (pa_simple_write(s, chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
                break;
            }
            m_started = true;
        }
        pa_simple_free(s);
    });
}

TonePlayer::~TonePlayer()
{
    stop();
}

void TonePlayer::stop()
{
    // Can be called repeatedly: after the first join the thread is no longer joinable. The
    // destructor relies on this, as destroying a thread that is still joinable would terminate the
    // program.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

} // namespace qvtest
