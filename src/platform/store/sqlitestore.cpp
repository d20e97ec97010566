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
    QString reason;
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
    moveAside(reason);
    if (openConnection() && checkAndMigrate(&reason))
        return true;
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
