/*
 * Opens the styling store, reports damage or failure to the log, and builds the context that works
 * on it. Seeding and clearing go through that context, partly by way of the view models' static
 * functions. The shared instance is made on the first call of shared() and its store is closed by
 * a Qt post routine; a separately made manager closes its store in its destructor.
 */
#include "annotation/styling/annotationdatamanager.h"

#include "annotation/styling/aspectratioviewmodel.h"
#include "annotation/styling/backgroundsviewmodel.h"
#include "annotation/styling/stylingcontext.h"
#include "annotation/styling/stylingprint.h"
#include "core/log.h"
#include "platform/foundation/paths.h"
#include "platform/store/sqlitestore.h"

#include <QCoreApplication>

namespace {

// Lets hasShared() answer without creating the instance, and gives the post routine access to it:
// qAddPostRoutine takes a plain function pointer, so its lambda cannot capture the manager.
AnnotationDataManager *g_shared = nullptr;

} // namespace

AnnotationDataManager &AnnotationDataManager::shared()
{
    static AnnotationDataManager *instance = [] {
        auto *manager = new AnnotationDataManager(defaultStorePath());
        g_shared = manager;
        // The file is closed (and its journal folded in) when the program ends.
        qAddPostRoutine([] { g_shared->store().close(); });
        return manager;
    }();
    return *instance;
}

bool AnnotationDataManager::hasShared()
{
    return g_shared != nullptr;
}

QString AnnotationDataManager::defaultStorePath()
{
    return qv::Paths::applicationSupportRoot()
        + QStringLiteral("/com.quorvella.Quorvella/Annotation.sqlite");
}

AnnotationDataManager::AnnotationDataManager(const QString &filePath)
    : m_store(std::make_unique<qv::SqliteStore>(filePath, StylingContext::schema()))
{
    // Set before open(), so that damage found while opening already has a handler to report it.
    m_store->setDamageHandler([](const QString &movedTo, const QString &reason) {
        Logger::log(QStringLiteral("Annotation: the store could not be read (%1); moved it to %2 "
                                   "and started a new one")
                        .arg(reason, movedTo),
                    LogType::Error);
    });
    // A failed open is logged but does not stop construction: the context is still made, and
    // isLoaded() tells callers the state.
    if (!m_store->open())
        Logger::log(QStringLiteral("Annotation: Unable to initialize Core Data ")
                        + m_store->lastError(),
                    LogType::Verbose);
    else if (!m_store->movedAsidePath().isEmpty())
        Logger::log(QStringLiteral("Annotation: %1 rows could be read from the damaged store")
                        .arg(m_store->recoveredRows()),
                    LogType::Error);
    m_context = std::make_unique<StylingContext>(m_store.get());
}

AnnotationDataManager::~AnnotationDataManager()
{
    // The context was given a raw pointer to the store, so it has to go before the store is closed
    // and destroyed.
    m_context.reset();
    m_store->close();
}

bool AnnotationDataManager::isLoaded() const
{
    return m_store->isOpen();
}

void AnnotationDataManager::populateBackgroundImages()
{
    // The three calls work on separate kinds of rows, and calling them again on a complete store
    // inserts nothing.
    BackgroundsViewModel::seedBackgroundImages(*m_context);
    BackgroundsViewModel::seedSolidColors(*m_context);
    AspectRatioViewModel::seedAspectRatios(*m_context);
}

void AnnotationDataManager::clearAllData()
{
    // A failure is printed and the next step still runs. The built-in rows go too, and stay away
    // until populateBackgroundImages() is called.
    QString error;
    if (!m_context->clearBackgrounds(BackgroundKind::SolidColor, &error))
        StylingPrint::line(QStringLiteral("Error clearing entity SolidColor: ") + error);
    if (!m_context->clearBackgrounds(BackgroundKind::Image, &error))
        StylingPrint::line(QStringLiteral("Error clearing entity BackgroundImage: ") + error);
    if (!m_context->save(&error))
        StylingPrint::line(QStringLiteral("Error saving context after clearing data: ") + error);
    AspectRatioViewModel::clearAspectRatios(*m_context);
}
