#pragma once

// The one way into the screenshot editor: the dispatcher makes one manager per editing run, asks
// it to show an image, a library item or a file, forwards the save, copy and upload commands,
// and learns through `annotationDone` when the run ends. The manager holds no image of its own.

#include "annotation/editor/annotationwindowcontroller.h"

#include <QImage>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class AnnotationManager : public std::enable_shared_from_this<AnnotationManager>
{
public:
    using Done = AnnotationWindowController::Done;

    AnnotationManager();
    ~AnnotationManager();
    AnnotationManager(const AnnotationManager &) = delete;
    AnnotationManager &operator=(const AnnotationManager &) = delete;

    // Whether the program is the active application (replaceable for tests).
    static void setIsActive(std::function<bool()> isActive);
    // Asks the web service for an item; the completion runs on any thread with the item's full
    // name, download address, parent and edit permission, or none (replaceable for tests).
    struct Item
    {
        QString fullname;
        std::optional<QString> downloadURL;
        std::optional<QString> parent;
        std::optional<bool> editPermission;
    };
    using ItemFetch
        = std::function<void(const QString &code, std::function<void(std::optional<Item>)>)>;
    static void setItemFetch(ItemFetch fetch);
    // Shows the "Annotation failed" alert (replaceable for tests).
    static void
    setAlert(std::function<void(const QString &message, const QString &info, const QString &button)>
                 alert);

    const Done &annotationDone() const { return m_annotationDone; }
    void setAnnotationDone(Done done);

    // The window, made on first read unless the manager was closed.
    AnnotationWindowController *annotateWindow();

    void preloadWindow();
    void annotate(const QImage &image);
    void annotate(const QImage &image, const std::optional<QString> &path, double scale);
    void annotateWithData(const QVariantMap &data);
    void save();
    void copyToClipboard();
    void upload();
    void closeWindow();
    // True once the window shows or waits for a picture, or is on screen.
    bool isInUse() const;

private:
    void ensureWindow();
    // Runs `action` on the editor window on the main queue, only while the program is active.
    void onActiveWindow(const std::function<void(AnnotationWindowController &)> &action);
    void installForwarder();
    static bool isActive();

    enum class WindowState { notCreated, present, cleared };
    WindowState m_state = WindowState::notCreated;
    std::unique_ptr<AnnotationWindowController> m_window;
    Done m_annotationDone;
};
