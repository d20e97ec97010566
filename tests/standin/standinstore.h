#pragma once

// Keeps the stand-in's accounts, items and uploaded files in a folder of its own, so the stand-in
// program started again finds the library and serves the links it gave out:
//   <folder>/state.json   port, accounts, items
//   <folder>/files/<code> each completed upload
// load() restores what is there (call after the routes are installed); watch() writes the state
// whenever it changed, checked twice a second on the calling thread's event loop, and once more
// when the store ends.

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

namespace qvstandin {

class StandinServer;
class AccountStandin;
class UploadStandin;

class StandinStore
{
public:
    explicit StandinStore(QString folder);
    ~StandinStore();
    StandinStore(const StandinStore &) = delete;
    StandinStore &operator=(const StandinStore &) = delete;

    // The port the stand-in listened on last time (0: none kept).
    quint16 keptPort() const;
    void load(StandinServer &server, AccountStandin &accounts, UploadStandin &uploads);
    void watch(StandinServer &server, AccountStandin &accounts);
    // Writes the state now; false when the file cannot be written.
    bool save();

    QString folder() const { return m_folder; }

private:
    QJsonObject readState() const;

    QString m_folder;
    StandinServer *m_server = nullptr;
    AccountStandin *m_accounts = nullptr;
    QByteArray m_written;
    std::unique_ptr<QObject> m_timer;
};

} // namespace qvstandin
