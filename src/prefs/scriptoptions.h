#pragma once

// The options of `quorvella` and the bus names of its scripting interface, in plain C++: the
// program builds its commands from this table (scriptcommands.h), and the small `quorvella`
// command, which links no Qt, answers --help and --version from it without starting the program.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qv::scriptoptions {

inline constexpr std::string_view kServiceName = "com.quorvella.Quorvella";
inline constexpr std::string_view kObjectPath = "/com/quorvella/Quorvella";
inline constexpr std::string_view kInterfaceName = "com.quorvella.Quorvella";

// One command: its class name (the bus method), its option on the command line, the name of the
// option's value (empty: none), one line of help and the bus type of its parameter (empty:
// none).
struct Option
{
    std::string_view className;
    std::string_view option;
    std::string_view valueName;
    std::string_view help;
    std::string_view busType;
};

inline constexpr std::array<Option, 11> kOptions = {{
    {"QVScriptShowWindow", "--show-window", "", "Open the list window", ""},
    {"QVScriptHideWindow", "--hide-window", "", "Close the list window", ""},
    {"QVScriptCaptureScreenshot", "--capture-screenshot", "",
     "Capture a screenshot and open it in the editor", ""},
    {"QVScriptCaptureScreencast", "--capture-screencast", "", "Start a screen recording", ""},
    {"QVScriptCompose", "--compose", "", "Open the note window", ""},
    {"QVScriptRecordVoiceClip", "--record-voice-clip", "", "Start recording a voice clip", ""},
    {"QVScriptUploadFromClipboard", "--upload-clipboard", "", "Upload what the clipboard holds",
     ""},
    {"QVScriptBookmark", "--link", "URL",
     "Hand over a link: it is not uploaded on its own, and a notice says so", "s"},
    {"QVScriptUpload", "--file", "PATH", "Upload a file or folder (repeat for more)", "as"},
    {"shareItems", "--share-clipboard", "",
     "Upload what the clipboard holds (the desktop's share entry)", ""},
    {"annotateImage", "--annotate", "PATH", "Open an image in the editor", "as"},
}};

// Qt's own options, which every Qt program takes and the toolkit removes from the command line
// before the program reads it (a desktop's session restore starts a program with "-session ID"):
// how many arguments the one at argv[i] spans with its value, written with one dash or two; 0
// when it is none of them, or a value it needs is missing.
int qtOptionLength(int argc, const char *const *argv, int i);

// What a command line asks of the options answered without the program: "--help" (or "-h")
// wins over "--version". The line is read as the program reads it: an option's value is never
// taken for an option, and "--" ends the options.
enum class Answer { none, help, version };
Answer answerOf(int argc, const char *const *argv);

// The first argument that is written as an option (it starts with "-" and comes before any
// "--") but is none of the command's: not in kOptions (a value joined by "=" only to one that
// takes a value), nor "-h", "--help" or "--version", nor one of Qt's own. An option's value is
// never taken for an option. None when there is no such argument.
std::optional<std::string_view> unknownOption(int argc, const char *const *argv);

// What `quorvella` writes to standard error for such an option before it exits with status 2:
// a line naming it and the usage line.
std::string unknownOptionText(std::string_view option);

// The text of `quorvella --help`.
std::string usage();

// The line of `quorvella --version`: "quorvella 1.0.0".
std::string versionLine();

} // namespace qv::scriptoptions
