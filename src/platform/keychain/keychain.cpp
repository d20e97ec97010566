#include "platform/keychain/keychain.h"

#include "platform/foundation/paths.h"
#include "platform/keychain/filekeychain.h"
#include "platform/keychain/secretservicekeychain.h"

#include <mutex>

namespace qv {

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
            backend = std::make_shared<SecretServiceKeychain>();
        else
            backend = std::make_shared<FileKeychain>(fallbackFilePath());
    });
    return backend;
}

} // namespace qv
