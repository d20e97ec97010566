// Any bytes as the keyring's fallback file: reading never fails other than with a status, and a
// secret stored over whatever was there reads back as stored.
#include "platform/keychain/filekeychain.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// The folder is made on the first call and kept for the life of the process, so each run gets the
// same path and has to replace what the run before left there.
QString filePath()
{
    // Memory-backed when possible: every store syncs the file.
    static const QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                       ? QStringLiteral("/dev/shm/qv-fuzz-keyring-XXXXXX")
                                       : QDir::tempPath()
                                           + QStringLiteral("/qv-fuzz-keyring-XXXXXX"));
    return dir.path() + QStringLiteral("/keychain.json");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = filePath();
    {
        // The inner scope closes the file, which flushes the written bytes, before the keychain
        // opens the same path.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    qv::FileKeychain keychain(path);
    const QString service = QStringLiteral("quorvella");
    const QString account = QStringLiteral("token");
    // The bytes may or may not hold this item, so no particular status is expected here, only that
    // a failed lookup carries no data.
    const auto before = keychain.copyMatching(service, account);
    if (before.status != qv::KeychainStatus::Success && !before.data.isEmpty())
        std::abort();
    // The length is passed because the secret holds a zero byte: six characters, the zero and "x"
    // make 8, while a length found by scanning would stop at 6.
    const QByteArray secret("s3cret\0x", 8);
    // Update comes first because the bytes may already hold the item; add runs only when update
    // finds none.
    int stored = keychain.update(service, account, secret);
    if (stored == qv::KeychainStatus::ItemNotFound)
        stored = keychain.add(service, account, secret);
    if (stored != qv::KeychainStatus::Success)
        std::abort();
    const auto after = keychain.copyMatching(service, account);
    if (after.status != qv::KeychainStatus::Success || after.data != secret)
        std::abort();
    if (keychain.remove(service, account) != qv::KeychainStatus::Success
        || keychain.copyMatching(service, account).status != qv::KeychainStatus::ItemNotFound)
        std::abort();
    return 0;
}
