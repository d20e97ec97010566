/*
 * Reads the command line in plain C++ and writes the help, version and error texts. answerOf() and
 * unknownOption() walk the arguments alike: both stop at "--", step over Qt's options with
 * qtOptionLength(), and look up the rest in kOptions to skip their values. A change to how one of
 * them skips arguments belongs in the other as well, or a value could be read as an option. The
 * help text is generated from the same table, so a new row there appears in it unasked.
 */
#include "prefs/scriptoptions.h"

#include <array>

#ifndef QV_VERSION
#error "QV_VERSION must be defined"
#endif

namespace qv::scriptoptions {

namespace {

// Names are compared whole, dashes included, so "--link=URL" does not match "--link"; a caller
// must cut off the joined value first. The pointer leads into the constant table and stays valid.
const Option *optionNamed(std::string_view name)
{
    for (const Option &option : kOptions) {
        if (option.option == name)
            return &option;
    }
    return nullptr;
}

void addLine(std::string &text, std::string_view name, std::string_view help)
{
    // "--link URL" has 10 characters and gets 14 spaces. The test below keeps the unsigned
    // subtraction from wrapping; a name of 24 characters or more gets no space before its help, so
    // names should stay shorter.
    constexpr std::size_t kColumn = 24;
    text += "  ";
    text += name;
    text.append(name.size() < kColumn ? kColumn - name.size() : 0, ' ');
    text += help;
    text += '\n';
}

// Qt's options (QGuiApplication's and QApplication's, and the X11 platform's) that take the
// next argument as their value, those that stand alone, and those whose value follows "=".
constexpr std::array<std::string_view, 15> kQtValueOptions = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qwindowgeometry",
    "geometry",
    "qwindowicon",
    "icon",
    "qwindowtitle",
    "title",
    "session",
    "display",
    "name",
    "style",
    "stylesheet",
};
// The sizes given for these arrays must match their entries: a spare slot would hold an empty
// name, and a lone "-" would match it once its dash is removed.
constexpr std::array<std::string_view, 6> kQtFlags = {
    "reverse", "widgetcount", "testability", "nograb", "dograb", "sync",
};
// The "=" is part of each prefix, so "-style=fusion" matches here as one argument, while "-style
// fusion" is found among the value options and spans two.
constexpr std::array<std::string_view, 3> kQtJoinedOptions = {
    "style=",
    "stylesheet=",
    "qmljsdebugger=",
};

template<std::size_t N>
bool isOneOf(std::string_view name, const std::array<std::string_view, N> &names)
{
    for (const std::string_view candidate : names) {
        if (candidate == name)
            return true;
    }
    return false;
}

} // namespace

// The callers ask this before they look in kOptions, so a command option named like one of Qt's
// would never be reached. Index 0, the program's name, is never an option.
int qtOptionLength(int argc, const char *const *argv, int i)
{
    if (i < 1 || i >= argc)
        return 0;
    std::string_view name = argv[i];
    // Qt reads "--platform" as "-platform".
    if (name.starts_with("--"))
        name.remove_prefix(2);
    else if (name.starts_with('-'))
        name.remove_prefix(1);
    else
        return 0;
    if (isOneOf(name, kQtFlags))
        return 1;
    // As the last argument, "-title" has no value to take and gives 0, so it is then treated like
    // any other argument.
    if (isOneOf(name, kQtValueOptions))
        return i + 1 < argc ? 2 : 0;
    for (const std::string_view prefix : kQtJoinedOptions) {
        if (name.starts_with(prefix))
            return 1;
    }
    return 0;
}

Answer answerOf(int argc, const char *const *argv)
{
    Answer answer = Answer::none;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (argument == "--help" || argument == "-h")
            return Answer::help;
        // Remembered rather than returned, because a later "--help" still has to win.
        if (argument == "--version") {
            answer = Answer::version;
            continue;
        }
        if (const int qt = qtOptionLength(argc, argv, i)) {
            // The loop's own increment adds the last step: for "-session ID" at index 1, i becomes
            // 2 here and 3 in the next round.
            i += qt - 1;
            continue;
        }
        // "--link URL": the next argument is the value, whatever it looks like.
        const Option *option = optionNamed(argument);
        if (option && !option->valueName.empty())
            ++i;
    }
    return answer;
}

// The view returned points into argv, so it is valid only as long as the argument itself.
std::optional<std::string_view> unknownOption(int argc, const char *const *argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--")
            break;
        if (!argument.starts_with('-') || argument == "-h" || argument == "--help"
            || argument == "--version")
            continue;
        if (const int qt = qtOptionLength(argc, argv, i)) {
            i += qt - 1;
            continue;
        }
        // Only the first "=" separates, so "--file=a=b.png" is looked up as "--file". Without one,
        // find() gives npos and substr() keeps the whole argument.
        const std::size_t equals = argument.find('=');
        const Option *option = optionNamed(argument.substr(0, equals));
        // "--link=URL" passes, but "--compose=x" is returned as unknown because that option takes
        // no value. A lone "-" is returned too.
        if (!option || (equals != std::string_view::npos && option->valueName.empty()))
            return argument;
        // "--link URL": the next argument is the value, whatever it looks like.
        if (equals == std::string_view::npos && !option->valueName.empty())
            ++i;
    }
    return std::nullopt;
}

std::string unknownOptionText(std::string_view option)
{
    // Only the first line of the help is used, with its line break, so usage() must keep the
    // summary of the syntax on that line.
    const std::string help = usage();
    return "quorvella: unknown option '" + std::string(option)
        + "' (put -- before a file name that starts with '-')\n"
        + help.substr(0, help.find('\n') + 1);
}

std::string usage()
{
    std::string text = "Usage: quorvella [COMMAND...] [FILE...] [quorvella:LINK]\n"
                       "\n"
                       "Screen capture and sharing. Files named on the command line are uploaded "
                       "and\n"
                       "\"quorvella:\" links are opened; without arguments the list window opens. "
                       "When the\n"
                       "program already runs, a new start hands everything to it and ends.\n"
                       "\n"
                       "Commands:\n";
    for (const Option &option : kOptions) {
        std::string name(option.option);
        if (!option.valueName.empty())
            (name += ' ') += option.valueName;
        addLine(text, name, option.help);
    }
    addLine(text, "-h, --help", "Show this help and end");
    addLine(text, "--version", "Show the version and end");
    addLine(text, "--", "End of the options: what follows is a file, whatever it starts with");
    const std::string interface(kInterfaceName);
    const std::string path(kObjectPath);
    text += "\n"
            "The same commands are methods of the D-Bus interface "
        + interface + " of the running\nprogram (service " + std::string(kServiceName) + ", object "
        + path + " on the session bus), for example:\n" + "  gdbus call --session --dest "
        + std::string(kServiceName) + " --object-path " + path + " \\\n      --method "
        + interface + ".QVScriptBookmark https://example.com\n";
    return text;
}

std::string versionLine()
{
    // Starting from a std::string makes the "+" a concatenation; two plain literals could not be
    // added.
    return std::string("quorvella ") + QV_VERSION + '\n';
}

} // namespace qv::scriptoptions
