/*
 * Creates the editor window on demand, hands it pictures or library items and tears it down again.
 * The state field tells "not made yet" from "closed": annotateWindow() makes no window after
 * closeWindow(), while ensureWindow(), used by the data and command paths, does. Those paths hop
 * to the main queue with a weak reference and drop the request if the manager is gone or the
 * program is not active. The end of a run reaches the manager's callback through a forwarder or,
 * for a window made by ensureWindow(), through a copy of the callback.
 */
#include "annotation/editor/annotationmanager.h"

#include "core/questionbox.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/idlememory.h"
#include "platform/vision/textrecognition.h"
#include "ui/imagecatalogue.h"
#include "web/apiclient.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmapCache>

namespace {

// This hook and the two after it are function-local statics: they are shared by all managers and
// are built on first use. An empty hook means the real behaviour.
std::function<bool()> &activeCheck()
{
    static std::function<bool()> check;
    return check;
}

AnnotationManager::ItemFetch &itemFetch()
{
    static AnnotationManager::ItemFetch fetch;
    return fetch;
}

std::function<void(const QString &, const QString &, const QString &)> &alertHook()
{
    static std::function<void(const QString &, const QString &, const QString &)> alert;
    return alert;
}

void fetchItem(const QString &code,
               std::function<void(std::optional<AnnotationManager::Item>)> done)
{
    // A replacement takes over the whole request. `done` is moved into it and must not be used
    // afterwards.
    if (itemFetch()) {
        itemFetch()(code, std::move(done));
        return;
    }
    APIClient::item(code, ItemType::file,
                    [done](std::optional<ItemModel> value, std::optional<WebError>) {
                        if (!value) {
                            done(std::nullopt);
                            return;
                        }
                        ItemModel item = *value;
                        item.setName(item.name());
                        done(AnnotationManager::Item{item.fullname(), item.downloadURL, item.parent,
                                                     item.editPermission});
                    });
}

void showAlert(const QString &message, const QString &info, const QString &button)
{
    if (alertHook()) {
        alertHook()(message, info, button);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, message, message);
    box->setInformativeText(info);
    box->addButton(button, QMessageBox::AcceptRole);
    QuestionBox::ask(box, nullptr);
}

void activateApplication(QWidget *window)
{
    if (window && window->isVisible()) {
        window->raise();
        window->activateWindow();
    }
}

} // namespace

AnnotationManager::AnnotationManager() = default;

AnnotationManager::~AnnotationManager()
{
    // The forwarder's weak reference has expired by now, so an end that the window reports through
    // it during this close reaches no callback.
    closeWindow();
}

void AnnotationManager::setIsActive(std::function<bool()> isActive)
{
    activeCheck() = std::move(isActive);
}

void AnnotationManager::setItemFetch(ItemFetch fetch)
{
    itemFetch() = std::move(fetch);
}

void AnnotationManager::setAlert(
    std::function<void(const QString &, const QString &, const QString &)> alert)
{
    alertHook() = std::move(alert);
}

bool AnnotationManager::isActive()
{
    if (activeCheck())
        return activeCheck()();
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

AnnotationWindowController *AnnotationManager::annotateWindow()
{
    if (m_state == WindowState::cleared)
        return nullptr;
    if (!m_window) {
        auto surface = AnnotationWindowController::makeSurface();
        // Without a surface the state stays as it was, so a later call tries again.
        if (!surface)
            return nullptr;
        m_window = std::make_unique<AnnotationWindowController>(std::move(surface));
        m_state = WindowState::present;
        installForwarder();
    }
    return m_window.get();
}

void AnnotationManager::installForwarder()
{
    if (!m_window)
        return;
    std::weak_ptr<AnnotationManager> weak = weak_from_this();
    m_window->annotationDone
        = [weak](const std::optional<QString> &path, const std::optional<QString> &code,
                 const std::optional<QString> &parent, int action) {
              auto self = weak.lock();
              if (!self || !self->m_annotationDone)
                  return;
              // The copy stays valid if the callback installs another one while it runs, and
              // `self` keeps the manager alive until the call returns.
              const Done done = self->m_annotationDone;
              done(path, code, parent, action);
          };
}

void AnnotationManager::setAnnotationDone(Done done)
{
    m_annotationDone = std::move(done);
    // annotateWindow() makes the window here if there is none and the manager was not closed. The
    // forwarder looks up m_annotationDone at each call, so installing it again matters for a
    // window that ensureWindow() gave a plain copy.
    if (annotateWindow())
        installForwarder();
}

void AnnotationManager::ensureWindow()
{
    // Unlike annotateWindow(), this also makes a window after closeWindow() and moves the state
    // back to present.
    if (m_state == WindowState::present && m_window)
        return;
    auto surface = AnnotationWindowController::makeSurface();
    if (!surface)
        return;
    m_window = std::make_unique<AnnotationWindowController>(std::move(surface));
    m_state = WindowState::present;
    m_window->annotationDone = m_annotationDone;
}

void AnnotationManager::preloadWindow()
{
    // The picture's text is read as soon as it reaches the editor: one reading engine loads while
    // the user is still choosing what to capture, so the reading starts at once; the others load
    // beside it once it has started. Loading all of them here held about 10 MiB each while the
    // overlay was up, in the many captures that end without a picture.
    qv::DispatchQueue::global(qv::QualityOfService::UserInitiated).async([] {
        qv::vision::preloadEngines(1);
    });
    std::weak_ptr<AnnotationManager> weak = weak_from_this();
    qv::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock())
            if (AnnotationWindowController *window = self->annotateWindow())
                window->ensurePolished();
    });
}

void AnnotationManager::annotate(const QImage &image)
{
    annotate(image, std::nullopt, 0);
}

void AnnotationManager::annotate(const QImage &image, const std::optional<QString> &path,
                                 double scale)
{
    // This path touches the window directly, without the hop to the main queue, so it has to be
    // called on the main thread.
    AnnotationWindowController *window = annotateWindow();
    activateApplication(window);
    if (window)
        window->annotate(image, path, scale);
}

void AnnotationManager::annotateWithData(const QVariantMap &data)
{
    std::weak_ptr<AnnotationManager> weak = weak_from_this();
    qv::DispatchQueue::main().async([weak, data] {
        auto self = weak.lock();
        if (!self || !isActive())
            return;
        self->ensureWindow();
        const QString code = data.value(QStringLiteral("code")).toString();
        // A map with "code" alone names a library item whose address must be fetched first. The
        // size test is needed because a map with name, path and code, which is opened as it
        // stands, also contains "code".
        if (data.size() == 1 && data.contains(QStringLiteral("code"))) {
            fetchItem(code, [weak, code](std::optional<Item> item) {
                if (!item)
                    return;
                // The fetch may complete on any thread, so the result returns to the main queue
                // before a window is touched.
                qv::DispatchQueue::main().async([weak, code, item] {
                    // An absent permission compares unequal to true and is refused just like
                    // false. The alert comes before the manager is looked up, so it shows even
                    // when the manager is gone.
                    if (item->editPermission != true) {
                        showAlert(QStringLiteral("Annotation failed"),
                                  QStringLiteral("Make sure you are logged into the same "
                                                 "workspace or account on both the web and "
                                                 "desktop app to annotate the images."),
                                  QStringLiteral("Okay, got it"));
                        return;
                    }
                    if (!item->downloadURL)
                        return;
                    auto self = weak.lock();
                    // Time has passed since the first check: the manager may be gone, the program
                    // in the background or the window closed, so all of it is settled again.
                    if (!self || !isActive())
                        return;
                    self->ensureWindow();
                    if (self->m_window)
                        self->m_window->openItem(item->fullname, QUrl(*item->downloadURL), code,
                                                 item->parent);
                });
            });
            return;
        }
        if (data.contains(QStringLiteral("name")) && data.contains(QStringLiteral("path"))
            && data.contains(QStringLiteral("code"))) {
            if (self->m_window)
                self->m_window->openItem(data.value(QStringLiteral("name")).toString(),
                                         QUrl(data.value(QStringLiteral("path")).toString()), code,
                                         std::nullopt);
        }
    });
}

void AnnotationManager::onActiveWindow(
    const std::function<void(AnnotationWindowController &)> &action)
{
    std::weak_ptr<AnnotationManager> weak = weak_from_this();
    qv::DispatchQueue::main().async([weak, action] {
        auto self = weak.lock();
        if (!self || !isActive())
            return;
        // m_window can still be null after this, when no surface could be made.
        self->ensureWindow();
        if (self->m_window)
            action(*self->m_window);
    });
}

void AnnotationManager::save()
{
    onActiveWindow([](AnnotationWindowController &window) { window.saveAnnotatedImage(); });
}

void AnnotationManager::copyToClipboard()
{
    onActiveWindow([](AnnotationWindowController &window) { window.copyAnnotatedImage(); });
}

void AnnotationManager::upload()
{
    onActiveWindow([](AnnotationWindowController &window) { window.uploadAnnotatedImage(1); });
}

void AnnotationManager::closeWindow()
{
    // Ownership leaves the unique_ptr, so Qt alone deletes the window and m_window is null at
    // once. A second call, such as the destructor's after an explicit close, skips this block but
    // still runs the releases below.
    if (m_window) {
        m_window->closeWindow();
        // The window goes once the events queued for it have run.
        m_window.release()->deleteLater();
    }
    m_state = WindowState::cleared;
    // The reading engines hold tens of MiB between them: with no editor they are not kept.
    qv::vision::releaseEngines();
    // Nor are the images drawn for its icons, nor the pixmaps the style kept for its controls
    // (drawn again when next needed).
    qv::images::releaseCache();
    QPixmapCache::clear();
    // Once the window is deleted, the pages the allocator keeps in its heaps for later go back to
    // the system, and so do the libraries' pages only the editor used.
    qv::giveBackIdleMemoryAfter(1.0);
}

bool AnnotationManager::isInUse() const
{
    // A window that was only preloaded, hidden and without a picture, does not count.
    return m_window
        && (m_window->isVisible() || m_window->hasWaitingImage()
            || (m_window->surface() && m_window->surface()->hasImage()));
}
