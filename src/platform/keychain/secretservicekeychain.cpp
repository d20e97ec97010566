#include "platform/keychain/secretservicekeychain.h"

#include <QDir>
#include <QFileInfo>

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qv {

namespace {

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
        : m_cancellable(g_cancellable_new())
    {
        m_thread = std::thread([this, timeoutMs] {
            std::unique_lock lock(m_mutex);
            if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return m_done; }))
                g_cancellable_cancel(m_cancellable);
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
        g_object_unref(m_cancellable);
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
    if (error && error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED)
            status = KeychainStatus::InteractionNotAllowed;
        else if (error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            status = KeychainStatus::ItemNotFound;
    }
    g_clear_error(&error);
    return status;
}

struct Attributes
{
    Attributes(const QString &service, const QString &account)
        : table(secret_attributes_build(schema(), "service", service.toUtf8().constData(),
                                        "account", account.toUtf8().constData(), nullptr))
    { }
    ~Attributes()
    {
        if (table)
            g_hash_table_unref(table);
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
        g_list_free_full(items, g_object_unref);
        if (service)
            g_object_unref(service);
    }
    SecretService *service = nullptr;
    GList *items = nullptr;
};

// Opens the service and searches for the items; returns a status other than Success on failure.
int search(Session &session, const QString &service, const QString &account, bool loadSecrets,
           GCancellable *cancellable)
{
    GError *error = nullptr;
    session.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
    if (!session.service)
        return statusOf(error);
    const Attributes attributes(service, account);
    if (!attributes.table)
        return KeychainStatus::Param;
    const int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    session.items
        = secret_service_search_sync(session.service, schema(), attributes.table,
                                     static_cast<SecretSearchFlags>(flags), cancellable, &error);
    if (error)
        return statusOf(error);
    return KeychainStatus::Success;
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain(int timeoutMs)
    : m_timeoutMs(timeoutMs)
{ }

bool SecretServiceKeychain::isAvailable(int timeoutMs)
{
    // Only a bus that is already there: no autolaunch of a new one.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus")))
            return false;
    }
    const Deadline deadline(timeoutMs);
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // Losing the session bus must not end the program.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    GVariant *reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, timeoutMs, deadline.cancellable(), &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned != FALSE;
}

KeychainMatch SecretServiceKeychain::copyMatching(const QString &service, const QString &account)
{
    const Deadline deadline(m_timeoutMs);
    Session session;
    const int status = search(session, service, account, true, deadline.cancellable());
    if (status != KeychainStatus::Success)
        return {status, {}};
    if (!session.items)
        return {KeychainStatus::ItemNotFound, {}};
    auto *item = static_cast<SecretItem *>(session.items->data);
    if (secret_item_get_locked(item))
        return {KeychainStatus::InteractionNotAllowed, {}};
    SecretValue *value = secret_item_get_secret(item);
    if (!value) {
        GError *error = nullptr;
        if (!secret_item_load_secret_sync(item, deadline.cancellable(), &error))
            return {statusOf(error), {}};
        value = secret_item_get_secret(item);
    }
    if (!value)
        return {KeychainStatus::Decode, {}};
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    KeychainMatch match{KeychainStatus::Success, QByteArray(bytes, static_cast<qsizetype>(length))};
    secret_value_unref(value);
    return match;
}

int SecretServiceKeychain::update(const QString &service, const QString &account,
                                  const QByteArray &data)
{
    const Deadline deadline(m_timeoutMs);
    Session session;
    const int status = search(session, service, account, false, deadline.cancellable());
    if (status != KeychainStatus::Success)
        return status;
    if (!session.items)
        return KeychainStatus::ItemNotFound;
    auto *item = static_cast<SecretItem *>(session.items->data);
    if (secret_item_get_locked(item))
        return KeychainStatus::InteractionNotAllowed;
    SecretValue *value = secret_value_new(data.constData(), data.size(), "text/plain");
    GError *error = nullptr;
    const bool ok = secret_item_set_secret_sync(item, value, deadline.cancellable(), &error);
    secret_value_unref(value);
    return ok ? KeychainStatus::Success : statusOf(error);
}

int SecretServiceKeychain::add(const QString &service, const QString &account,
                               const QByteArray &data)
{
    const Deadline deadline(m_timeoutMs);
    Session session;
    int status = search(session, service, account, false, deadline.cancellable());
    if (status != KeychainStatus::Success)
        return status;
    if (session.items)
        return KeychainStatus::DuplicateItem;
    GError *error = nullptr;
    SecretCollection *collection
        = secret_collection_for_alias_sync(session.service, SECRET_COLLECTION_DEFAULT,
                                           SECRET_COLLECTION_NONE, deadline.cancellable(), &error);
    if (!collection)
        return error ? statusOf(error) : KeychainStatus::NotAvailable;
    if (secret_collection_get_locked(collection)) {
        g_object_unref(collection);
        return KeychainStatus::InteractionNotAllowed;
    }
    const Attributes attributes(service, account);
    const QByteArray label
        = (service + QStringLiteral(" (") + account + QStringLiteral(")")).toUtf8();
    SecretValue *value = secret_value_new(data.constData(), data.size(), "text/plain");
    SecretItem *item
        = secret_item_create_sync(collection, schema(), attributes.table, label.constData(), value,
                                  SECRET_ITEM_CREATE_NONE, deadline.cancellable(), &error);
    secret_value_unref(value);
    g_object_unref(collection);
    if (!item)
        return statusOf(error);
    g_object_unref(item);
    status = KeychainStatus::Success;
    return status;
}

int SecretServiceKeychain::remove(const QString &service, const QString &account)
{
    const Deadline deadline(m_timeoutMs);
    Session session;
    const int status = search(session, service, account, false, deadline.cancellable());
    if (status != KeychainStatus::Success)
        return status;
    if (!session.items)
        return KeychainStatus::ItemNotFound;
    for (GList *l = session.items; l; l = l->next) {
        GError *error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem *>(l->data), deadline.cancellable(),
                                     &error))
            return statusOf(error);
    }
    return KeychainStatus::Success;
}

} // namespace qv
