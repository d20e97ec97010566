#pragma once

// The program's icon: it shows the aggregate application state, plays the arrow animation while
// an upload runs, opens and closes the menu-bar window on a click or when the dispatcher asks,
// and hands files dropped on it to the dispatcher for upload.
//
// The dispatcher creates exactly one at start-up (see ShellController for the one-call set-up)
// and sets its callbacks: currentUI (what the window shows), itemsDropped (the upload entry) and
// windowDidHide.

#include "core/appstate.h"
#include "shell/menubarwindow.h"
#include "shell/statusiconbackend.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

// What the window should show: a view to host, a window of its own, or nothing.
struct StatusItemUI
{
    enum class Kind { none, view, window };
    Kind kind = Kind::none;
    QPointer<QWidget> widget;

    static StatusItemUI view(QWidget *widget) { return {Kind::view, widget}; }
    static StatusItemUI window(QWidget *widget) { return {Kind::window, widget}; }
};

class StatusItemManager : public QObject
{
    Q_OBJECT
public:
    // Bits of updateWindowState().
    enum WindowStateFlag { closeWindow = 1, showWindow = 2, loadWindow = 4 };

    // The backend is created for this desktop unless one is given (tests).
    explicit StatusItemManager(StatusIconBackend *backend = nullptr, QObject *parent = nullptr);
    ~StatusItemManager() override;

    StatusIconBackend *statusItem() const { return m_backend; }
    MenuBarWindowController *menuWindow() const { return m_menuWindow; }

    std::function<StatusItemUI(bool fromClick)> currentUI;
    std::function<void(const QVariantMap &files)> itemsDropped;
    std::function<void()> windowWillShow;
    std::function<void()> windowDidHide;

    void togglePopover();
    void updateWindowState(int flags);
    void orderOutUIImmediately();
    void showCurrentUI(bool show, bool fromClick);

    // The application-state observer (any thread).
    void stateDidChange(const AppStateComponentPtr &component, bool wasAdded);

    void startUploadAnimation();
    void stopUploadAnimation(bool restore);

    bool isDraggingEnabled() const { return m_isDraggingEnabled; }
    bool timerEngaged() const { return m_timerEngaged; }
    int animationIndex() const { return m_index; }
    // The name of the image shown now (a state image or an animation frame; empty when blank).
    QString imageName() const { return m_imageName; }

    // Reads a dropped pasteboard and delivers its files (what a drop does).
    void deliverDrop(const PasteboardPtr &pasteboard);

    static constexpr int exitFrameMs = 47;
    static constexpr int enterFrameMs = 56;

Q_SIGNALS:
    void imageChanged(const QString &name);

private:
    void setImageNamed(const QString &name);
    void startExitPhase();
    void startEnterPhase();

    QPointer<StatusIconBackend> m_backend;
    MenuBarWindowController *m_menuWindow = nullptr;
    std::atomic<bool> m_isDraggingEnabled{true};
    bool m_timerEngaged = false;
    QTimer *m_timer = nullptr;
    int m_index = 1;
    QString m_imageName;
    std::shared_ptr<AppStateObserver> m_observer;
};
