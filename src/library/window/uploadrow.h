#pragma once

// One upload row of the main list, whichever upload road its item is on.
//
// UploadRowItem is what the list needs of an item and of its road's upload manager; the older
// road's adapter (QVListItem with QVUploadManager) is below, and the newer road supplies its own.
// UploadRowModel is the row's state for the view: state, texts and progress, kept on the main
// thread and refreshed whenever the item reports a change.

#include "library/filetype.h"
#include "library/librarycodes.h"
#include "upload/qvlistitem.h"
#include "upload/uploadstate.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Lower-cased "normal", "queued", "uploading" give their states; every other text none.
std::optional<UploadState> uploadStateFromText(const QString &text);
// The row state of an item state: 2 uploading, 16 queued, 32 failed, else normal.
UploadState uploadStateFromItemState(int itemState);

class UploadRowItem
{
public:
    virtual ~UploadRowItem() = default;

    // ---- The item ------------------------------------------------------------------------
    virtual bool isNewerRoad() const = 0;
    virtual QString code() const = 0;
    virtual QString name() const = 0;
    virtual std::optional<QString> fileExtension() const = 0;
    virtual bool isFolder() const = 0;
    virtual QString parent() const = 0;
    virtual qint64 uploadType() const = 0;
    virtual int stateV() const = 0;
    virtual void setStateV(int state) = 0;
    virtual bool isRecording() const = 0;
    virtual bool didFail() const = 0;
    virtual std::optional<QVariantMap> dictionaryV() const = 0;
    virtual QString shareURL() const = 0;
    virtual int progress() const = 0;
    virtual int filesCount() const = 0;
    virtual int currentFile() const = 0;
    // Whether this is the very item an upload road reports on (carried in a QVariant).
    virtual bool holds(const QVariant &item) const = 0;

    // ---- Its road's manager --------------------------------------------------------------
    // Hands the queued item to the manager (the pump calls it after setting state 2).
    virtual void handOver() = 0;
    virtual bool isReplaced() = 0;
    virtual void cancel() = 0;
    virtual void pause() { }
    virtual void retry() { }

    // What to call after any change of the item; set and cleared on the main thread while the
    // item's manager reports changes from its own.
    void setChanged(std::function<void()> changed)
    {
        std::lock_guard lock(m_changedMutex);
        m_changed = std::move(changed);
    }
    // Tells whoever listens that the item changed (any thread).
    void notifyChanged() const
    {
        std::function<void()> changed;
        {
            std::lock_guard lock(m_changedMutex);
            changed = m_changed;
        }
        if (changed)
            changed();
    }

private:
    mutable std::mutex m_changedMutex;
    std::function<void()> m_changed;
};
using UploadRowItemPtr = std::shared_ptr<UploadRowItem>;

// The older road: a QVListItem uploaded by QVUploadManager.
class QVListItemUploadRowItem : public UploadRowItem
{
public:
    explicit QVListItemUploadRowItem(QVListItemPtr item);
    ~QVListItemUploadRowItem() override;

    const QVListItemPtr &listItem() const { return m_item; }

    bool isNewerRoad() const override { return false; }
    QString code() const override { return m_item->code(); }
    QString name() const override { return m_item->name(); }
    std::optional<QString> fileExtension() const override { return m_item->fileExt(); }
    bool isFolder() const override { return m_item->type() == 2; }
    QString parent() const override { return m_item->parent(); }
    qint64 uploadType() const override { return m_item->uploadType(); }
    int stateV() const override { return m_item->stateV(); }
    void setStateV(int state) override { m_item->setStateV(state); }
    bool isRecording() const override { return m_item->isRecording(); }
    bool didFail() const override { return m_item->didFail(); }
    std::optional<QVariantMap> dictionaryV() const override { return m_item->dictionaryV(); }
    QString shareURL() const override { return m_item->shareURL(); }
    int progress() const override { return m_item->progress(); }
    int filesCount() const override { return m_item->filesCount(); }
    int currentFile() const override { return m_item->currentFileBeingUploaded(); }
    bool holds(const QVariant &item) const override
    {
        return item.value<QVListItemPtr>() == m_item;
    }

    void handOver() override;
    bool isReplaced() override;
    void cancel() override;

    // The manager the row talks to (tests give a fake one).
    struct Manager
    {
        std::function<void(const QVListItemPtr &)> addUpload;
        std::function<bool(const QVListItemPtr &)> isReplaced;
        std::function<void(const QVListItemPtr &)> cancelUpload;
    };
    static void setManagerForTesting(std::optional<Manager> manager);

private:
    class Delegate;
    QVListItemPtr m_item;
    std::shared_ptr<Delegate> m_delegate;
};

class UploadRowModel : public QObject, public std::enable_shared_from_this<UploadRowModel>
{
    Q_OBJECT

public:
    static std::shared_ptr<UploadRowModel> create(UploadRowItemPtr item);
    ~UploadRowModel() override;

    const UploadRowItemPtr &model() const { return m_item; }
    UploadState state() const { return m_state; }
    const QString &status() const { return m_status; }
    const std::optional<QString> &code() const { return m_code; }
    const QString &uploadCounter() const { return m_uploadCounter; }
    bool isQueued() const { return m_isQueued; }
    int progress() const { return m_progress; }
    const QString &progressDesc() const { return m_progressDesc; }
    const QString &name() const { return m_name; }
    const QString &nameWithExt() const { return m_nameWithExt; }
    const std::optional<FileType> &fileType() const { return m_fileType; }
    bool isFolder() const { return m_item->isFolder(); }

    // Re-reads the item (on the main thread; forwarded there from elsewhere).
    void refresh();

    std::function<void(bool restoreReplaced)> didDelete;
    std::function<void()> didFail;

    // Asks the manager whether it replaces an item, tells didDelete, then cancels the upload.
    void cancelUpload();
    // Newer road: didFail, then the manager pauses the item. Older road: nothing.
    void failUpload();
    // Copy Link, Retry (newer road), Share, Delete; other operations nothing.
    void perform(ItemOperation operation);
    // Opens "/v|b/<code>" signed in (the share URL without a token).
    void openSecureLink();

Q_SIGNALS:
    void changed();

private:
    explicit UploadRowModel(UploadRowItemPtr item);
    void setState(UploadState state);

    UploadRowItemPtr m_item;
    UploadState m_state = UploadState::normal;
    QString m_status;
    std::optional<QString> m_code;
    QString m_uploadCounter;
    bool m_isQueued = false;
    int m_progress = 0;
    QString m_progressDesc;
    QString m_name;
    QString m_nameWithExt;
    std::optional<FileType> m_fileType;
};
using UploadRowModelPtr = std::shared_ptr<UploadRowModel>;
