/*
 * Keeps secrets as base64 strings in a JSON array, each found by a linear match on service and
 * account. A public operation takes the mutex, reads the whole file through load(), works on that
 * copy and, if it changed something, writes the full array back through store(). No items are
 * cached between calls. load() and store() take no lock themselves, so they must be called with
 * the mutex held.
 */
#include "platform/keychain/filekeychain.h"

#include "platform/foundation/atomicfile.h"
#include "platform/foundation/damagedfile.h"
#include "platform/foundation/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <cerrno>

namespace qv {

namespace {

const QString kService = QStringLiteral("service");
const QString kAccount = QStringLiteral("account");
const QString kData = QStringLiteral("data");

// Gives the first match, or -1. An entry of the wrong type reads as empty strings instead of
// stopping the search.
int indexOf(const QJsonArray &items, const QString &service, const QString &account)
{
    for (int i = 0; i < items.size(); ++i) {
        const QJsonObject o = items.at(i).toObject();
        if (o.value(kService).toString() == service && o.value(kAccount).toString() == account)
            return i;
    }
    return -1;
}

QJsonObject makeItem(const QString &service, const QString &account, const QByteArray &data)
{
    QJsonObject o;
    o.insert(kService, service);
    o.insert(kAccount, account);
    // A JSON string holds text, so arbitrary bytes go in as base64: "abc" is stored as "YWJj".
    o.insert(kData, QString::fromLatin1(data.toBase64()));
    return o;
}

} // namespace

FileKeychain::FileKeychain(QString filePath)
    : m_filePath(std::move(filePath))
{ }

// Leaves `items` empty on every result but Ok, which lets the writing methods treat Missing and
// Corrupt alike, as a store with no items.
FileKeychain::Load FileKeychain::load(QJsonArray &items) const
{
    items = {};
    const QByteArray path = QFile::encodeName(m_filePath);
    struct stat st
    {
    };
    // Only ENOENT means there is no file yet. Were another error, such as a denied folder,
    // reported as Missing, add() would start from an empty array and could replace existing
    // secrets.
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT ? Load::Missing : Load::Failed;
    // Nobody but the owner may read the secrets, whoever loosened the mode.
    if ((st.st_mode & 077) != 0)
        ::chmod(path.constData(), S_IRUSR | S_IWUSR);
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return Load::Failed;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    file.close();
    if (!doc.isObject() || !doc.object().value(QStringLiteral("items")).isArray()) {
        // Kept for a look; the next sign-in writes a fresh file.
        keepDamagedFile(m_filePath);
        return Load::Corrupt;
    }
    items = doc.object().value(QStringLiteral("items")).toArray();
    return Load::Ok;
}

int FileKeychain::store(const QJsonArray &items) const
{
    const QFileInfo info(m_filePath);
    if (!Paths::makePrivatePath(info.absolutePath()))
        return KeychainStatus::IOError;
    QJsonObject root;
    root.insert(QStringLiteral("items"), items);
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Compact);

    // A new file of mode 0600 beside the old one, synced, renamed over it, and its folder synced:
    // a power cut leaves the old secrets or the new ones, and a stored secret stays stored.
    if (!writeFileAtomically(m_filePath, bytes))
        return KeychainStatus::IOError;
    return KeychainStatus::Success;
}

KeychainMatch FileKeychain::copyMatching(const QString &service, const QString &account)
{
    std::lock_guard lock(m_mutex);
    QJsonArray items;
    // Reading is where Corrupt gets its own answer; the writing methods stop only on Failed.
    switch (load(items)) {
    case Load::Missing:
        return {KeychainStatus::ItemNotFound, {}};
    case Load::Failed:
        return {KeychainStatus::IOError, {}};
    case Load::Corrupt:
        return {KeychainStatus::Decode, {}};
    case Load::Ok:
        break;
    }
    const int i = indexOf(items, service, account);
    if (i < 0)
        return {KeychainStatus::ItemNotFound, {}};
    const QJsonValue data = items.at(i).toObject().value(kData);
    if (!data.isString())
        return {KeychainStatus::Decode, {}};
    // The default decoding skips invalid characters and would return a wrong secret as Success;
    // the strict option turns such damage into Decode.
    const auto decoded = QByteArray::fromBase64Encoding(data.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {KeychainStatus::Decode, {}};
    return {KeychainStatus::Success, *decoded};
}

// With a missing or corrupt file the search runs on an empty array, so the answer is ItemNotFound
// and nothing is written.
int FileKeychain::update(const QString &service, const QString &account, const QByteArray &data)
{
    std::lock_guard lock(m_mutex);
    QJsonArray items;
    if (load(items) == Load::Failed)
        return KeychainStatus::IOError;
    const int i = indexOf(items, service, account);
    if (i < 0)
        return KeychainStatus::ItemNotFound;
    items.replace(i, makeItem(service, account, data));
    return store(items);
}

int FileKeychain::add(const QString &service, const QString &account, const QByteArray &data)
{
    std::lock_guard lock(m_mutex);
    QJsonArray items;
    // A file that cannot be parsed holds nothing usable: it is replaced.
    if (load(items) == Load::Failed)
        return KeychainStatus::IOError;
    // Checked under the same lock as the append, so two threads adding the same item through this
    // object cannot both succeed.
    if (indexOf(items, service, account) >= 0)
        return KeychainStatus::DuplicateItem;
    items.append(makeItem(service, account, data));
    return store(items);
}

int FileKeychain::remove(const QString &service, const QString &account)
{
    std::lock_guard lock(m_mutex);
    QJsonArray items;
    if (load(items) == Load::Failed)
        return KeychainStatus::IOError;
    bool found = false;
    // Removal shifts later entries down, so the search starts afresh each time: for A, B, A,
    // removing A takes index 0, then index 1, then gets -1.
    for (int i = indexOf(items, service, account); i >= 0; i = indexOf(items, service, account)) {
        items.removeAt(i);
        found = true;
    }
    // Without a match the file is not rewritten.
    if (!found)
        return KeychainStatus::ItemNotFound;
    return store(items);
}

} // namespace qv
