// The command `quorvella`. A start made while the program runs only hands its command line to the
// running program; the program itself links the whole interface stack, and loading it costs a
// capture command more than the capture (and a `--file` upload about as long as sending 20 MB
// on loopback). So this small program answers --help and --version, refuses an unknown option
// (status 2) and hands the plain commands and `--file PATH` over itself, and for everything else
// (the first start, the other commands with a value, files named without `--file`, paths it
// cannot make whole as the program would) it becomes the program: same process, same arguments.
// An update that a kill interrupted is finished or taken back first, so neither this program nor
// the one it becomes runs from a half-replaced folder.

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
#include <optional>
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

constexpr std::string_view kUploadOption = "--file";

bool isPlainCommand(std::string_view argument)
{
    for (const std::string_view command : kPlainCommands) {
        if (command == argument)
            return true;
    }
    return false;
}

// Whether the bytes are UTF-8 (what the running program reads the line as).
bool isUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80 ? 1
            : (c >> 5) == 0x6               ? 2
            : (c >> 4) == 0xe               ? 3
            : (c >> 3) == 0x1e              ? 4
                                            : 0;
        if (length == 0 || i + length > text.size() || (length == 2 && c < 0xc2) || c > 0xf4)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
                return false;
        }
        // No longer form than needed, no UTF-16 surrogate, nothing past U+10FFFF.
        const auto next = static_cast<unsigned char>(length > 1 ? text[i + 1] : 0);
        if ((c == 0xe0 && next < 0xa0) || (c == 0xed && next >= 0xa0) || (c == 0xf0 && next < 0x90)
            || (c == 0xf4 && next >= 0x90))
            return false;
        i += length;
    }
    return true;
}

// The path of a file to upload as the program hands it over: whole, named from this start's
// folder, without empty steps. None for what only the program answers as it
// should: no path, one that looks like an option, "." or ".." steps, bytes that are not UTF-8.
std::optional<std::string> wholeUploadPath(std::string_view value)
{
    if (value.empty() || value.front() == '-' || !isUtf8(value))
        return std::nullopt;
    std::string joined;
    if (value.front() != '/') {
        std::array<char, PATH_MAX> folder{};
        if (!::getcwd(folder.data(), folder.size()) || folder[0] != '/')
            return std::nullopt;
        joined = folder.data();
        if (!isUtf8(joined))
            return std::nullopt;
        joined += '/';
    }
    joined += value;
    std::string whole;
    std::size_t at = 0;
    while (at < joined.size()) {
        std::size_t end = joined.find('/', at);
        if (end == std::string::npos)
            end = joined.size();
        const std::string_view step(joined.data() + at, end - at);
        if (step == "." || step == "..")
            return std::nullopt;
        if (!step.empty()) {
            whole += '/';
            whole += step;
        }
        at = end + 1;
    }
    if (whole.empty())
        return std::nullopt;
    // A folder named with a slash at its end keeps it, as the program's path does.
    if (joined.back() == '/')
        whole += '/';
    return whole;
}

// The text as a JSON string.
std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            std::array<char, 8> escaped{};
            std::snprintf(escaped.data(), escaped.size(), "\\u%04x", static_cast<unsigned>(c));
            out += escaped.data();
        } else {
            out += c;
        }
    }
    return out + '"';
}

// The line the running program reads, a JSON array of the arguments, when this start can hand
// them all over itself: plain commands and files to upload, each path made whole. None for
// anything the program must see for itself.
std::optional<std::string> handOverArguments(int argc, char **argv)
{
    std::string line = "[";
    const auto add = [&line](std::string_view argument) {
        if (line.size() > 1)
            line += ',';
        line += jsonString(argument);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (isPlainCommand(argument)) {
            add(argument);
            continue;
        }
        std::optional<std::string_view> value;
        if (argument == kUploadOption && i + 1 < argc)
            value = argv[++i];
        else if (argument.substr(0, kUploadOption.size() + 1) == "--file=")
            value = argument.substr(kUploadOption.size() + 1);
        const auto path = value ? wholeUploadPath(*value) : std::nullopt;
        if (!path)
            return std::nullopt;
        add(kUploadOption);
        add(*path);
    }
    return line + "]\n";
}

// Where the running program listens; empty when only the program can tell (no runtime folder).
std::string instanceSocket()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return {};
    return std::string(runtime) + "/quorvella-instance";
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
    if (!std::getenv(kRelaunchMarker)) {
        const std::string socket = instanceSocket();
        const auto line = handOverArguments(argc, argv);
        if (line && !socket.empty() && qv::handOverLine(socket, *line, kAnswerTimeoutMs))
            return 0;
    }
    const std::string program = programBeside();
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "quorvella: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
