#include "prefs/coreutils.h"

#include "platform/foundation/userdefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>

namespace CoreUtils {

namespace {

struct RunResult
{
    std::optional<QString> output;
    bool succeeded = false;
};

RunResult run(const QString &program, const QStringList &arguments,
              const std::optional<QString> &workingDir)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (workingDir)
        process.setWorkingDirectory(*workingDir);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return {};
    // Reading until the end of output before waiting keeps a talkative program from blocking
    // on a full pipe; there is no time limit.
    QByteArray buffer;
    while (process.waitForReadyRead(-1))
        buffer += process.readAll();
    process.waitForFinished(-1);
    buffer += process.readAll();
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(buffer);
    if (decoder.hasError())
        return {std::nullopt, ok};
    return {text, ok};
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
    return run(program, arguments, workingDir).output;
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
    QStringList arguments{QStringLiteral("--colors=256"),
                          QStringLiteral("--optimize=2"),
                          QStringLiteral("--color-method=blend-diversity"),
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
                         bool dither, bool /*scale*/)
{
    const RunResult result
        = run(gifToolPath(), gifArguments(framesFolder, outputPath, delay, dither), framesFolder);
    return result.succeeded && QFileInfo(outputPath).isFile();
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
    const RunResult result = run(gifToolPath(), arguments, std::nullopt);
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
    // QFile::copy never replaces an existing file.
    QFile::copy(path, QDir(folder).filePath(QFileInfo(path).fileName()));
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
