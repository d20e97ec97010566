// The command `quorvella`. A start made while the program runs only hands its command line to the
// running program; the program itself links the whole interface stack, and loading it costs a
// capture command more than the capture. So this small program answers --help and --version,
// refuses an unknown option (status 2) and hands the plain commands over itself, and for
// everything else (the first start, commands with a value or a file, whose paths the program
// checks and makes whole) it becomes the program: same process, same arguments. An update that a
// kill interrupted is finished or taken back first, so neither this program nor the one it
// becomes runs from a half-replaced folder.

#include "app/launcher/handover.h"
#include "platform/update/installjournal.h"
#include "prefs/scriptoptions.h"

#include <limits.h>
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

// This program's own file.
std::string selfPath()
{
    std::array<char, PATH_MAX> self{};
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    return n > 0 ? std::string(self.data(), static_cast<std::size_t>(n)) : "";
}

// The folder of this program.
std::string folderOf(const std::string &self)
{
    const std::size_t slash = self.rfind('/');
    return slash == std::string::npos ? std::string(".") : self.substr(0, slash);
}

// An update the program installs at its quit, interrupted by a kill, a log-out or a power cut:
// finished or taken back, as the program itself would at its start. When the folder changed,
// this start begins again from the files now in place.
void finishInterruptedUpdate(char **argv)
{
    const std::string self = selfPath();
    if (self.empty())
        return;
    std::string why;
    switch (qv::update::recoverInstallFolder(folderOf(self), &why)) {
    case qv::update::InstallRecovery::none:
        return;
    case qv::update::InstallRecovery::failed:
        std::fprintf(stderr, "quorvella: an interrupted update could not be made whole: %s\n",
                     why.c_str());
        return;
    case qv::update::InstallRecovery::finished:
        std::fprintf(stderr, "quorvella: an interrupted update was finished\n");
        break;
    case qv::update::InstallRecovery::rolledBack:
        std::fprintf(stderr, "quorvella: an interrupted update was taken back\n");
        break;
    }
    std::fflush(stderr);
    ::execv(self.c_str(), argv);
    std::perror("quorvella: cannot start again");
}

// "quorvella-app" in this program's folder.
std::string programBeside()
{
    return folderOf(selfPath()) + "/quorvella-app";
}

// Writes an answer to standard output: 0, or 1 when it could not be written (a full disk).
int print(const std::string &text)
{
    const bool written = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
    if (!written)
        std::fprintf(stderr, "quorvella: cannot write the answer: %s\n", std::strerror(errno));
    return written ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    finishInterruptedUpdate(argv);
    switch (qv::scriptoptions::answerOf(argc, argv)) {
    case qv::scriptoptions::Answer::help:
        return print(qv::scriptoptions::usage());
    case qv::scriptoptions::Answer::version:
        return print(qv::scriptoptions::versionLine());
    case qv::scriptoptions::Answer::none:
        break;
    }
    // What the program does not understand is refused here, whether or not it runs: handed
    // over, the running program would take it for a file.
    if (const auto option = qv::scriptoptions::unknownOption(argc, argv)) {
        std::fputs(qv::scriptoptions::unknownOptionText(*option).c_str(), stderr);
        return 2;
    }
    if (!std::getenv(kRelaunchMarker) && onlyPlainCommands(argc, argv)) {
        const std::string socket = instanceSocket();
        if (!socket.empty() && qv::handOverLine(socket, argumentLine(argc, argv), kAnswerTimeoutMs))
            return 0;
    }
    const std::string program = programBeside();
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "quorvella: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
