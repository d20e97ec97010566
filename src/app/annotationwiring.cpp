/*
 * Connects the dispatcher's annotation port to an editor manager. Requests pass from the port to
 * the manager, with variants and paths converted on the way, and a finished edit returns through a
 * callback to whatever handler the port holds at that moment. That callback needs a port already
 * owned by a shared pointer, so making and connecting are two steps.
 */
#include "app/annotationwiring.h"

#include "annotation/editor/annotationmanager.h"

#include <QImage>

namespace AnnotationWiring {

namespace {

class EditorPort : public AnnotationPort, public std::enable_shared_from_this<EditorPort>
{
public:
    EditorPort()
        : manager(std::make_shared<AnnotationManager>())
    { }

    // The editor's completion goes wherever the dispatcher points the port's.
    void connect()
    {
        // The port owns the manager and the manager holds this callback; a strong reference here
        // would form a cycle that keeps both alive.
        std::weak_ptr<EditorPort> weak = weak_from_this();
        manager->setAnnotationDone([weak](const std::optional<QString> &path,
                                          const std::optional<QString> &code,
                                          const std::optional<QString> &parent, int action) {
            auto self = weak.lock();
            if (!self || !self->annotationDone)
                return;
            // The call runs on a copy, so a handler that replaces or clears annotationDone does
            // not destroy the function being executed.
            const auto done = self->annotationDone;
            done(path.value_or(QString()), code.value_or(QString()), parent.value_or(QString()),
                 action);
        });
    }

    void closeWindow() override { manager->closeWindow(); }
    void preloadWindow() override { manager->preloadWindow(); }
    void annotate(const QVariant &image) override { manager->annotate(image.value<QImage>()); }
    void annotateWithData(const QVariantMap &data) override { manager->annotateWithData(data); }
    void annotate(const QVariant &image, const QString &path, double scale) override
    {
        // An empty path becomes nullopt here; the completion does the reverse and turns absent
        // values into empty strings.
        manager->annotate(image.value<QImage>(),
                          path.isEmpty() ? std::nullopt : std::optional<QString>(path), scale);
    }
    void save() override { manager->save(); }
    void copyToClipboard() override { manager->copyToClipboard(); }
    void upload() override { manager->upload(); }
    bool isInUse() const override { return manager->isInUse(); }

    std::shared_ptr<AnnotationManager> manager;
};

} // namespace

std::shared_ptr<AnnotationPort> makeAnnotationPort()
{
    auto port = std::make_shared<EditorPort>();
    port->connect();
    return port;
}

std::shared_ptr<AnnotationManager> managerOf(const std::shared_ptr<AnnotationPort> &port)
{
    auto editor = std::dynamic_pointer_cast<EditorPort>(port);
    return editor ? editor->manager : nullptr;
}

void install(QVUIManager::Components &components)
{
    components.makeAnnotationManager = [] { return makeAnnotationPort(); };
}

} // namespace AnnotationWiring
