#pragma once

// The working copy of the styling store, used on the main thread only. Fetches return the stored
// rows merged with this context's unsaved inserts and deletions; each row is one object for the
// context's life. save() writes every pending change in one transaction: when it fails, the file
// is as before and the changes stay pending for the next save. Direct deletes (clearRows) change
// the file alone: objects already handed out keep their values until fetched again.

#include "annotation/styling/stylingobjects.h"

#include <QHash>
#include <QList>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace qv {
class SqliteStore;
}

class StylingContext : public QObject
{
    Q_OBJECT

public:
    // The statements that build the file, step by step (PRAGMA user_version is the step).
    static std::vector<QStringList> schema();

    // A context over an open store, or over none (every fetch and save then fails).
    explicit StylingContext(qv::SqliteStore *store, QObject *parent = nullptr);
    ~StylingContext() override;

    // New objects, pending until saved.
    std::shared_ptr<Background> insertBackground(BackgroundKind kind);
    std::shared_ptr<AspectRatio> insertAspectRatio();
    std::shared_ptr<LayoutSetting> insertLayoutSetting();
    std::shared_ptr<ImageAlignment> insertImageAlignment();
    std::shared_ptr<Preset> insertPreset();

    // Marks an object deleted. A preset takes its own layout and alignment rows with it; a deleted
    // background or aspect ratio is taken out of every preset that refers to it.
    void deleteObject(const std::shared_ptr<StoredObject> &object);

    // None when the store cannot be read.
    std::optional<QList<std::shared_ptr<Background>>> fetchBackgrounds(BackgroundKind kind);
    std::optional<QList<std::shared_ptr<AspectRatio>>> fetchAspectRatios();
    std::optional<QList<std::shared_ptr<Preset>>> fetchPresets();

    bool hasChanges() const;
    // False (and why, in error) when the changes could not be written; they stay pending.
    bool save(QString *error = nullptr);

    // Deletes every stored row of one kind of background, or every aspect ratio, in the file
    // alone. Presets that referred to them lose the reference in the file.
    bool clearBackgrounds(BackgroundKind kind, QString *error = nullptr);
    bool clearAspectRatios(QString *error = nullptr);

    bool isAvailable() const;

Q_SIGNALS:
    // A background object was marked deleted (holders drop their references to it).
    void backgroundDeleted(const Background *background);

private:
    friend class StoredObject;
    void objectChanged(StoredObject *object);
    template<typename T>
    std::shared_ptr<T> adopt(std::shared_ptr<T> object);
    bool reconcileBackgrounds(std::optional<BackgroundKind> kind);
    bool reconcileAspectRatios();
    bool reconcileLayoutSettings();
    bool reconcileImageAlignments();
    bool reconcilePresets();
    bool writePending(QString *error);
    void dropFromMaps(StoredObject *object);

    qv::SqliteStore *m_store = nullptr;
    QHash<qint64, std::shared_ptr<Background>> m_backgrounds;
    QHash<qint64, std::shared_ptr<AspectRatio>> m_aspectRatios;
    QHash<qint64, std::shared_ptr<LayoutSetting>> m_layoutSettings;
    QHash<qint64, std::shared_ptr<ImageAlignment>> m_imageAlignments;
    QHash<qint64, std::shared_ptr<Preset>> m_presets;
    // Objects with pending changes, in the order they were first changed.
    std::vector<std::shared_ptr<StoredObject>> m_pending;
};
