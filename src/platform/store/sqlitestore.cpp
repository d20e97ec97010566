#include "platform/store/sqlitestore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

namespace qv {

namespace {

const QStringList kJournalSuffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};

} // namespace

SqliteStore::SqliteStore(const QString &filePath, std::vector<Migration> migrations)
    : m_filePath(filePath)
    , m_connectionName(QStringLiteral("qvstore-") + QUuid::createUuid().toString(QUuid::Id128))
    , m_migrations(std::move(migrations))
{ }

SqliteStore::~SqliteStore()
{
    close();
}

QSqlDatabase SqliteStore::database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

bool SqliteStore::isOpen() const
{
    return QSqlDatabase::contains(m_connectionName) && database().isOpen();
}

void SqliteStore::close()
{
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase db = database();
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

bool SqliteStore::openConnection()
{
    close();
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // A new file is made readable by this user alone; SQLite gives its journal files the same
    // mode.
    const int made = ::open(QFile::encodeName(m_filePath).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made >= 0)
        ::close(made);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(m_filePath);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        m_lastError = db.lastError().text();
        return false;
    }
    return true;
}

bool SqliteStore::open()
{
    m_lastError.clear();
    QString reason = damageOnDisk();
    if (reason.isEmpty()) {
        if (openConnection() && checkAndMigrate(&reason))
            return true;
        if (reason.isEmpty())
            reason = m_lastError;
        close();
        if (!QFileInfo::exists(m_filePath)) {
            // Nothing to move aside: the folder itself refuses us.
            m_lastError = reason;
            return false;
        }
    }
    moveAside(reason);
    if (openConnection() && checkAndMigrate(&reason)) {
        recoverRows();
        return true;
    }
    m_lastError = reason.isEmpty() ? m_lastError : reason;
    close();
    return false;
}

bool SqliteStore::checkAndMigrate(QString *reason)
{
    QSqlDatabase db = database();
    QSqlQuery q(db);
    // The quick check reads every page, so a file that is not a database fails here too.
    if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()) {
        *reason = q.lastError().text();
        return false;
    }
    if (q.value(0).toString() != QStringLiteral("ok")) {
        *reason = QStringLiteral("quick check: ") + q.value(0).toString();
        return false;
    }
    q.finish();
    if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next()) {
        *reason = q.lastError().text();
        return false;
    }
    q.finish();
    if (!q.exec(QStringLiteral("PRAGMA foreign_keys=ON"))) {
        *reason = q.lastError().text();
        return false;
    }
    const int version = schemaVersion();
    if (version < 0) {
        *reason = QStringLiteral("unreadable schema version");
        return false;
    }
    if (version > int(m_migrations.size())) {
        *reason = QStringLiteral("schema version %1 is newer than this program's %2")
                      .arg(version)
                      .arg(m_migrations.size());
        return false;
    }
    for (int step = version; step < int(m_migrations.size()); ++step) {
        if (!begin()) {
            *reason = m_lastError;
            return false;
        }
        bool ok = true;
        for (const QString &sql : m_migrations[size_t(step)]) {
            if (!exec(sql)) {
                ok = false;
                break;
            }
        }
        // PRAGMA takes no bound values; the number is our own.
        if (ok)
            ok = exec(QStringLiteral("PRAGMA user_version=%1").arg(step + 1));
        if (!ok || !commit()) {
            *reason = m_lastError;
            rollback();
            return false;
        }
    }
    return true;
}

// What SQLite does not see: pages in the write-ahead log stand in for those of the file, so a
// file cut short or overwritten beside a log that holds them still opens, and is then written
// over by the next checkpoint. Empty when nothing is wrong that way.
QString SqliteStore::damageOnDisk() const
{
    QFile file(m_filePath);
    if (!file.exists())
        return {};
    const QFileInfo log(m_filePath + QStringLiteral("-wal"));
    const qint64 size = file.size();
    if (size == 0)
        return log.exists() && log.size() > 0
            ? QStringLiteral("the file is empty beside a write-ahead log that holds data")
            : QString();
    if (!file.open(QIODevice::ReadOnly))
        return {}; // opening says why
    const QByteArray header = file.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3", 16)))
        return QStringLiteral("the file does not begin as a database");
    int pageSize = (uchar(header.at(16)) << 8) | uchar(header.at(17));
    if (pageSize == 1)
        pageSize = 65536;
    if (pageSize >= 512 && (pageSize & (pageSize - 1)) == 0 && size % pageSize != 0)
        return QStringLiteral("the file is cut short (%1 bytes, not whole pages of %2)")
            .arg(size)
            .arg(pageSize);
    return {};
}

// Takes into the fresh file every row the damaged one still gives, table by table, read from a
// copy so that the kept file stays as it was. A table that cannot be read is left as the fresh
// file has it; rows that point at a row that could not be read go.
void SqliteStore::recoverRows()
{
    m_recoveredRows = 0;
    if (m_movedAside.isEmpty())
        return;
    const QString copy = m_movedAside + QStringLiteral("-reading");
    const auto removeCopy = [&copy] {
        for (const QString &suffix : kJournalSuffixes)
            QFile::remove(copy + suffix);
    };
    removeCopy();
    for (const QString &suffix : {QString(), QStringLiteral("-wal")})
        if (QFileInfo::exists(m_movedAside + suffix))
            QFile::copy(m_movedAside + suffix, copy + suffix);
    QSqlDatabase db = database();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("ATTACH DATABASE ? AS damaged"));
    q.addBindValue(copy);
    if (!q.exec()) {
        removeCopy();
        return;
    }
    q.finish();
    // Only rows of this schema fit the fresh tables as they stand.
    const bool sameSchema = q.exec(QStringLiteral("PRAGMA damaged.user_version")) && q.next()
        && q.value(0).toInt() == schemaVersion();
    q.finish();
    if (sameSchema && q.exec(QStringLiteral("PRAGMA foreign_keys=OFF"))) {
        QStringList tables;
        if (q.exec(QStringLiteral("SELECT name FROM main.sqlite_master WHERE type = 'table' AND "
                                  "name NOT LIKE 'sqlite_%'")))
            while (q.next())
                tables.append(q.value(0).toString());
        q.finish();
        for (const QString &table : std::as_const(tables)) {
            // The names are the schema's own.
            if (q.exec(QStringLiteral("INSERT OR IGNORE INTO main.\"%1\" SELECT * FROM "
                                      "damaged.\"%1\"")
                           .arg(table)))
                m_recoveredRows += q.numRowsAffected();
            q.finish();
        }
        QList<std::pair<QString, qlonglong>> dangling;
        if (q.exec(QStringLiteral("PRAGMA main.foreign_key_check")))
            while (q.next())
                dangling.append({q.value(0).toString(), q.value(1).toLongLong()});
        q.finish();
        for (const auto &[table, row] : std::as_const(dangling)) {
            if (exec(QStringLiteral("DELETE FROM main.\"%1\" WHERE rowid = ?").arg(table), {row}))
                --m_recoveredRows;
        }
        q.exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        q.finish();
    }
    q.exec(QStringLiteral("DETACH DATABASE damaged"));
    q.finish();
    removeCopy();
}

void SqliteStore::moveAside(const QString &reason)
{
    const QString stamp
        = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString target = m_filePath + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = m_filePath + QStringLiteral(".damaged-") + stamp + QLatin1Char('-')
            + QString::number(n);
    for (const QString &suffix : kJournalSuffixes) {
        const QString from = m_filePath + suffix;
        if (!QFileInfo::exists(from))
            continue;
        if (!QFile::rename(from, target + suffix))
            QFile::remove(from);
    }
    m_movedAside = target;
    if (m_damageHandler)
        m_damageHandler(target, reason);
}

int SqliteStore::schemaVersion() const
{
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return -1;
    return q.value(0).toInt();
}

bool SqliteStore::begin()
{
    if (!database().transaction()) {
        m_lastError = database().lastError().text();
        return false;
    }
    return true;
}

bool SqliteStore::commit()
{
    if (!database().commit()) {
        m_lastError = database().lastError().text();
        return false;
    }
    return true;
}

void SqliteStore::rollback()
{
    database().rollback();
}

bool SqliteStore::exec(const QString &sql, const QVariantList &values)
{
    QSqlQuery q(database());
    if (!q.prepare(sql)) {
        m_lastError = q.lastError().text();
        return false;
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        m_lastError = q.lastError().text();
        return false;
    }
    return true;
}

} // namespace qv
