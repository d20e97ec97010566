/*
 * Keeps one shared in-memory object for each loaded row of the styling tables and writes edits
 * back in one transaction. Fetches first reconcile the per-table maps with the store, then return
 * the live rows in row order followed by new objects that have no row yet. Inserts, edits and
 * deletions only mark an object and queue it in m_pending; save() has writePending() turn the
 * queue into SQL, and after the commit it moves new objects into the maps and drops deleted ones.
 * A negative row id marks an object without a row, and fetching, reference binding and rollback
 * all rely on that. The two clear methods go around the queue and delete rows directly.
 */
#include "annotation/styling/stylingcontext.h"

#include "platform/store/sqlitestore.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace {

// Gives the value to bind for a reference column. A missing object and one that has no row yet
// both become a typed SQL NULL, so a placeholder id such as -1 never lands in a foreign key.
QVariant refKey(const std::shared_ptr<StoredObject> &object)
{
    if (!object || object->rowId() < 0)
        return QVariant(QMetaType::fromType<qlonglong>());
    return QVariant(qlonglong(object->rowId()));
}

// Binds no text as SQL NULL. reconcilePresets() reads NULL back as none, so the difference between
// no name and an empty one survives a save and a load.
QVariant optionalText(const std::optional<QString> &text)
{
    if (!text)
        return QVariant(QMetaType::fromType<QString>());
    // An empty name is a name: keep it apart from none.
    return QVariant(text->isNull() ? QStringLiteral("") : *text);
}

// Prepares and executes one statement. The values fill the "?" marks from left to right, so their
// order must match the SQL. The error text is written only on failure and may be left out by
// passing null; on success the caller's string is untouched.
bool run(QSqlQuery &q, const QString &sql, const QVariantList &values, QString *error)
{
    if (!q.prepare(sql)) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        if (error)
            *error = q.lastError().text();
        return false;
    }
    return true;
}

// Drops the map entries whose row was not in the last query: with keys 1, 2, 3 and seen rows 1 and
// 3, entry 2 goes. Only the map's reference is released, so an object somebody else holds lives
// on.
template<typename Map>
void eraseUnseen(Map &map, const QSet<qint64> &seen)
{
    // The iterator advances here only when the entry is kept, since erase() already returns the
    // one after the removed entry.
    for (auto it = map.begin(); it != map.end();) {
        if (seen.contains(it.key()))
            ++it;
        else
            it = map.erase(it);
    }
}

// Sorts a copy by ascending row id, so that callers get a stable order whatever order the map
// yields. Row ids are the map keys and thus distinct, so ties do not arise.
template<typename T>
QList<std::shared_ptr<T>> inRowOrder(const QList<std::shared_ptr<T>> &rows)
{
    QList<std::shared_ptr<T>> sorted = rows;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto &a, const auto &b) { return a->rowId() < b->rowId(); });
    return sorted;
}

} // namespace

// Gives the SQL that creates the tables, as a single list of statements in which an index or
// trigger follows the table it is on. pk is SQLite's own row id, which is what lets writePending()
// take it from lastInsertId(); id is a separate number that the schema does not force to be
// unique. The SET NULL actions need SQLite's foreign key enforcement to be switched on for the
// connection.
std::vector<QStringList> StylingContext::schema()
{
    return {
        {
            QStringLiteral(
                "CREATE TABLE background (pk INTEGER PRIMARY KEY, kind INTEGER NOT NULL, "
                "id INTEGER NOT NULL, custom INTEGER NOT NULL, red REAL, green REAL, "
                "blue REAL, alpha REAL, background TEXT, thumb TEXT)"),
            QStringLiteral("CREATE INDEX background_kind_id ON background (kind, id)"),
            QStringLiteral(
                "CREATE TABLE aspect_ratio (pk INTEGER PRIMARY KEY, id INTEGER NOT NULL, "
                "name TEXT, width REAL, height REAL)"),
            QStringLiteral("CREATE TABLE layout_setting (pk INTEGER PRIMARY KEY, padding REAL, "
                           "inset REAL, rounded REAL, shadow REAL, autobalance INTEGER)"),
            QStringLiteral(
                "CREATE TABLE image_alignment (pk INTEGER PRIMARY KEY, position INTEGER)"),
            QStringLiteral("CREATE TABLE watermark (pk INTEGER PRIMARY KEY, text TEXT, image TEXT, "
                           "is_image INTEGER, padding REAL, size REAL, shadow INTEGER, "
                           "show INTEGER)"),
            QStringLiteral(
                "CREATE TABLE preset (pk INTEGER PRIMARY KEY, id INTEGER NOT NULL, name TEXT, "
                "aspect_ratio_pk INTEGER REFERENCES aspect_ratio (pk) ON DELETE SET NULL, "
                "background_pk INTEGER REFERENCES background (pk) ON DELETE SET NULL, "
                "image_alignment_pk INTEGER REFERENCES image_alignment (pk) ON DELETE SET NULL, "
                "layout_setting_pk INTEGER REFERENCES layout_setting (pk) ON DELETE SET NULL)"),
            QStringLiteral("CREATE INDEX preset_id ON preset (id)"),
            // A preset's layout and alignment rows are its own: they go with it.
            QStringLiteral("CREATE TRIGGER preset_owned_rows AFTER DELETE ON preset BEGIN "
                           "DELETE FROM layout_setting WHERE pk = OLD.layout_setting_pk; "
                           "DELETE FROM image_alignment WHERE pk = OLD.image_alignment_pk; END"),
        },
    };
}

// The store is borrowed, not owned. It may be null or closed: reads then fail, and so does a save
// that has something to write.
StylingContext::StylingContext(qv::SqliteStore *store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{ }

StylingContext::~StylingContext()
{
    // Objects outlive the context in their holders; they must not reach back into it.
    auto detach = [](auto &map) {
        for (auto &object : map)
            object->m_context = nullptr;
    };
    detach(m_backgrounds);
    detach(m_aspectRatios);
    detach(m_layoutSettings);
    detach(m_imageAlignments);
    detach(m_presets);
    // New objects are in no map until they are saved, so the queue has to be walked as well. An
    // edited object may be met twice, which does no harm.
    for (auto &object : m_pending)
        object->m_context = nullptr;
}

bool StylingContext::isAvailable() const
{
    return m_store && m_store->isOpen();
}

// Marks a fresh object as new and queues it. The queue holds a strong reference, so the object
// reaches the next save even if the caller lets go of its pointer. No SQL runs here, and the row
// id stays negative until the insert.
template<typename T>
std::shared_ptr<T> StylingContext::adopt(std::shared_ptr<T> object)
{
    object->m_inserted = true;
    m_pending.push_back(object);
    return object;
}

std::shared_ptr<Background> StylingContext::insertBackground(BackgroundKind kind)
{
    return adopt(std::make_shared<Background>(this, kind));
}

std::shared_ptr<AspectRatio> StylingContext::insertAspectRatio()
{
    return adopt(std::make_shared<AspectRatio>(this));
}

std::shared_ptr<LayoutSetting> StylingContext::insertLayoutSetting()
{
    return adopt(std::make_shared<LayoutSetting>(this));
}

std::shared_ptr<ImageAlignment> StylingContext::insertImageAlignment()
{
    return adopt(std::make_shared<ImageAlignment>(this));
}

std::shared_ptr<Preset> StylingContext::insertPreset()
{
    return adopt(std::make_shared<Preset>(this));
}

// Queues an edited object for the next save and keeps it alive until then. The object must already
// be owned by a shared_ptr, so this cannot be called from its constructor.
void StylingContext::objectChanged(StoredObject *object)
{
    m_pending.push_back(object->shared_from_this());
}

// Marks an object as deleted and settles what hangs on it: a preset takes its layout and alignment
// along, while a background or aspect ratio is first taken out of the presets that use it. The row
// itself stays in the store until save().
void StylingContext::deleteObject(const std::shared_ptr<StoredObject> &object)
{
    // This also ends the recursion for a preset without a layout or alignment, and makes a second
    // deletion harmless. Objects whose deletion was saved have no context any more and stop here
    // too.
    if (!object || object->m_deleted || object->m_context != this)
        return;
    // Read before the deleted flag is set, because it tells whether the object is already in the
    // queue. Queuing it a second time would run its statements twice.
    const bool wasPending = object->hasChanges();
    object->m_deleted = true;
    if (!wasPending)
        m_pending.push_back(object);

    // Visits the presets in the map and then those that have no row yet; an edited preset with a
    // row is in both places and is skipped in the queue.
    auto everyPreset = [this](const auto &visit) {
        // Both loops run over copies, because changing a preset from within the visit can append
        // to m_pending, and that would invalidate the iterators of the live container.
        const auto stored = m_presets;
        for (const auto &p : stored)
            visit(*p);
        const auto pending = m_pending;
        for (const auto &o : pending) {
            if (auto *p = dynamic_cast<Preset *>(o.get()); p && p->rowId() < 0)
                visit(*p);
        }
    };
    if (auto preset = std::dynamic_pointer_cast<Preset>(object)) {
        deleteObject(preset->layoutSetting());
        deleteObject(preset->imageAlignment());
    } else if (auto background = std::dynamic_pointer_cast<Background>(object)) {
        everyPreset([&](Preset &p) {
            if (p.background() == background)
                p.setBackground(nullptr);
        });
        // Emitted after the presets have let go of the background, so a listener already sees them
        // without it. The pointer is good during the signal, since the queue still holds the
        // object.
        Q_EMIT backgroundDeleted(background.get());
    } else if (auto ratio = std::dynamic_pointer_cast<AspectRatio>(object)) {
        everyPreset([&](Preset &p) {
            if (p.aspectRatio() == ratio)
                p.setAspectRatio(nullptr);
        });
    }
}

bool StylingContext::hasChanges() const
{
    return !m_pending.empty();
}

// Brings the background map in line with the store, for one kind or, without a kind, for all of
// them. Objects already loaded are refreshed in place, so pointers held elsewhere keep showing the
// current row. If the query cannot run, the map is left as it was.
bool StylingContext::reconcileBackgrounds(std::optional<BackgroundKind> kind)
{
    if (!isAvailable())
        return false;
    QSqlQuery q(m_store->database());
    const QString columns = QStringLiteral(
        "SELECT pk, kind, id, custom, red, green, blue, alpha, background, thumb FROM background");
    const bool ok = kind
        ? run(q, columns + QStringLiteral(" WHERE kind = ?"), {int(*kind)}, nullptr)
        : run(q, columns, {}, nullptr);
    if (!ok)
        return false;
    QSet<qint64> seen;
    while (q.next()) {
        const qint64 pk = q.value(0).toLongLong();
        // Noted before the skip below, so that an object with unsaved edits is not taken for one
        // whose row has vanished.
        seen.insert(pk);
        // The lookup creates an empty entry for an unknown pk, so a null slot means that the row
        // is seen for the first time.
        auto &slot = m_backgrounds[pk];
        if (!slot) {
            slot = std::make_shared<Background>(this, BackgroundKind(q.value(1).toInt()));
            slot->m_rowId = pk;
        } else if (slot->hasChanges()) {
            // Unsaved edits win over the stored row; refreshing here would silently lose them
            // before save().
            continue;
        }
        // The members are assigned directly, so loading a row queues nothing for the next save.
        Background &b = *slot;
        b.m_kind = BackgroundKind(q.value(1).toInt());
        b.m_id = q.value(2).toLongLong();
        b.m_custom = q.value(3).toBool();
        b.m_red = q.value(4).toFloat();
        b.m_green = q.value(5).toFloat();
        b.m_blue = q.value(6).toFloat();
        b.m_alpha = q.value(7).toFloat();
        b.m_background = q.value(8).toString();
        b.m_thumb = q.value(9).toString();
    }
    // Only kinds the query covered may be dropped. After a query for one kind, the loaded
    // backgrounds of the others are missing from the seen set although their rows still exist.
    for (auto it = m_backgrounds.begin(); it != m_backgrounds.end();) {
        if ((!kind || it.value()->kind() == *kind) && !seen.contains(it.key()))
            it = m_backgrounds.erase(it);
        else
            ++it;
    }
    return true;
}

// Works like the background version, but reads the whole table, so whatever was not seen can be
// dropped without a further check.
bool StylingContext::reconcileAspectRatios()
{
    if (!isAvailable())
        return false;
    QSqlQuery q(m_store->database());
    if (!run(q, QStringLiteral("SELECT pk, id, name, width, height FROM aspect_ratio"), {},
             nullptr))
        return false;
    QSet<qint64> seen;
    while (q.next()) {
        const qint64 pk = q.value(0).toLongLong();
        seen.insert(pk);
        auto &slot = m_aspectRatios[pk];
        if (!slot) {
            slot = std::make_shared<AspectRatio>(this);
            slot->m_rowId = pk;
        } else if (slot->hasChanges()) {
            continue;
        }
        slot->m_id = q.value(1).toLongLong();
        slot->m_name = q.value(2).toString();
        slot->m_width = q.value(3).toDouble();
        slot->m_height = q.value(4).toDouble();
    }
    eraseUnseen(m_aspectRatios, seen);
    return true;
}

bool StylingContext::reconcileLayoutSettings()
{
    if (!isAvailable())
        return false;
    QSqlQuery q(m_store->database());
    if (!run(q,
             QStringLiteral(
                 "SELECT pk, padding, inset, rounded, shadow, autobalance FROM layout_setting"),
             {}, nullptr))
        return false;
    QSet<qint64> seen;
    while (q.next()) {
        const qint64 pk = q.value(0).toLongLong();
        seen.insert(pk);
        auto &slot = m_layoutSettings[pk];
        if (!slot) {
            slot = std::make_shared<LayoutSetting>(this);
            slot->m_rowId = pk;
        } else if (slot->hasChanges()) {
            continue;
        }
        slot->m_padding = q.value(1).toDouble();
        slot->m_inset = q.value(2).toDouble();
        slot->m_rounded = q.value(3).toDouble();
        slot->m_shadow = q.value(4).toDouble();
        slot->m_autobalance = q.value(5).toBool();
    }
    eraseUnseen(m_layoutSettings, seen);
    return true;
}

// The position is stored as a plain integer and narrowed to 16 bits on loading.
bool StylingContext::reconcileImageAlignments()
{
    if (!isAvailable())
        return false;
    QSqlQuery q(m_store->database());
    if (!run(q, QStringLiteral("SELECT pk, position FROM image_alignment"), {}, nullptr))
        return false;
    QSet<qint64> seen;
    while (q.next()) {
        const qint64 pk = q.value(0).toLongLong();
        seen.insert(pk);
        auto &slot = m_imageAlignments[pk];
        if (!slot) {
            slot = std::make_shared<ImageAlignment>(this);
            slot->m_rowId = pk;
        } else if (slot->hasChanges()) {
            continue;
        }
        slot->m_position = qint16(q.value(1).toInt());
    }
    eraseUnseen(m_imageAlignments, seen);
    return true;
}

// Loads the presets and joins them to the shared objects they refer to. Two presets with the same
// background_pk end up pointing at the same Background object.
bool StylingContext::reconcilePresets()
{
    // The referenced tables come first, because the lookups below find only what is already in the
    // maps. Backgrounds are loaded for all kinds, since a preset's row does not say which kind it
    // refers to.
    if (!reconcileBackgrounds(std::nullopt) || !reconcileAspectRatios()
        || !reconcileLayoutSettings() || !reconcileImageAlignments())
        return false;
    QSqlQuery q(m_store->database());
    if (!run(q,
             QStringLiteral("SELECT pk, id, name, aspect_ratio_pk, background_pk, "
                            "image_alignment_pk, layout_setting_pk FROM preset"),
             {}, nullptr))
        return false;
    // Turns a reference column into an object. NULL gives no object, and so does a pk that is not
    // in the map, so a dangling reference reads as none.
    auto lookup = [](const auto &map, const QVariant &key) {
        return key.isNull() ? nullptr : map.value(key.toLongLong());
    };
    QSet<qint64> seen;
    while (q.next()) {
        const qint64 pk = q.value(0).toLongLong();
        seen.insert(pk);
        auto &slot = m_presets[pk];
        if (!slot) {
            slot = std::make_shared<Preset>(this);
            slot->m_rowId = pk;
        } else if (slot->hasChanges()) {
            continue;
        }
        Preset &p = *slot;
        p.m_id = q.value(1).toInt();
        // The NULL test keeps a preset without a name apart from one whose name is empty;
        // toString() alone would give an empty string for both.
        p.m_name
            = q.value(2).isNull() ? std::nullopt : std::optional<QString>(q.value(2).toString());
        p.m_aspectRatio = lookup(m_aspectRatios, q.value(3));
        p.m_background = lookup(m_backgrounds, q.value(4));
        p.m_imageAlignment = lookup(m_imageAlignments, q.value(5));
        p.m_layoutSetting = lookup(m_layoutSettings, q.value(6));
    }
    eraseUnseen(m_presets, seen);
    return true;
}

// Returns none when the store cannot be read, which is different from an empty list. Deleted
// objects are left out even before save() has removed their rows.
std::optional<QList<std::shared_ptr<Background>>>
StylingContext::fetchBackgrounds(BackgroundKind kind)
{
    if (!reconcileBackgrounds(kind))
        return std::nullopt;
    QList<std::shared_ptr<Background>> rows;
    // The map holds the loaded backgrounds of other kinds too, so the kind is checked again here.
    for (const auto &b : std::as_const(m_backgrounds)) {
        if (b->kind() == kind && !b->isDeleted())
            rows.append(b);
    }
    rows = inRowOrder(rows);
    for (const auto &o : m_pending) {
        auto b = std::dynamic_pointer_cast<Background>(o);
        // A queued object that has a row was already taken from the map, so only those without one
        // are added, in the order they were queued.
        if (b && b->rowId() < 0 && b->kind() == kind && !b->isDeleted())
            rows.append(b);
    }
    return rows;
}

std::optional<QList<std::shared_ptr<AspectRatio>>> StylingContext::fetchAspectRatios()
{
    if (!reconcileAspectRatios())
        return std::nullopt;
    QList<std::shared_ptr<AspectRatio>> rows;
    for (const auto &r : std::as_const(m_aspectRatios)) {
        if (!r->isDeleted())
            rows.append(r);
    }
    rows = inRowOrder(rows);
    for (const auto &o : m_pending) {
        auto r = std::dynamic_pointer_cast<AspectRatio>(o);
        if (r && r->rowId() < 0 && !r->isDeleted())
            rows.append(r);
    }
    return rows;
}

// Reconciles the referenced tables along with the presets, so the objects a returned preset points
// to are refreshed as well, apart from those with unsaved edits.
std::optional<QList<std::shared_ptr<Preset>>> StylingContext::fetchPresets()
{
    if (!reconcilePresets())
        return std::nullopt;
    QList<std::shared_ptr<Preset>> rows;
    for (const auto &p : std::as_const(m_presets)) {
        if (!p->isDeleted())
            rows.append(p);
    }
    rows = inRowOrder(rows);
    for (const auto &o : m_pending) {
        auto p = std::dynamic_pointer_cast<Preset>(o);
        if (p && p->rowId() < 0 && !p->isDeleted())
            rows.append(p);
    }
    return rows;
}

// Writes the queue as SQL: inserts, then updates, then deletions. It stops at the first failure
// and leaves the flags and the queue alone. It opens no transaction itself, so save() must have
// begun one, or a failure would leave half of the changes behind.
bool StylingContext::writePending(QString *error)
{
    QSqlQuery q(m_store->database());
    auto insertOf = [&](StoredObject &o) -> bool {
        QString sql;
        QVariantList v;
        if (auto *b = dynamic_cast<Background *>(&o)) {
            sql = QStringLiteral(
                "INSERT INTO background (kind, id, custom, red, green, blue, alpha, "
                "background, thumb) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
            v = {int(b->m_kind), qlonglong(b->m_id), b->m_custom,     b->m_red,  b->m_green,
                 b->m_blue,      b->m_alpha,         b->m_background, b->m_thumb};
        } else if (auto *r = dynamic_cast<AspectRatio *>(&o)) {
            sql = QStringLiteral(
                "INSERT INTO aspect_ratio (id, name, width, height) VALUES (?, ?, ?, ?)");
            v = {qlonglong(r->m_id), r->m_name, r->m_width, r->m_height};
        } else if (auto *l = dynamic_cast<LayoutSetting *>(&o)) {
            sql = QStringLiteral("INSERT INTO layout_setting (padding, inset, rounded, shadow, "
                                 "autobalance) VALUES (?, ?, ?, ?, ?)");
            v = {l->m_padding, l->m_inset, l->m_rounded, l->m_shadow, l->m_autobalance};
        } else if (auto *a = dynamic_cast<ImageAlignment *>(&o)) {
            sql = QStringLiteral("INSERT INTO image_alignment (position) VALUES (?)");
            v = {int(a->m_position)};
        } else if (auto *p = dynamic_cast<Preset *>(&o)) {
            // The inner SELECTs give NULL when the referenced row is gone, for instance after
            // clearBackgrounds(), so a stale pk neither breaks the foreign key nor is stored.
            sql = QStringLiteral(
                "INSERT INTO preset (id, name, aspect_ratio_pk, background_pk, image_alignment_pk, "
                "layout_setting_pk) VALUES (?, ?, (SELECT pk FROM aspect_ratio WHERE pk = ?), "
                "(SELECT pk FROM background WHERE pk = ?), "
                "(SELECT pk FROM image_alignment WHERE pk = ?), "
                "(SELECT pk FROM layout_setting WHERE pk = ?))");
            v = {p->m_id,
                 optionalText(p->m_name),
                 refKey(p->m_aspectRatio),
                 refKey(p->m_background),
                 refKey(p->m_imageAlignment),
                 refKey(p->m_layoutSetting)};
        }
        if (!run(q, sql, v, error))
            return false;
        // Set at once, because presets inserted later in the same run bind this id through
        // refKey().
        o.m_rowId = q.lastInsertId().toLongLong();
        return true;
    };
    auto updateOf = [&](StoredObject &o) -> bool {
        QString sql;
        QVariantList v;
        if (auto *b = dynamic_cast<Background *>(&o)) {
            sql = QStringLiteral("UPDATE background SET kind = ?, id = ?, custom = ?, red = ?, "
                                 "green = ?, blue = ?, alpha = ?, background = ?, thumb = ? "
                                 "WHERE pk = ?");
            v = {int(b->m_kind), qlonglong(b->m_id), b->m_custom,     b->m_red,  b->m_green,
                 b->m_blue,      b->m_alpha,         b->m_background, b->m_thumb};
        } else if (auto *r = dynamic_cast<AspectRatio *>(&o)) {
            sql = QStringLiteral(
                "UPDATE aspect_ratio SET id = ?, name = ?, width = ?, height = ? WHERE pk = ?");
            v = {qlonglong(r->m_id), r->m_name, r->m_width, r->m_height};
        } else if (auto *l = dynamic_cast<LayoutSetting *>(&o)) {
            sql = QStringLiteral("UPDATE layout_setting SET padding = ?, inset = ?, rounded = ?, "
                                 "shadow = ?, autobalance = ? WHERE pk = ?");
            v = {l->m_padding, l->m_inset, l->m_rounded, l->m_shadow, l->m_autobalance};
        } else if (auto *a = dynamic_cast<ImageAlignment *>(&o)) {
            sql = QStringLiteral("UPDATE image_alignment SET position = ? WHERE pk = ?");
            v = {int(a->m_position)};
        } else if (auto *p = dynamic_cast<Preset *>(&o)) {
            sql = QStringLiteral(
                "UPDATE preset SET id = ?, name = ?, "
                "aspect_ratio_pk = (SELECT pk FROM aspect_ratio WHERE pk = ?), "
                "background_pk = (SELECT pk FROM background WHERE pk = ?), "
                "image_alignment_pk = (SELECT pk FROM image_alignment WHERE pk = ?), "
                "layout_setting_pk = (SELECT pk FROM layout_setting WHERE pk = ?) WHERE pk = ?");
            v = {p->m_id,
                 optionalText(p->m_name),
                 refKey(p->m_aspectRatio),
                 refKey(p->m_background),
                 refKey(p->m_imageAlignment),
                 refKey(p->m_layoutSetting)};
        }
        // The row id goes last, matching the final "?" in the WHERE clause of each UPDATE above.
        v.append(qlonglong(o.m_rowId));
        return run(q, sql, v, error);
    };
    auto deleteOf = [&](StoredObject &o) -> bool {
        QString table;
        if (dynamic_cast<Background *>(&o))
            table = QStringLiteral("DELETE FROM background WHERE pk = ?");
        else if (dynamic_cast<AspectRatio *>(&o))
            table = QStringLiteral("DELETE FROM aspect_ratio WHERE pk = ?");
        else if (dynamic_cast<LayoutSetting *>(&o))
            table = QStringLiteral("DELETE FROM layout_setting WHERE pk = ?");
        else if (dynamic_cast<ImageAlignment *>(&o))
            table = QStringLiteral("DELETE FROM image_alignment WHERE pk = ?");
        else
            table = QStringLiteral("DELETE FROM preset WHERE pk = ?");
        return run(q, table, {qlonglong(o.m_rowId)}, error);
    };
    // Rows that others refer to go in first; presets are deleted before what they own.
    auto rank = [](const StoredObject &o) {
        // Only the place of presets, behind everything they refer to, matters for the references;
        // the order among the other four is arbitrary.
        if (dynamic_cast<const Background *>(&o))
            return 0;
        if (dynamic_cast<const AspectRatio *>(&o))
            return 1;
        if (dynamic_cast<const LayoutSetting *>(&o))
            return 2;
        if (dynamic_cast<const ImageAlignment *>(&o))
            return 3;
        return 4;
    };
    // With a new preset queued before its new background, pass 0 inserts the background, say as
    // row 7, and pass 4 then inserts the preset with background_pk 7. In queue order the preset
    // would have been written with NULL.
    for (int r = 0; r <= 4; ++r) {
        for (const auto &o : m_pending) {
            if (rank(*o) == r && o->m_inserted && !o->m_deleted && !insertOf(*o))
                return false;
        }
    }
    // Updates follow all inserts, so an existing preset can be pointed at a background created in
    // the same save. New objects are skipped, as their insert already wrote the current values.
    for (const auto &o : m_pending) {
        if (!o->m_inserted && !o->m_deleted && o->m_changed && !updateOf(*o))
            return false;
    }
    // An object that was created and deleted between two saves has no row and needs no statement.
    // Deleting a preset fires the trigger that removes its layout and alignment rows; their own
    // deletions then match no row, which SQLite does not treat as an error.
    for (int r = 4; r >= 0; --r) {
        for (const auto &o : m_pending) {
            if (rank(*o) == r && o->m_deleted && !o->m_inserted && !deleteOf(*o))
                return false;
        }
    }
    return true;
}

// Writes all queued changes or none of them. After a failure the queue is kept, so the same
// changes can be saved again. Pass an empty error string: the store's message for a failed commit
// is filled in only when the string is still empty.
bool StylingContext::save(QString *error)
{
    // With nothing to write this succeeds even when the store is closed.
    if (m_pending.empty())
        return true;
    if (!isAvailable()) {
        if (error)
            *error = QStringLiteral("The styling store is not open");
        return false;
    }
    if (!m_store->begin()) {
        if (error)
            *error = m_store->lastError();
        return false;
    }
    // The commit is tried only if all statements went through. A failed statement has already left
    // its own message in the error string.
    if (!writePending(error) || !m_store->commit()) {
        if (error && error->isEmpty())
            *error = m_store->lastError();
        m_store->rollback();
        // Nothing reached the file: new objects are new again.
        for (const auto &o : m_pending) {
            // The id given by the undone insert must go. Otherwise fetches would take the object
            // for a stored row and leave it out, as it is not in a map either.
            if (o->m_inserted)
                o->m_rowId = -1;
        }
        return false;
    }
    // The maps change only after the commit, so they do not show rows that a rollback took away.
    for (const auto &o : m_pending) {
        // The deleted flag stays set and the context is cleared, so holders can still tell that
        // the object is gone, and passing it to deleteObject() again does nothing. An object that
        // never had a row is in no map.
        if (o->m_deleted) {
            if (o->m_rowId >= 0)
                dropFromMaps(o.get());
            o->m_context = nullptr;
        } else if (o->m_inserted) {
            // A new object enters its map under the row id it was just given. The next reconcile
            // then finds this very object instead of making a second one for the same row.
            if (auto b = std::dynamic_pointer_cast<Background>(o))
                m_backgrounds.insert(b->m_rowId, b);
            else if (auto r = std::dynamic_pointer_cast<AspectRatio>(o))
                m_aspectRatios.insert(r->m_rowId, r);
            else if (auto l = std::dynamic_pointer_cast<LayoutSetting>(o))
                m_layoutSettings.insert(l->m_rowId, l);
            else if (auto a = std::dynamic_pointer_cast<ImageAlignment>(o))
                m_imageAlignments.insert(a->m_rowId, a);
            else if (auto p = std::dynamic_pointer_cast<Preset>(o))
                m_presets.insert(p->m_rowId, p);
        }
        o->m_inserted = false;
        o->m_changed = false;
    }
    m_pending.clear();
    return true;
}

// Removes a deleted object from the map of its type, by row id; whatever is none of the first four
// types is taken for a preset. The caller must hold a reference of its own, as the map's may be
// the last one.
void StylingContext::dropFromMaps(StoredObject *object)
{
    const qint64 pk = object->m_rowId;
    if (dynamic_cast<Background *>(object))
        m_backgrounds.remove(pk);
    else if (dynamic_cast<AspectRatio *>(object))
        m_aspectRatios.remove(pk);
    else if (dynamic_cast<LayoutSetting *>(object))
        m_layoutSettings.remove(pk);
    else if (dynamic_cast<ImageAlignment *>(object))
        m_imageAlignments.remove(pk);
    else
        m_presets.remove(pk);
}

// Deletes the rows of one kind directly, without waiting for save() and without emitting
// backgroundDeleted. Objects already loaded stay in the map until the next reconcile, and new ones
// still in the queue are not affected and will be inserted by the next save.
bool StylingContext::clearBackgrounds(BackgroundKind kind, QString *error)
{
    if (!isAvailable()) {
        if (error)
            *error = QStringLiteral("The styling store is not open");
        return false;
    }
    QSqlQuery q(m_store->database());
    return run(q, QStringLiteral("DELETE FROM background WHERE kind = ?"), {int(kind)}, error);
}

// Removes all aspect ratio rows directly, with the same effect on loaded and queued objects as
// clearBackgrounds(). Presets in memory keep pointing at the old objects until they are fetched
// again.
bool StylingContext::clearAspectRatios(QString *error)
{
    if (!isAvailable()) {
        if (error)
            *error = QStringLiteral("The styling store is not open");
        return false;
    }
    QSqlQuery q(m_store->database());
    return run(q, QStringLiteral("DELETE FROM aspect_ratio"), {}, error);
}
