#include "platform/keychain/secretservicekeychain.h"

#include "platform/loader/lazylibrary.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QVariant>

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv {

namespace {

// libsecret, with the GLib, GObject and GIO it brings, opened when a Secret Service is first
// found on the bus: linked, they were loaded, relocated and started (two threads of their own
// among them) by every start, also where no Secret Service runs and the file is used. The GLib
// family's functions are found through libsecret, which links them.
struct Secret
{
    decltype(&secret_service_get_sync) serviceGetSync = nullptr;
    decltype(&secret_service_search_sync) serviceSearchSync = nullptr;
    decltype(&secret_service_unlock_sync) serviceUnlockSync = nullptr;
    decltype(&secret_attributes_build) attributesBuild = nullptr;
    decltype(&secret_item_get_locked) itemGetLocked = nullptr;
    decltype(&secret_item_get_secret) itemGetSecret = nullptr;
    decltype(&secret_item_load_secret_sync) itemLoadSecretSync = nullptr;
    decltype(&secret_item_set_secret_sync) itemSetSecretSync = nullptr;
    decltype(&secret_item_create_sync) itemCreateSync = nullptr;
    decltype(&secret_item_delete_sync) itemDeleteSync = nullptr;
    decltype(&secret_value_get) valueGet = nullptr;
    decltype(&secret_value_new) valueNew = nullptr;
    decltype(&secret_value_unref) valueUnref = nullptr;
    decltype(&secret_collection_for_alias_sync) collectionForAliasSync = nullptr;
    decltype(&secret_collection_get_locked) collectionGetLocked = nullptr;
    decltype(&secret_error_get_quark) errorQuark = nullptr;
    decltype(&g_cancellable_new) cancellableNew = nullptr;
    decltype(&g_cancellable_cancel) cancellableCancel = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_hash_table_unref) hashTableUnref = nullptr;
    decltype(&g_list_free_full) listFreeFull = nullptr;
    decltype(&g_list_append) listAppend = nullptr;
    decltype(&g_list_free) listFree = nullptr;
    decltype(&g_clear_error) clearError = nullptr;
};

LazyFunctions<Secret> &secretLibrary()
{
    static auto &library = *new LazyFunctions<Secret>(
        runtime::secret, "The Secret Service is not used, the token is kept in a file",
        [](const LazyLibrary &lib, Secret &f) {
            return lib.bind(f.serviceGetSync, "secret_service_get_sync")
                && lib.bind(f.serviceSearchSync, "secret_service_search_sync")
                && lib.bind(f.serviceUnlockSync, "secret_service_unlock_sync")
                && lib.bind(f.attributesBuild, "secret_attributes_build")
                && lib.bind(f.itemGetLocked, "secret_item_get_locked")
                && lib.bind(f.itemGetSecret, "secret_item_get_secret")
                && lib.bind(f.itemLoadSecretSync, "secret_item_load_secret_sync")
                && lib.bind(f.itemSetSecretSync, "secret_item_set_secret_sync")
                && lib.bind(f.itemCreateSync, "secret_item_create_sync")
                && lib.bind(f.itemDeleteSync, "secret_item_delete_sync")
                && lib.bind(f.valueGet, "secret_value_get")
                && lib.bind(f.valueNew, "secret_value_new")
                && lib.bind(f.valueUnref, "secret_value_unref")
                && lib.bind(f.collectionForAliasSync, "secret_collection_for_alias_sync")
                && lib.bind(f.collectionGetLocked, "secret_collection_get_locked")
                && lib.bind(f.errorQuark, "secret_error_get_quark")
                && lib.bind(f.cancellableNew, "g_cancellable_new")
                && lib.bind(f.cancellableCancel, "g_cancellable_cancel")
                && lib.bind(f.objectUnref, "g_object_unref")
                && lib.bind(f.hashTableUnref, "g_hash_table_unref")
                && lib.bind(f.listFreeFull, "g_list_free_full")
                && lib.bind(f.listAppend, "g_list_append") && lib.bind(f.listFree, "g_list_free")
                && lib.bind(f.clearError, "g_clear_error");
        });
    return library;
}

// The functions, once secretLibrary().load() has succeeded.
const Secret &lib()
{
    return secretLibrary().table();
}

const SecretSchema *schema()
{
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = "com.quorvella.GenericPassword";
        v.flags = SECRET_SCHEMA_NONE;
        v.attributes[0].name = "service";
        v.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        v.attributes[1].name = "account";
        v.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return v;
    }();
    return &s;
}

// Cancels a GCancellable when the time-out passes before the scope ends, so that no call into
// the bus can hold its caller (and the locks the caller holds) for longer than that.
class Deadline
{
public:
    explicit Deadline(int timeoutMs)
        : m_cancellable(lib().cancellableNew())
    {
        m_thread = std::thread([this, timeoutMs] {
            std::unique_lock lock(m_mutex);
            if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return m_done; }))
                lib().cancellableCancel(m_cancellable);
        });
    }
    ~Deadline()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        m_thread.join();
        lib().objectUnref(m_cancellable);
    }
    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    GCancellable *cancellable() const { return m_cancellable; }

private:
    GCancellable *m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

int statusOf(GError *error)
{
    int status = KeychainStatus::NotAvailable;
    if (error && error->domain == lib().errorQuark()) {
        if (error->code == SECRET_ERROR_IS_LOCKED)
            status = KeychainStatus::InteractionNotAllowed;
        else if (error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            status = KeychainStatus::ItemNotFound;
    }
    lib().clearError(&error);
    return status;
}

struct Attributes
{
    Attributes(const QString &service, const QString &account)
        : table(lib().attributesBuild(schema(), "service", service.toUtf8().constData(), "account",
                                      account.toUtf8().constData(), nullptr))
    { }
    ~Attributes()
    {
        if (table)
            lib().hashTableUnref(table);
    }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;
    GHashTable *table;
};

// The open service and the matching items of one operation, released together.
struct Session
{
    ~Session()
    {
        lib().listFreeFull(items, lib().objectUnref);
        if (service)
            lib().objectUnref(service);
    }
    SecretService *service = nullptr;
    GList *items = nullptr;
};

// Asks the Secret Service to unlock the item or collection: the service shows its own prompt
// (the user's keyring password) and answers once the user has answered it. Whether it is
// unlocked now; a prompt left unanswered is given up after the time-out.
bool unlock(SecretService *service, gpointer object, int timeoutMs)
{
    const Deadline deadline(timeoutMs);
    GList *objects = lib().listAppend(nullptr, object);
    GList *unlocked = nullptr;
    GError *error = nullptr;
    const gint count
        = lib().serviceUnlockSync(service, objects, deadline.cancellable(), &unlocked, &error);
    lib().listFree(objects);
    lib().listFreeFull(unlocked, lib().objectUnref);
    lib().clearError(&error);
    return count > 0;
}

// How a locked keyring is met: the service's prompt with its time-out, or none (a negative
// time-out) for an answer of InteractionNotAllowed at once.
struct Prompt
{
    int timeoutMs = -1;
    bool allowed() const { return timeoutMs >= 0; }
};

// Opens the service, unlocks its default collection when it is locked (a keyring that the log-in
// did not unlock: its items' attributes cannot be matched until it is) and searches for the
// items; returns a status other than Success on failure.
int search(Session &session, const QString &service, const QString &account, bool loadSecrets,
           int timeoutMs, Prompt prompt)
{
    GError *error = nullptr;
    {
        const Deadline deadline(timeoutMs);
        session.service
            = lib().serviceGetSync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &error);
        if (!session.service)
            return statusOf(error);
        SecretCollection *collection
            = lib().collectionForAliasSync(session.service, SECRET_COLLECTION_DEFAULT,
                                           SECRET_COLLECTION_NONE, deadline.cancellable(), &error);
        lib().clearError(&error);
        if (collection) {
            const bool locked = lib().collectionGetLocked(collection)
                && !(prompt.allowed() && unlock(session.service, collection, prompt.timeoutMs));
            lib().objectUnref(collection);
            if (locked)
                return KeychainStatus::InteractionNotAllowed;
        }
    }
    const Attributes attributes(service, account);
    if (!attributes.table)
        return KeychainStatus::Param;
    const int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    const Deadline deadline(timeoutMs);
    session.items = lib().serviceSearchSync(session.service, schema(), attributes.table,
                                            static_cast<SecretSearchFlags>(flags),
                                            deadline.cancellable(), &error);
    if (error)
        return statusOf(error);
    // An item of another collection that is locked.
    for (GList *l = session.items; l; l = l->next) {
        if (lib().itemGetLocked(static_cast<SecretItem *>(l->data))
            && !(prompt.allowed() && unlock(session.service, l->data, prompt.timeoutMs)))
            return KeychainStatus::InteractionNotAllowed;
    }
    return KeychainStatus::Success;
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain(int timeoutMs, int promptTimeoutMs)
    : m_timeoutMs(timeoutMs)
    , m_promptTimeoutMs(promptTimeoutMs)
{ }

bool SecretServiceKeychain::isAvailable(int timeoutMs)
{
    // Only a bus that is already there: no autolaunch of a new one.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus")))
            return false;
    }
    // Asked over the program's own connection to the bus, so that libsecret is loaded only
    // where a Secret Service runs or the bus starts one on demand (a keyring installed but not
    // running: the first call to its name starts it).
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    auto askBus = [&bus, timeoutMs](const QString &method, const QVariantList &arguments) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), method);
        ask.setArguments(arguments);
        const QDBusMessage reply = bus.call(ask, QDBus::Block, timeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1
            ? reply.arguments().first()
            : QVariant();
    };
    const bool running = askBus(QStringLiteral("NameHasOwner"), {name}).toBool();
    if (!running
        && !askBus(QStringLiteral("ListActivatableNames"), {}).toStringList().contains(name))
        return false;
    // A service without the library to reach it is no use: the file is used then.
    return secretLibrary().load() != nullptr;
}

KeychainMatch SecretServiceKeychain::copyMatching(const QString &service, const QString &account)
{
    if (!secretLibrary().load())
        return {KeychainStatus::NotAvailable, {}};
    // Reading asks the user once per process: a read that finds the keyring locked again (the
    // prompt refused) answers at once, while saving a new sign-in asks again.
    Session session;
    const int status = search(session, service, account, true, m_timeoutMs,
                              Prompt{m_readPromptAsked.exchange(true) ? -1 : m_promptTimeoutMs});
    if (status != KeychainStatus::Success)
        return {status, {}};
    if (!session.items)
        return {KeychainStatus::ItemNotFound, {}};
    auto *item = static_cast<SecretItem *>(session.items->data);
    SecretValue *value = lib().itemGetSecret(item);
    if (!value) {
        const Deadline deadline(m_timeoutMs);
        GError *error = nullptr;
        if (!lib().itemLoadSecretSync(item, deadline.cancellable(), &error))
            return {statusOf(error), {}};
        value = lib().itemGetSecret(item);
    }
    if (!value)
        return {KeychainStatus::Decode, {}};
    gsize length = 0;
    const gchar *bytes = lib().valueGet(value, &length);
    KeychainMatch match{KeychainStatus::Success, QByteArray(bytes, static_cast<qsizetype>(length))};
    lib().valueUnref(value);
    return match;
}

int SecretServiceKeychain::update(const QString &service, const QString &account,
                                  const QByteArray &data)
{
    if (!secretLibrary().load())
        return KeychainStatus::NotAvailable;
    Session session;
    const int status
        = search(session, service, account, false, m_timeoutMs, Prompt{m_promptTimeoutMs});
    if (status != KeychainStatus::Success)
        return status;
    if (!session.items)
        return KeychainStatus::ItemNotFound;
    auto *item = static_cast<SecretItem *>(session.items->data);
    SecretValue *value = lib().valueNew(data.constData(), data.size(), "text/plain");
    const Deadline deadline(m_timeoutMs);
    GError *error = nullptr;
    const bool ok = lib().itemSetSecretSync(item, value, deadline.cancellable(), &error);
    lib().valueUnref(value);
    return ok ? KeychainStatus::Success : statusOf(error);
}

int SecretServiceKeychain::add(const QString &service, const QString &account,
                               const QByteArray &data)
{
    if (!secretLibrary().load())
        return KeychainStatus::NotAvailable;
    Session session;
    const int status
        = search(session, service, account, false, m_timeoutMs, Prompt{m_promptTimeoutMs});
    if (status != KeychainStatus::Success)
        return status;
    if (session.items)
        return KeychainStatus::DuplicateItem;
    const Deadline deadline(m_timeoutMs);
    GError *error = nullptr;
    SecretCollection *collection
        = lib().collectionForAliasSync(session.service, SECRET_COLLECTION_DEFAULT,
                                       SECRET_COLLECTION_NONE, deadline.cancellable(), &error);
    if (!collection)
        return error ? statusOf(error) : KeychainStatus::NotAvailable;
    if (lib().collectionGetLocked(collection)) {
        lib().objectUnref(collection);
        return KeychainStatus::InteractionNotAllowed;
    }
    const Attributes attributes(service, account);
    const QByteArray label
        = (service + QStringLiteral(" (") + account + QStringLiteral(")")).toUtf8();
    SecretValue *value = lib().valueNew(data.constData(), data.size(), "text/plain");
    SecretItem *item
        = lib().itemCreateSync(collection, schema(), attributes.table, label.constData(), value,
                               SECRET_ITEM_CREATE_NONE, deadline.cancellable(), &error);
    lib().valueUnref(value);
    lib().objectUnref(collection);
    if (!item)
        return statusOf(error);
    lib().objectUnref(item);
    return KeychainStatus::Success;
}

int SecretServiceKeychain::remove(const QString &service, const QString &account)
{
    if (!secretLibrary().load())
        return KeychainStatus::NotAvailable;
    Session session;
    const int status
        = search(session, service, account, false, m_timeoutMs, Prompt{m_promptTimeoutMs});
    if (status != KeychainStatus::Success)
        return status;
    if (!session.items)
        return KeychainStatus::ItemNotFound;
    const Deadline deadline(m_timeoutMs);
    for (GList *l = session.items; l; l = l->next) {
        GError *error = nullptr;
        if (!lib().itemDeleteSync(static_cast<SecretItem *>(l->data), deadline.cancellable(),
                                  &error))
            return statusOf(error);
    }
    return KeychainStatus::Success;
}

} // namespace qv
