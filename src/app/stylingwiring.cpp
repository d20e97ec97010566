#include "app/stylingwiring.h"

#include "annotation/styling/annotationdatamanager.h"
#include "annotation/styling/editorpresetsource.h"
#include "annotation/styling/stylingsidebar.h"
#include "app/appearancewiring.h"
#include "app/qvnotifier.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/store/sqlitestore.h"

#include <QFileInfo>

#include <utility>

namespace StylingWiring {

void openAndSeed()
{
    auto &styling = AnnotationDataManager::shared();
    styling.populateBackgroundImages();
    // The camera backgrounds share the store and are seeded right after.
    AppearanceWiring::seed();
    // A store that could not be read was kept aside, and what it still gave taken over: said
    // once.
    static bool said = false;
    const QString aside = styling.store().movedAsidePath();
    if (aside.isEmpty() || std::exchange(said, true))
        return;
    QVNotifier::sharedManager().showMessage(
        QStringLiteral("The file of your styles and backgrounds was damaged; what could be read "
                       "is kept, the rest is back to the defaults. The damaged file is kept as "
                       "\"%1\".")
            .arg(QFileInfo(aside).fileName()),
        QStringLiteral("Styles file damaged"));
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
