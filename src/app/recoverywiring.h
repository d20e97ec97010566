#pragma once

// What keeps an upload from being lost: the journal of uploads in flight (kept from the moment the
// dispatcher takes an upload in until it is done, cancelled or given up), the start-up pass that
// sends again what a crash or a kill interrupted (or says it failed when its file is gone), the
// failed-upload alert's Retry, the local copy of a finished upload's media file and the trim of
// the temp folder, which spares every file an unfinished upload needs.

#include "app/qvuimanager.h"

#include <functional>
#include <memory>

class UploadJournal;

namespace RecoveryWiring {

struct Options
{
    // The dispatcher that takes uploads in again; default: the program's shared one.
    std::function<std::shared_ptr<QVUIManager>()> dispatcher;
    // Default: UploadJournal::shared().
    UploadJournal *journal = nullptr;
};

// Fills the components' hooks and installs the upload engine's and the cache's observers. The
// journal's entries found now (before this run took any upload in) are the interrupted ones.
void install(QVUIManager::Components &components, Options options = {});

// Runs `remove` (a completed take's record) once the library's copy of `firstFile` is made, or a
// few seconds after the completion when the library takes none.
void afterLibraryCopy(const QString &firstFile, std::function<void()> remove);

} // namespace RecoveryWiring
