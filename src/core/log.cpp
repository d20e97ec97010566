/*
 * Filters log messages, writes them one per line to a file and reads the end of that file back. An
 * entry passes the filter on the caller's thread; a task on one serial queue then names its type,
 * escapes the text and has it written, after a check whether the file must be rotated. Read-back,
 * flush and clean-up go through the same queue, which takes the place of a lock on the file.
 * Failures of the log itself go to standard output, since logging them would lead back to the same
 * file.
 */
#include "core/log.h"

#include "core/datahelper.h"
#include "core/displaytext.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/loader/loadreport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstdio>

namespace {

constexpr int kReadBackLines = 300;

void printOut(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Flushed at once, so the text does not sit in the buffer when standard output is a pipe or a
    // file.
    std::fflush(stdout);
}

QString timeStamp()
{
    // Local time without a zone, so stamps can repeat or jump when the clocks change.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// What the platform's loader cannot open (a system library, a module) is written here, with the
// rest of the program's errors. Set while the program's statics are made, so before anything
// can be opened; a program without this log leaves the reports on standard error.
[[maybe_unused]] const bool g_loaderReportsLogged = [] {
    qv::loader::setReportSink([](const QString &line) { Logger::log(line, LogType::Error); });
    return true;
}();

} // namespace

std::optional<LogType> logTypeFromRaw(int raw)
{
    // A plain cast would accept any int and yield a LogType that matches no member. Listing the
    // members keeps such values out: 7 gives Verbose, 5 gives none. A new member needs its number
    // here too.
    switch (raw) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
        return static_cast<LogType>(raw);
    default:
        return std::nullopt;
    }
}

QString logTypeName(LogType type)
{
    // No default branch, so the compiler can point out a member that has no name yet. The return
    // after the switch serves only values cast from a number without a member.
    switch (type) {
    case LogType::None:
        return QStringLiteral("None");
    case LogType::Uploading:
        return QStringLiteral("Uploading");
    case LogType::Recording:
        return QStringLiteral("Recording");
    case LogType::Error:
        return QStringLiteral("Error");
    case LogType::General:
        return QStringLiteral("General");
    case LogType::Verbose:
        return QStringLiteral("Verbose");
    }
    return QStringLiteral("None");
}

// ---------------------------------------------------------------------------------------------

bool Logger::shouldLog(const QString &message, LogType type)
{
    // The order of the checks decides. The disabled setting beats everything, and the socket text
    // is dropped even in verbose mode. Verbose mode then lets all the rest through. Without it,
    // "[StreamUpload] done" is dropped whatever its type, and so is every Verbose entry.
    auto &defaults = qv::UserDefaults::standard();
    if (defaults.boolForKey(QStringLiteral("logging.disabled")))
        return false;
    if (message.contains(QLatin1String("MSG_SEND_SOCKET_NOTIFICATION")))
        return false;
    if (defaults.boolForKey(QStringLiteral("logging.verbose.enabled")))
        return true;
    if (message.contains(QLatin1String("[StreamUpload]")) || type == LogType::Verbose)
        return false;
    return true;
}

void Logger::log(const QString &message, LogType type)
{
    // Checked before the hand-over, so a dropped message costs no task; the filter sees the text
    // as it was before escaping.
    if (!shouldLog(message, type))
        return;
    // One hand-over to the serial log queue, which formats the line and writes it: lines reach
    // the file in the order they were logged, and the caller does no formatting or file work.
    Log::shared().logQueue().async([message, type] {
        // One entry stays one line, whatever names from outside it carries.
        Log::shared().writeToFile(QStringLiteral("Log ") + logTypeName(type) + QStringLiteral(" : ")
                                  + DisplayText::escaped(message));
    });
}

void Logger::Log(const QString &message, int logType)
{
    log(message, logTypeFromRaw(logType).value_or(LogType::General));
}

// Runs as one synchronous task on the log queue, so it sees the entries queued before it and never
// a half-written line. The result stays none when the file is missing, cannot be opened or is not
// valid UTF-8; an empty file gives an empty text instead.
std::optional<QString> Logger::readLogs()
{
    std::optional<QString> result;
    Log::shared().logQueue().sync([&] {
        QFile file(Log::shared().logFilePath());
        if (!file.exists()) {
            printOut(QStringLiteral("Error reading logs file: The file \u201Cmessage.log\u201D "
                                    "couldn\u2019t be opened because there is no such file."));
            return;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            printOut(QStringLiteral("Error reading logs file: ") + file.errorString());
            return;
        }
        const qint64 size = file.size();
        // The file can exceed the limit, because its size is checked before a line is added: at
        // 1048570 bytes it still takes a line of 40 and grows to 1048610. The read then starts at
        // byte 34, and the first line returned may lack its beginning.
        if (size > static_cast<qint64>(Log::maxFileSize))
            file.seek(size - static_cast<qint64>(Log::maxFileSize));
        QByteArray bytes = file.readAll();
        file.close();
        // The window may begin inside a multi-byte character: skip its continuation bytes
        // rather than losing the whole read-back to one cut character.
        qsizetype skip = 0;
        // Continuation bytes have the form 10xxxxxx, and a UTF-8 character has at most three of
        // them. If the window opens on the second byte of the three-byte "€", two bytes are
        // skipped.
        while (skip < bytes.size() && skip < 3 && (static_cast<uchar>(bytes[skip]) & 0xC0) == 0x80)
            ++skip;
        if (skip > 0)
            bytes.remove(0, skip);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Stored as a QString before hasError is asked: decode only prepares the conversion, and
        // the assignment carries it out.
        const QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return;
        QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.size() > kReadBackLines)
            lines = lines.mid(lines.size() - kReadBackLines);
        result = lines.join(QLatin1Char('\n'));
    });
    return result;
}

void Logger::flush()
{
    // The queue is serial, so the empty task runs only after all entries queued before it. A
    // clean-up started by one of those entries may be queued behind it and is then not waited for.
    Log::shared().logQueue().sync([] {});
}

// ---------------------------------------------------------------------------------------------

Log::Log() = default;

Log &Log::shared()
{
    // Made on first use and never destroyed, so tasks that captured the pointer can still run
    // while the process exits.
    static auto *log = new Log;
    return *log;
}

qv::DispatchQueue &Log::logQueue()
{
    // Never destroyed: lines logged while the process exits must still find their queue.
    static auto *queue = new qv::DispatchQueuePtr(
        qv::DispatchQueue::serial(QStringLiteral("com.quorvella.logQueue")));
    return **queue;
}

QString Log::logsDirectory() const
{
    return DataHelper::getLogsDirectory();
}

QString Log::logFilePath() const
{
    return QDir(logsDirectory()).filePath(QStringLiteral("message.log"));
}

// Skips what Logger::log adds: no filter, no type name and no escaping, so a line break in the
// text reaches the file as it is.
void Log::write(const QString &text)
{
    logQueue().async([this, text] { writeToFile(text); });
}

// Must run on the log queue: the size check, the rename and the append are separate steps that
// another writer could otherwise come between.
void Log::writeToFile(const QString &text)
{
    // Drops empty texts and single characters, such as a lone line break.
    if (text.size() < 2)
        return;
    const QString path = logFilePath();
    QFileInfo info(path);
    if (info.exists()) {
        if (static_cast<quint64>(info.size()) >= maxFileSize) {
            const QDir dir(logsDirectory());
            int n = 1;
            // Takes the first free number, so the numbers do not tell the age: with copies 1 and 3
            // present, the next one becomes 2.
            while (QFileInfo::exists(
                dir.filePath(QStringLiteral("message.log.") + QString::number(n))))
                ++n;
            QFile current(path);
            // After a successful rename the path is free, and the code below starts a new file. If
            // the rename fails, the entry is still appended to the full file and the next entry
            // tries again.
            if (!current.rename(dir.filePath(QStringLiteral("message.log.") + QString::number(n))))
                printOut(QStringLiteral("Error checking log file size: ") + current.errorString());
        }
    }
    const QString stamp = timeStamp();
    QFile file(path);
    // Appended lines begin with "(time) ", while the line that starts a new file begins with
    // "time: ". Code that parses the log has to accept both.
    if (file.exists() && file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write((QStringLiteral("(") + stamp + QStringLiteral(") ") + text + QLatin1Char('\n'))
                       .toUtf8());
        file.close();
    } else {
        // Readable by this user alone, as every file of the program's.
        QFile fresh(path);
        if (fresh.open(QIODevice::WriteOnly | QIODevice::Truncate,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            fresh.write((stamp + QStringLiteral(": ") + text + QLatin1Char('\n')).toUtf8());
    }

    auto &defaults = qv::UserDefaults::standard();
    // Without a stored date the epoch stands in, so the first entry ever written starts a
    // clean-up. Afterwards the stored start of today is not before itself, and the next clean-up
    // waits for the first entry of a later day.
    QDateTime last = defaults.dateForKey(QStringLiteral("lastlogscleanup"));
    if (!last.isValid())
        last = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const QDateTime startOfDay = QDate::currentDate().startOfDay();
    if (last < startOfDay) {
        // Only queues the clean-up, so the date below is stored before any file is removed; a
        // clean-up that fails is tried again on a later day.
        cleanUpOldFiles();
        defaults.setObject(QStringLiteral("lastlogscleanup"), startOfDay);
    }
}

void Log::cleanUpOldFiles()
{
    logQueue().async([this] {
        const QDateTime cutOff = QDateTime::currentDateTime().addDays(-7);
        QDir dir(logsDirectory());
        if (!dir.exists()) {
            printOut(QStringLiteral("Error cleaning up log files: the logs folder is missing"));
            return;
        }
        const auto names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const auto &name : names) {
            // The final dot keeps the live "message.log" out of the deletion.
            if (!name.startsWith(QLatin1String("message.log.")))
                continue;
            const QFileInfo info(dir.filePath(name));
            // Renaming keeps the modification time, so the seven days count from the last line
            // written to a copy, not from its rotation. The first file that cannot be removed ends
            // the run.
            if (info.lastModified() < cutOff && !QFile::remove(info.filePath())) {
                printOut(QStringLiteral("Error cleaning up log files: cannot remove ") + name);
                return;
            }
        }
    });
}
