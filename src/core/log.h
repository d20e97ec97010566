#pragma once

// The program's log: one line per entry in "message.log" in the logs folder, rotated at 1 MiB
// into the lowest free "message.log.N", with rotated copies older than seven days removed once a
// day. Logging never blocks the caller on file work.

#include <QString>

#include <optional>

namespace qv {
class DispatchQueue;
}

enum class LogType : int {
    None = 0,
    Uploading = 1,
    Recording = 2,
    Error = 3,
    General = 4,
    Verbose = 7,
};

// The LogType of a raw number, or none for numbers without a member (5, 6, > 7, < 0).
std::optional<LogType> logTypeFromRaw(int raw);
// The name a type has in the file: "None", "Uploading", "Recording", "Error", "General", "Verbose".
QString logTypeName(LogType type);

class Logger
{
public:
    static void log(const QString &message, LogType type);
    // The selector-style form. A number without a LogType member is logged as "General".
    static void Log(const QString &message, int logType);
    static bool shouldLog(const QString &message, LogType type);
    // The last 300 non-empty lines of "message.log" (at most its last 1 MiB), or none.
    static std::optional<QString> readLogs();
    // Waits until every entry queued so far has reached the file (tests, quitting).
    static void flush();
};

// The file writer. Every file access runs on its serial queue "com.quorvella.logQueue".
class Log
{
public:
    static constexpr quint64 maxFileSize = 1048576;

    static Log &shared();

    // The text-stream write: queues the text for writeToFile and returns at once.
    void write(const QString &text);
    // Runs on the log queue: rotation check, one line, daily clean-up check.
    void writeToFile(const QString &text);
    // Queues the deletion of rotated copies last modified more than seven days ago.
    void cleanUpOldFiles();

    qv::DispatchQueue &logQueue();
    // The folder of the log files; defaults to DataHelper::getLogsDirectory().
    QString logsDirectory() const;
    QString logFilePath() const;

private:
    Log();
};
