/*
 * Answers the list's questions by reading the ListItem at each call, so the row keeps no copy that
 * could go stale. The view model supplies the change signals, and handOver() and the methods after
 * it go to the shared UploadManager.
 */
#pragma once

// The newer road's upload rows: a ListItem uploaded by the newer UploadManager, followed through
// its UploadItemViewModel, whose change signals (on the main thread) refresh the row.

#include "library/window/uploadrow.h"
#include "upload/newer/listitem.h"
#include "upload/newer/uploaditemviewmodel.h"

#include <QPointer>

#include <memory>

class UploadItemViewModelRowItem : public UploadRowItem
{
public:
    // Main thread: the view model is a QObject of the GUI thread.
    explicit UploadItemViewModelRowItem(ListItemPtr item);
    // May run off the main thread: the view model is then left to deleteLater, which deletes it on
    // its own thread.
    ~UploadItemViewModelRowItem() override;

    const ListItemPtr &listItem() const { return m_item; }
    UploadItemViewModel *viewModel() const { return m_viewModel; }

    bool isNewerRoad() const override { return true; }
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
    QString shareURL() const override { return m_item->shareURL().value_or(QString()); }
    int progress() const override { return m_item->progress(); }
    int filesCount() const override { return m_item->filesCount(); }
    int currentFile() const override { return m_item->currentFileBeingUploaded(); }
    // A variant holding another type converts to a default pointer, so it does not match a row
    // that has an item.
    bool holds(const QVariant &item) const override { return item.value<ListItemPtr>() == m_item; }

    void handOver() override;
    bool isReplaced() override;
    void cancel() override;
    void pause() override;
    void retry() override;

private:
    // Declared before m_viewModel because the constructor moves the item in here first and then
    // builds the view model from it.
    ListItemPtr m_item;
    // Turns null if the view model is destroyed elsewhere, which the destructor checks.
    QPointer<UploadItemViewModel> m_viewModel;
};
