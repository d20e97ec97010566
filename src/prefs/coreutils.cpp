#include "prefs/coreutils.h"

#include "platform/foundation/paths.h"
#include "platform/foundation/userdefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace CoreUtils {

namespace {

struct RunResult
{
    std::optional<QString> output;
    bool succeeded = false;
    bool started = false;
    bool timedOut = false;
};

RunResult run(const QString &program, const QStringList &arguments,
              const std::optional<QString> &workingDir, int timeLimitMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (workingDir)
        process.setWorkingDirectory(*workingDir);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return {};
    // Nothing is ever written to the program: its standard input ends at once (the GIF tool
    // given no frame reads it, and would wait there until the time limit).
    process.closeWriteChannel();
    // Reading until the end of output before waiting keeps a talkative program from blocking
    // on a full pipe; a program that outlives the time limit is killed.
    QDeadlineTimer deadline(timeLimitMs);
    QByteArray buffer;
    while (!deadline.hasExpired()
           && process.waitForReadyRead(static_cast<int>(
               std::min<qint64>(deadline.remainingTime(), std::numeric_limits<int>::max()))))
        buffer += process.readAll();
    if (process.state() != QProcess::NotRunning
        && !process.waitForFinished(static_cast<int>(
            std::min<qint64>(deadline.remainingTime(), std::numeric_limits<int>::max())))) {
        process.kill();
        process.waitForFinished(-1);
        RunResult result;
        result.started = true;
        result.timedOut = true;
        return result;
    }
    buffer += process.readAll();
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(buffer);
    if (decoder.hasError())
        return {std::nullopt, ok, true, false};
    return {text, ok, true, false};
}

// A regular file that starts with a GIF signature and ends with the GIF trailer: a write cut
// short by a full disk leaves neither a complete file nor the trailer.
bool isWholeGif(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly) || file.isSequential()
        || file.size() < 14)
        return false;
    const QByteArray head = file.read(6);
    if (head != "GIF87a" && head != "GIF89a")
        return false;
    return file.seek(file.size() - 1) && file.read(1) == QByteArrayLiteral("\x3B");
}

// Why the GIF tool made no file, in words for the user.
QString toolFailure(const RunResult &result, int timeLimitMs)
{
    if (!result.started)
        return QStringLiteral("The GIF tool (%1) could not be started.").arg(gifToolPath());
    if (result.timedOut)
        return QStringLiteral("The GIF tool did not finish within %1 minutes.")
            .arg(timeLimitMs / 60000.0, 0, 'g', 3);
    const QString said = result.output.value_or(QString()).trimmed();
    return said.isEmpty() ? QStringLiteral("The GIF tool failed.")
                          : QStringLiteral("The GIF tool failed: ") + said.right(300);
}

// Orders names as people count: digit runs compare by their value, so "2.g" comes before "10.g"
// whatever the locale.
bool numericLess(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i;
            qsizetype je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            QStringView da = QStringView(a).mid(i, ie - i);
            QStringView db = QStringView(b).mid(j, je - j);
            while (da.size() > 1 && da.front() == u'0')
                da = da.mid(1);
            while (db.size() > 1 && db.front() == u'0')
                db = db.mid(1);
            if (da.size() != db.size())
                return da.size() < db.size();
            if (const int c = da.compare(db); c != 0)
                return c < 0;
            i = ie;
            j = je;
            continue;
        }
        if (const int c
            = QStringView(a).mid(i, 1).compare(QStringView(b).mid(j, 1), Qt::CaseInsensitive);
            c != 0)
            return c < 0;
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

} // namespace

std::optional<QString> runBinary(const QString &program, const QStringList &arguments,
                                 const std::optional<QString> &workingDir)
{
    return run(program, arguments, workingDir, kToolTimeLimitMs).output;
}

QString gifToolPath()
{
    const QString configured = qEnvironmentVariable("QV_GIF_TOOL");
    if (!configured.isEmpty())
        return configured;
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/gifsicle");
    if (QCoreApplication::instance() && QFileInfo(beside).isExecutable())
        return beside;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("gifsicle"));
    return found.isEmpty() ? QStringLiteral("gifsicle") : found;
}

QStringList gifArguments(const QString &framesFolder, const QString &outputPath, int delay,
                         bool dither)
{
    // Every frame comes with its own palette of at most 256 colours: no colour reduction, which
    // would blend the frames' colours into one palette of 256 and shift those it merges (greys
    // among them), so each frame keeps its exact colours in a palette of its own where the
    // frames together have more.
    QStringList arguments{QStringLiteral("--optimize=2"),
                          QStringLiteral("--gamma=srgb"),
                          QStringLiteral("--loopcount=forever"),
                          QStringLiteral("--no-conserve-memory"),
                          QStringLiteral("--delay=%1").arg(delay),
                          QStringLiteral("-o"),
                          outputPath};
    if (dither)
        arguments << QStringLiteral("--dither");
    QStringList frames;
    const QStringList names = QDir(framesFolder).entryList(QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        if (name.endsWith(QStringLiteral(".g")))
            frames << name;
    }
    std::sort(frames.begin(), frames.end(), numericLess);
    return arguments + frames;
}

bool createGifFromImages(const QString &framesFolder, const QString &outputPath, int delay,
                         bool dither, bool /*scale*/, QString *why, int timeLimitMs)
{
    const RunResult result
        = run(gifToolPath(), gifArguments(framesFolder, outputPath, delay, dither), framesFolder,
              timeLimitMs);
    if (result.succeeded && isWholeGif(outputPath))
        return true;
    if (why != nullptr)
        *why = result.succeeded ? QStringLiteral("The GIF tool wrote no whole GIF file.")
                                : toolFailure(result, timeLimitMs);
    return false;
}

bool optimizeGif(const QString &inputPath, const QString &outputPath)
{
    const QStringList arguments{QStringLiteral("--colors=256"),
                                QStringLiteral("--optimize=3"),
                                QStringLiteral("--resize-colors=128"),
                                QStringLiteral("--color-method=blend-diversity"),
                                QStringLiteral("--gamma=srgb"),
                                QStringLiteral("--loopcount=forever"),
                                QStringLiteral("--no-conserve-memory"),
                                QStringLiteral("-o"),
                                outputPath,
                                inputPath};
    const RunResult result = run(gifToolPath(), arguments, std::nullopt, kToolTimeLimitMs);
    return result.succeeded && QFileInfo(outputPath).isFile();
}

void saveRecordingToUserFolder(const QString &path)
{
    if (!qv::UserDefaults::standard().boolForKey(QStringLiteral("saverecordingenabled"))) {
        return;
    }
    // The folder's bookmark is its absolute path (DataHelper::folderBookmarkData); a folder that
    // is gone resolves to nothing.
    const QVariant bookmark
        = qv::UserDefaults::standard().object(QStringLiteral("saverecordingfolder"));
    const QString folder = bookmark.typeId() == QMetaType::QByteArray
        ? QString::fromUtf8(bookmark.toByteArray())
        : QString();
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isAbsolute() || !info.isDir()) {
        return;
    }
    // QFile::copy never replaces an existing file. The copy is the user's, in the user's folder:
    // it takes the mode the user's umask gives, not the program's own copy's 0600.
    const QString target = QDir(folder).filePath(QFileInfo(path).fileName());
    if (QFile::copy(path, target))
        ::chmod(QFile::encodeName(target).constData(), mode_t(qv::Paths::userFileMode()));
}

bool isCommandEnterEvent(const QKeyEvent &event)
{
    return event.modifiers().testFlag(Qt::ControlModifier) && event.key() == Qt::Key_Return;
}

bool isCommandSEvent(const QKeyEvent &event)
{
    return event.modifiers().testFlag(Qt::ControlModifier)
        && !event.modifiers().testFlag(Qt::ShiftModifier) && event.key() == Qt::Key_S;
}

std::optional<QString> removeNonnumeric(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && !(text[start] >= u'0' && text[start] <= u'9')) {
        ++start;
    }
    if (start == text.size()) {
        return std::nullopt;
    }
    qsizetype end = start;
    while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') {
        ++end;
    }
    return text.mid(start, end - start);
}

} // namespace CoreUtils
