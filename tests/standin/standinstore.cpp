/*
 * Saves the server's and the accounts' state as one JSON object and hands each part back to its
 * owner at the next start. Call load() before watch(), because watch() saves at once and would
 * otherwise replace the kept state with the current one. The server and the accounts must outlive
 * the store, whose timer and destructor both save through plain pointers to them.
 */
#include "standinstore.h"

#include "accountstandin.h"
#include "standinserver.h"
#include "uploadstandin.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

namespace qvstandin {

StandinStore::StandinStore(QString folder)
    : m_folder(std::move(folder))
{
    QDir().mkpath(m_folder + QStringLiteral("/files"));
    // The accounts' tokens are in there: the folder is the user's alone.
    QFile::setPermissions(m_folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

StandinStore::~StandinStore()
{
    m_timer.reset();
    // Without watch() there is no server to ask, so a store used only for reading leaves the file
    // as it was.
    if (m_server)
        save();
}

QJsonObject StandinStore::readState() const
{
    QFile file(m_folder + QStringLiteral("/state.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

quint16 StandinStore::keptPort() const
{
    const int port = readState().value(QStringLiteral("port")).toInt();
    return port > 0 && port <= 65535 ? static_cast<quint16>(port) : 0;
}

void StandinStore::load(StandinServer &server, AccountStandin &accounts, UploadStandin &uploads)
{
    const QJsonObject state = readState();
    server.restoreState(state.value(QStringLiteral("service")).toObject());
    accounts.restoreState(state.value(QStringLiteral("accounts")).toObject());
    uploads.keepFilesIn(m_folder + QStringLiteral("/files"));
}

void StandinStore::watch(StandinServer &server, AccountStandin &accounts)
{
    m_server = &server;
    m_accounts = &accounts;
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [this] { save(); });
    timer->start(500);
    m_timer = std::move(timer);
    save();
}

bool StandinStore::save()
{
    if (!m_server)
        return false;
    const QJsonObject state{{QStringLiteral("port"), int(m_server->port())},
                            {QStringLiteral("service"), m_server->saveState()},
                            {QStringLiteral("accounts"), m_accounts->saveState()}};
    const QByteArray bytes = QJsonDocument(state).toJson(QJsonDocument::Compact);
    if (bytes == m_written)
        return true;
    // QSaveFile replaces the old file only on commit, so a failed write leaves the previous state
    // readable.
    QSaveFile file(m_folder + QStringLiteral("/state.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        std::fprintf(stderr, "quorvella-standin: cannot write %s\n", qPrintable(file.fileName()));
        return false;
    }
    // Set only after a successful commit, so a failed save is tried again at the next tick.
    m_written = bytes;
    return true;
}

} // namespace qvstandin
