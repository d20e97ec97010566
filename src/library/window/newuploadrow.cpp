/*
 * Ties an upload row to the newer road: the constructor makes the view model and forwards its
 * signals as row changes, and each action passes the row's ListItem to the shared UploadManager.
 */
#include "library/window/newuploadrow.h"

#include "platform/dispatch/dispatchqueue.h"
#include "upload/newer/uploadmanager.h"

UploadItemViewModelRowItem::UploadItemViewModelRowItem(ListItemPtr item)
    : m_item(std::move(item))
    , m_viewModel(new UploadItemViewModel(m_item))
{
    // Every change the view model shows is a change of the row.
    const auto tell = [this] { notifyChanged(); };
    // The signals share one signature, which lets them sit in one list. The view model is also the
    // context object, so the connections end with it.
    for (const auto signal :
         {&UploadItemViewModel::statusChanged, &UploadItemViewModel::stateChanged,
          &UploadItemViewModel::codeChanged, &UploadItemViewModel::uploadCounterChanged,
          &UploadItemViewModel::isQueuedChanged, &UploadItemViewModel::progressChanged,
          &UploadItemViewModel::progressDescChanged, &UploadItemViewModel::nameWithExtChanged})
        QObject::connect(m_viewModel, signal, m_viewModel, tell);
}

UploadItemViewModelRowItem::~UploadItemViewModelRowItem()
{
    if (!m_viewModel)
        return;
    // Cut first: off the main thread the view model outlives this row until deleteLater runs, and
    // a late signal would call into a destroyed row.
    QObject::disconnect(m_viewModel, nullptr, m_viewModel, nullptr);
    if (qv::DispatchQueue::isMainThread())
        delete m_viewModel;
    else
        m_viewModel->deleteLater();
}

void UploadItemViewModelRowItem::handOver()
{
    UploadManager::shared()->addUpload(m_item);
}

bool UploadItemViewModelRowItem::isReplaced()
{
    return UploadManager::shared()->isReplaced(m_item);
}

void UploadItemViewModelRowItem::cancel()
{
    UploadManager::shared()->cancelUpload(m_item);
}

void UploadItemViewModelRowItem::pause()
{
    UploadManager::shared()->pauseUpload(m_item);
}

void UploadItemViewModelRowItem::retry()
{
    UploadManager::shared()->retryUpload(m_item);
}
