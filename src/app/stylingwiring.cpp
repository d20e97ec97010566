#include "app/stylingwiring.h"

#include "annotation/styling/annotationdatamanager.h"
#include "annotation/styling/editorpresetsource.h"
#include "annotation/styling/stylingsidebar.h"
#include "app/appearancewiring.h"
#include "platform/dispatch/dispatchqueue.h"

namespace StylingWiring {

void openAndSeed()
{
    AnnotationDataManager::shared().populateBackgroundImages();
    // The camera backgrounds share the store and are seeded right after.
    AppearanceWiring::seed();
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
