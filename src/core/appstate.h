#pragma once

// The application's aggregate state behind the menu-bar icon: independent components (signed
// in, online, uploading, recording), each with a priority and an icon; the component with the
// highest priority is current and decides the icon. Components are kept on the serial queue
// "com.quorvella.AggregateAppState.accessQueue"; observers are told synchronously on the thread
// that made the change.

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace qv {
class DispatchQueue;
}

class AppStateComponent
{
public:
    virtual ~AppStateComponent() = default;
    virtual int priority() const = 0;
    // The asset name of the status-item icon while this component is current.
    virtual QString image() const = 0;
    virtual QString description() const = 0;
    // Components of the same class without data are equal.
    virtual bool isEqual(const AppStateComponent &other) const;
};

using AppStateComponentPtr = std::shared_ptr<const AppStateComponent>;

class LoggedInState : public AppStateComponent
{
public:
    int priority() const override { return 1; }
    QString image() const override;
    QString description() const override;
};

class ConnectedState : public AppStateComponent
{
public:
    int priority() const override { return 2; }
    QString image() const override;
    QString description() const override;
};

enum class UploadStatus : int { InProgress = 0, Done = 1 };

class UploadingState : public AppStateComponent
{
public:
    UploadingState() = default;
    explicit UploadingState(double progress);
    explicit UploadingState(UploadStatus status);
    UploadingState(double progress, UploadStatus status);

    UploadStatus status() const { return m_status; }
    double progress() const { return m_progress; }

    int priority() const override { return 3; }
    // "statusitem-upload-done" when done, else "statusitem-upload-progress-<1..60>" by progress.
    QString image() const override;
    QString description() const override;
    bool isEqual(const AppStateComponent &other) const override;

    // The animation frame of a progress: trunc(progress / 1.6) + 1, at most 60; none below 1 or
    // for a progress that is not finite.
    static int frameForProgress(double progress);

private:
    UploadStatus m_status = UploadStatus::InProgress;
    double m_progress = 0;
};

class RecordingState : public AppStateComponent
{
public:
    int priority() const override { return 4; }
    QString image() const override;
    QString description() const override;
};

class AggregateAppState
{
public:
    AggregateAppState();
    // Waits for the queued changes.
    ~AggregateAppState();
    AggregateAppState(const AggregateAppState &) = delete;
    AggregateAppState &operator=(const AggregateAppState &) = delete;

    // Replaces the component of the same class in place or appends it, then sorts by priority,
    // highest first (stable). Queued as a barrier task.
    void add(const AppStateComponentPtr &component);
    // Removes every component of exactly the given component's class. Queued as a barrier task.
    void remove(const AppStateComponentPtr &component);

    AppStateComponentPtr currentComponent() const;
    std::shared_ptr<const UploadingState> firstUploadingComponent() const;
    // Whether any component is of class T or a subclass of it.
    template<typename T>
    bool hasComponentOfClass() const
    {
        return anyComponent(
            [](const AppStateComponent &c) { return dynamic_cast<const T *>(&c) != nullptr; });
    }
    std::vector<AppStateComponentPtr> components() const;
    // "Current States: [LoggedIn, Connected] :: 2"
    QString description() const;

    qv::DispatchQueue &accessQueue() const { return *m_accessQueue; }

private:
    bool anyComponent(const std::function<bool(const AppStateComponent &)> &predicate) const;

    std::shared_ptr<qv::DispatchQueue> m_accessQueue;
    // Touched only by tasks of the access queue.
    std::vector<AppStateComponentPtr> m_components;
};

class AppStateObserver
{
public:
    virtual ~AppStateObserver() = default;
    // The component that changed; true when it was added or replaced, false when removed.
    virtual void stateDidChange(const AppStateComponentPtr &newState, bool wasAdded) = 0;
};

using AppStateObserverPtr = std::shared_ptr<AppStateObserver>;

class AppStateManager
{
public:
    static AppStateManager &shared();

    AppStateManager();

    AggregateAppState &currentState() { return m_currentState; }

    // Adds (present) or removes the component, then tells every observer on this thread. A done
    // upload is removed again 2.0 s later unless a new upload replaced it.
    void updateComponent(const AppStateComponentPtr &component, bool present);
    // Adds the component, unless a streaming recording is still being captured.
    void updateComponent(const AppStateComponentPtr &component);

    // Observers are held strongly; one may be added twice and is then told twice.
    void addObserver(const AppStateObserverPtr &observer);
    // Removes every occurrence.
    void removeObserver(const AppStateObserverPtr &observer);

    // The current component's icon, or "statusitem-plovixel" without one.
    QString statusItemImage() const;

    // The upload engine answers whether its streaming recording item is still being captured.
    using StreamingRecordingProbe = std::function<bool()>;
    void setStreamingRecordingProbe(StreamingRecordingProbe probe);

private:
    void notify(const AppStateComponentPtr &component, bool wasAdded);
    void finishedUploadCheck();

    AggregateAppState m_currentState;
    mutable std::mutex m_mutex; // guards the observer list and the probe
    std::vector<AppStateObserverPtr> m_observers;
    StreamingRecordingProbe m_streamingProbe;
};

class QVCoreManager
{
public:
    // Created on first use; creating it adds a ConnectedState.
    static QVCoreManager &shared();

    explicit QVCoreManager(AppStateManager &stateManager);

    AppStateManager &stateManager() const { return m_stateManager; }
    AggregateAppState &appState() const { return m_stateManager.currentState(); }
    bool isLoggedIn() const;
    bool isConnected() const;

private:
    AppStateManager &m_stateManager;
};

using CoreManager = QVCoreManager;
