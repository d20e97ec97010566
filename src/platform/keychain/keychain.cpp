#include "platform/keychain/keychain.h"

#include "platform/foundation/paths.h"
#include "platform/keychain/filekeychain.h"
#include "platform/keychain/secretservicekeychain.h"

#include <QFileInfo>

#include <mutex>

namespace qv {

namespace {

// The Secret Service, with what an earlier session left in the private file carried over: a
// session where no keyring answered kept its items in the file, and a later one that finds a
// keyring (running, or one the bus starts on demand) must not lose them. An item the keyring
// lacks is read from the file and moved into the keyring; a removal clears both.
class CarryingKeychain : public KeychainBackend
{
public:
    explicit CarryingKeychain(const QString &filePath)
        : m_file(filePath)
    { }

    Kind kind() const override { return Kind::SecretService; }

    KeychainMatch copyMatching(const QString &service, const QString &account) override
    {
        KeychainMatch match = m_service.copyMatching(service, account);
        if (match.status != KeychainStatus::ItemNotFound || !fileHolds(service, account))
            return match;
        KeychainMatch left = m_file.copyMatching(service, account);
        if (left.status == KeychainStatus::Success
            && m_service.add(service, account, left.data) == KeychainStatus::Success)
            m_file.remove(service, account);
        return left;
    }

    int update(const QString &service, const QString &account, const QByteArray &data) override
    {
        const int status = m_service.update(service, account, data);
        if (status == KeychainStatus::Success)
            dropFileCopy(service, account);
        return status;
    }

    int add(const QString &service, const QString &account, const QByteArray &data) override
    {
        const int status = m_service.add(service, account, data);
        if (status == KeychainStatus::Success)
            dropFileCopy(service, account);
        return status;
    }

    int remove(const QString &service, const QString &account) override
    {
        const int status = m_service.remove(service, account);
        if (status != KeychainStatus::Success && status != KeychainStatus::ItemNotFound)
            return status;
        const bool fromFile = fileHolds(service, account)
            && m_file.remove(service, account) == KeychainStatus::Success;
        return status == KeychainStatus::Success || fromFile ? KeychainStatus::Success
                                                             : KeychainStatus::ItemNotFound;
    }

private:
    bool fileHolds(const QString &service, const QString &account)
    {
        return QFileInfo::exists(m_file.filePath())
            && m_file.copyMatching(service, account).status == KeychainStatus::Success;
    }
    void dropFileCopy(const QString &service, const QString &account)
    {
        if (fileHolds(service, account))
            m_file.remove(service, account);
    }

    SecretServiceKeychain m_service;
    FileKeychain m_file;
};

} // namespace

QString Keychain::fallbackFilePath()
{
    return Paths::configDirectory() + QStringLiteral("/keyring.json");
}

std::shared_ptr<KeychainBackend> Keychain::defaultBackend()
{
    static std::once_flag once;
    static std::shared_ptr<KeychainBackend> backend;
    std::call_once(once, [] {
        const bool forceFile = qEnvironmentVariable("QUORVELLA_KEYCHAIN") == QLatin1String("file");
        if (!forceFile && SecretServiceKeychain::isAvailable())
            backend = std::make_shared<CarryingKeychain>(fallbackFilePath());
        else
            backend = std::make_shared<FileKeychain>(fallbackFilePath());
    });
    return backend;
}

} // namespace qv
