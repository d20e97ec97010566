#pragma once

// The fallback store: one JSON file of items, created with mode 0600 and replaced atomically on
// every change. The secrets are as safe as the user's home folder: that is why the Secret
// Service is preferred whenever one answers. A file that cannot be read (cut short, not JSON)
// answers Decode once and is kept aside as "<file>.damaged-<time>".

#include "platform/keychain/keychain.h"

#include <QJsonArray>

#include <mutex>

namespace qv {

class FileKeychain : public KeychainBackend
{
public:
    explicit FileKeychain(QString filePath);

    Kind kind() const override { return Kind::File; }
    QString filePath() const { return m_filePath; }

    KeychainMatch copyMatching(const QString &service, const QString &account) override;
    int update(const QString &service, const QString &account, const QByteArray &data) override;
    int add(const QString &service, const QString &account, const QByteArray &data) override;
    int remove(const QString &service, const QString &account) override;

private:
    enum class Load { Ok, Missing, Corrupt, Failed };
    Load load(QJsonArray &items) const;
    int store(const QJsonArray &items) const;

    QString m_filePath;
    std::mutex m_mutex;
};

} // namespace qv
