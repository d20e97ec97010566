#include "app/stylingwiring.h"

#include "annotation/styling/annotationdatamanager.h"
#include "annotation/styling/editorpresetsource.h"
#include "annotation/styling/stylingsidebar.h"
#include "platform/dispatch/dispatchqueue.h"

namespace StylingWiring {

void openAndSeed()
{
    AnnotationDataManager::shared().populateBackgroundImages();
}

void install(QVUIManager::Components &components)
{
    EditorPresetSource::installBackgroundPictures();
    StylingEditorAttachment::installForNewWindows();
    // The start-up message is handled off the main thread; the store belongs to the main one.
    components.hooks.seedStylingStore = [] {
        if (qv::DispatchQueue::isMainThread())
            openAndSeed();
        else
            qv::DispatchQueue::main().async([] { openAndSeed(); });
    };
}

} // namespace StylingWiring
