#pragma once

// The pending-recording store, its recovery and the failed-uploads presenter in the running
// program: the store behind the recording controller and the upload engine, the recovery on the
// message bus, the presenter behind the dispatcher's upload entry, the launch and sign-in
// passes, the failed-upload alert and the main window's "Show Failed Uploads".

#include "app/qvuimanager.h"
#include "core/datahelper.h"
#include "recording/controller/screencastcontroller.h"

#include <memory>

class FailedUploadsPresenter;
class PendingRecordingRecovery;
class PendingRecordingStore;

namespace PendingRecordingWiring {

std::shared_ptr<PendingRecordingStore> store();
std::shared_ptr<PendingRecordingRecovery> recovery();
std::shared_ptr<FailedUploadsPresenter> presenter();

// The recording controller's view of the store.
std::shared_ptr<PendingRecordingStorePort> storePort();
// The signed-in user's e-mail (trimmed, lower-cased) and current workspace.
std::optional<QString> currentEmail();
std::pair<QString, QString> currentWorkspace();

// Puts the presenter into the dispatcher's components and hooks.
void install(QVUIManager::Components &components);
// The failed-upload alert's hooks of the presenter (kept items, "Open Failed Uploads").
void fillAlertHooks(DataHelper::FailedUploadAlertHooks &hooks);
void showFailedUploads();

} // namespace PendingRecordingWiring
