#pragma once

// Generic-password items keyed by a service and an account, in the manner of a system keychain:
// match, update, add and delete, each answering with a status code. Two stores sit behind one
// interface: the desktop's Secret Service (over D-Bus) and a private file readable by this user
// alone, for sessions where no Secret Service answers.

#include <QByteArray>
#include <QString>

#include <memory>

namespace qv {

// The status codes every store answers with. Zero is success; the others keep the values that
// callers written against a keychain already reason with.
namespace KeychainStatus {
constexpr int Success = 0;
constexpr int IOError = -36; // the store's file could not be read or written
constexpr int Param = -50; // a parameter is invalid (an empty secret)
constexpr int NotAvailable = -25291; // the store does not answer (no service, time-out)
constexpr int DuplicateItem = -25299; // add: an item with this service and account exists
constexpr int ItemNotFound = -25300; // no item with this service and account
constexpr int InteractionNotAllowed = -25308; // the item or its collection is locked
constexpr int Decode = -26275; // the stored item cannot be read back
} // namespace KeychainStatus

struct KeychainMatch
{
    int status = KeychainStatus::ItemNotFound;
    QByteArray data; // the secret, when status is Success
};

class KeychainBackend
{
public:
    enum class Kind { SecretService, File };

    virtual ~KeychainBackend() = default;
    virtual Kind kind() const = 0;

    // The secret of the item, or a status saying why there is none.
    virtual KeychainMatch copyMatching(const QString &service, const QString &account) = 0;
    // Replaces the secret of an existing item; ItemNotFound when there is none.
    virtual int update(const QString &service, const QString &account, const QByteArray &data) = 0;
    // Creates the item; DuplicateItem when one exists already.
    virtual int add(const QString &service, const QString &account, const QByteArray &data) = 0;
    // Deletes every matching item; ItemNotFound when there is none.
    virtual int remove(const QString &service, const QString &account) = 0;
};

class Keychain
{
public:
    // The store of this session, chosen once per process: the Secret Service when one answers on
    // the session bus or the bus starts one on demand (items an earlier session left in the
    // private file are carried over into it), else the private file fallbackFilePath(). The
    // environment variable QUORVELLA_KEYCHAIN=file selects the file without asking the bus.
    static std::shared_ptr<KeychainBackend> defaultBackend();
    // "<config>/keyring.json", mode 0600.
    static QString fallbackFilePath();
};

} // namespace qv
