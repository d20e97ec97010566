#pragma once

// One SQLite file opened through QtSql: write-ahead journal, foreign keys on, a schema brought
// forward step by step (the step reached is kept in PRAGMA user_version). A file that cannot be
// opened, is not a database, is cut short, fails the quick check or was written by a newer
// schema is moved aside ("<file>.damaged-<time>", with its journal files) and a fresh one takes
// its place, with every row the damaged file still gives, so that the program still starts with
// what can be read and the data it can rebuild. A new file is readable by this user alone (0600,
// and its journal files the same).
//
// Every connection has its own name; the store belongs to the thread that opened it.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

namespace qv {

class SqliteStore
{
public:
    // One step of the schema: the statements that take version N-1 to N (step i gives N = i+1).
    using Migration = QStringList;

    SqliteStore(const QString &filePath, std::vector<Migration> migrations);
    ~SqliteStore();
    SqliteStore(const SqliteStore &) = delete;
    SqliteStore &operator=(const SqliteStore &) = delete;

    // Opens the file, moving a damaged one aside first. False when even a fresh file cannot be
    // made (read-only folder, full disk); lastError() says why.
    bool open();
    bool isOpen() const;
    void close();

    QSqlDatabase database() const;
    QString filePath() const { return m_filePath; }
    QString lastError() const { return m_lastError; }
    // Where the last damaged file was moved (empty when none was moved by this store).
    QString movedAsidePath() const { return m_movedAside; }
    // The rows taken from that file into the fresh one.
    int recoveredRows() const { return m_recoveredRows; }
    int schemaVersion() const;

    // A write transaction: begin, then commit or roll back.
    bool begin();
    bool commit();
    void rollback();

    // Runs one statement with bound values; false (and lastError) on failure.
    bool exec(const QString &sql, const QVariantList &values = {});

    // Sets a hook told of every move aside (log line); none: nothing is told.
    void setDamageHandler(std::function<void(const QString &file, const QString &reason)> handler)
    {
        m_damageHandler = std::move(handler);
    }

private:
    bool openConnection();
    bool checkAndMigrate(QString *reason);
    void moveAside(const QString &reason);
    QString damageOnDisk() const;
    void recoverRows();

    QString m_filePath;
    QString m_connectionName;
    std::vector<Migration> m_migrations;
    QString m_lastError;
    QString m_movedAside;
    int m_recoveredRows = 0;
    std::function<void(const QString &, const QString &)> m_damageHandler;
};

} // namespace qv
