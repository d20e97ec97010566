#pragma once

// Small shared utilities: a runner for command-line programs and the two operations that make
// and optimise GIF files with the GIF tool (gifsicle). Every operation blocks the caller's
// thread and keeps no state, so several threads may use them at once.

#include <QString>
#include <QStringList>

#include <optional>

class QKeyEvent;

namespace CoreUtils {

// How long a program run from here may take before it is killed: generous, as a long GIF takes
// the tool a while, but a hung tool never holds its caller for ever.
constexpr int kToolTimeLimitMs = 10 * 60 * 1000;

// Runs `program` with `arguments` (handed over as a list, never through a shell), in
// `workingDir` when given, and returns its standard output and standard error together,
// decoded as UTF-8. None when the program cannot be started, outlives kToolTimeLimitMs or its
// output is not UTF-8.
std::optional<QString> runBinary(const QString &program, const QStringList &arguments,
                                 const std::optional<QString> &workingDir = std::nullopt);

// The GIF tool: the copy beside the program when there is one, else gifsicle on the PATH.
// The environment variable QV_GIF_TOOL names another program.
QString gifToolPath();

// The tool's arguments that join the frame files ("*.g", in numeric order) of `framesFolder`
// into `outputPath`, each frame shown `delay` hundredths of a second.
QStringList gifArguments(const QString &framesFolder, const QString &outputPath, int delay,
                         bool dither);

// Joins the frames of `framesFolder` into an animated GIF at `outputPath`. True when a whole GIF
// file is at the output path afterwards and the tool reported success; otherwise `why` gets the
// reason (the tool missing, failing with its words, or killed after `timeLimitMs`). `scale`
// changes nothing.
bool createGifFromImages(const QString &framesFolder, const QString &outputPath, int delay,
                         bool dither, bool scale, QString *why = nullptr,
                         int timeLimitMs = kToolTimeLimitMs);

// Re-optimises the GIF at `inputPath` into `outputPath` with fewer colours. True when a file
// exists at the output path afterwards and the tool reported success.
bool optimizeGif(const QString &inputPath, const QString &outputPath);

// Keeps a copy of a finished recording in the folder the user chose ("saverecordingenabled" and
// "saverecordingfolder"), under its own name. A file of that name already there is left as it
// is; nothing is reported.
void saveRecordingToUserFolder(const QString &path);

// Ctrl (the platform's command key) with Return.
bool isCommandEnterEvent(const QKeyEvent &event);
// Ctrl with a plain "s" (Ctrl+Shift+S is not).
bool isCommandSEvent(const QKeyEvent &event);
// The first run of the digits 0-9 in the text ("abc123def45" -> "123"); none without a digit.
std::optional<QString> removeNonnumeric(const QString &text);

} // namespace CoreUtils
