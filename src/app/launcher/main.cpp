// The command `quorvella`. A start made while the program runs only hands its command line to the
// running program; the program itself links the whole interface stack, and loading it costs a
// capture command more than the capture. So this small program hands the plain commands over
// itself, and for everything else (the first start, --help, commands with a value or a file,
// whose paths the program checks and makes whole) it becomes the program: same process, same
// arguments.

#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Commands without a value: the running program takes them as they stand.
constexpr std::array<std::string_view, 8> kPlainCommands = {
    "--show-window", "--hide-window",       "--capture-screenshot", "--capture-screencast",
    "--compose",     "--record-voice-clip", "--upload-clipboard",   "--share-clipboard",
};

// The program's own start marker: a start the program made to take its own place never hands
// itself over.
constexpr const char *kRelaunchMarker = "QUORVELLA_RELAUNCHED";

constexpr int kAnswerTimeoutMs = 3000;

bool onlyPlainCommands(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        bool plain = false;
        for (const std::string_view command : kPlainCommands)
            plain = plain || command == argv[i];
        if (!plain)
            return false;
    }
    return true;
}

// Where the running program listens; empty when only the program can tell (no runtime folder).
std::string instanceSocket()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return {};
    return std::string(runtime) + "/quorvella-instance";
}

// The line the running program reads: a JSON array of the arguments (plain commands need no
// escaping).
std::string argumentLine(int argc, char **argv)
{
    std::string line = "[";
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ',';
        line += '"';
        line += argv[i];
        line += '"';
    }
    line += "]\n";
    return line;
}

// True once the running program has answered "ok" to the line.
bool handOver(const std::string &path, const std::string &line)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto done = [fd](bool result) {
        ::close(fd);
        return result;
    };
    // A socket file with nobody listening (a program that ended) refuses at once.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return done(false);
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done(false);
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    while (answer.find('\n') == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kAnswerTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return done(false);
        std::array<char, 64> buffer{};
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return done(answer.rfind("ok", 0) == 0);
}

// "quorvella-app" in this program's folder.
std::string programBeside()
{
    std::array<char, PATH_MAX> self{};
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    std::string folder = n > 0 ? std::string(self.data(), static_cast<std::size_t>(n)) : "";
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    return folder + "/quorvella-app";
}

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv(kRelaunchMarker) && onlyPlainCommands(argc, argv)) {
        const std::string socket = instanceSocket();
        if (!socket.empty() && handOver(socket, argumentLine(argc, argv)))
            return 0;
    }
    const std::string program = programBeside();
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "quorvella: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
