#pragma once

// The permission window: one row per capability the program uses, each with its real status and
// one button to ask for it. It refreshes while open (quickly every 1.5 s, fully on showing, on
// becoming active and after an action) and closes itself once every row is enabled, after which
// the main list window is asked for.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QTimer;
class PermissionOnboardingView;

enum class PermissionRow { camera, microphone, notifications, accessibility, screenRecording };
enum class PermissionStatus { granted, notDetermined, denied, needsRestart };

using PermissionStatuses = std::map<PermissionRow, PermissionStatus>;

QString permissionRowTitle(PermissionRow row);

class PermissionOnboardingModel : public QObject
{
    Q_OBJECT
public:
    explicit PermissionOnboardingModel(std::vector<PermissionRow> rows, QObject *parent = nullptr);

    static std::vector<PermissionRow> rows(bool includingAccessibility);

    const std::vector<PermissionRow> &rows() const { return m_rows; }
    void setRows(std::vector<PermissionRow> rows);
    const PermissionStatuses &statuses() const { return m_statuses; }
    void setStatuses(const PermissionStatuses &statuses);
    std::optional<PermissionRow> focus() const { return m_focus; }
    void setFocus(std::optional<PermissionRow> focus);
    std::optional<PermissionStatus> status(PermissionRow row) const;

    bool allGranted() const;

    // Re-reads every row; the completion runs on the main queue with allGranted() after the
    // gathered statuses were applied. A model destroyed meanwhile applies nothing.
    void refresh(bool quick, std::function<void(bool allGranted)> completion = {});

    // Applies gathered statuses as a refresh does (the needs-restart rule, the accessibility log
    // line, publishing only a changed dictionary).
    void apply(PermissionStatuses gathered);

    // Set when the user asked for screen capture in this run; never cleared.
    static bool screenRecordingRequested();
    static void setScreenRecordingRequested(bool value);

Q_SIGNALS:
    void changed();

private:
    std::vector<PermissionRow> m_rows;
    PermissionStatuses m_statuses;
    std::optional<PermissionRow> m_focus;
};

// The window: a floating, titled window of 368 points' width holding the onboarding view.
class PermissionOnboardingWindow : public QWidget
{
    Q_OBJECT
public:
    explicit PermissionOnboardingWindow(QWidget *parent = nullptr);

Q_SIGNALS:
    void becameKey();
    void willClose();

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool m_closing = false;
};

class PermissionOnboardingWC : public QObject
{
    Q_OBJECT
public:
    explicit PermissionOnboardingWC(QObject *parent = nullptr);
    ~PermissionOnboardingWC() override;

    PermissionOnboardingWindow *window() const { return m_window; }
    PermissionOnboardingModel *model() const { return m_model; }
    PermissionOnboardingView *view() const { return m_view; }

    void present(const std::optional<QString> &startPermission);
    std::optional<QString> startPermission() const { return m_startPermission; }
    void setStartPermission(const std::optional<QString> &name);
    bool hasShownIncompleteState() const { return m_hasShownIncompleteState; }
    bool isObserving() const { return m_refreshTimer != nullptr; }

    // The after-tour check: true when the window is going to open (MSG_TOUR_PERMISSION without
    // data is posted), false when everything is enabled.
    static void presentIfNeeded(std::function<void(bool)> completion = {});
    // The visible (or minimised) permission window, if any.
    static PermissionOnboardingWC *findOpenWindow();

    void handle(PermissionRow row);

    // Starts a new instance of the program, without the arguments this one was started with,
    // and quits this one.
    static void relaunchApplication();
    // Tests: replaces the way a new instance is started (answers whether it started).
    static void setLauncherForTesting(
        std::function<bool(const QString &program, const QStringList &arguments)> launcher);

    static constexpr int refreshIntervalMs = 1500;

private:
    void startObserving();
    void stopObserving();
    void refreshFinished(bool allGranted);
    void fullRefresh();
    void bringToFront();
    // Sizes the window to its rows: its fixed width and the height they need.
    void fitWindow();

    QPointer<PermissionOnboardingWindow> m_window;
    PermissionOnboardingModel *m_model = nullptr;
    PermissionOnboardingView *m_view = nullptr;
    QTimer *m_refreshTimer = nullptr;
    QMetaObject::Connection m_activationObserver;
    std::optional<QString> m_startPermission;
    bool m_hasShownIncompleteState = false;
};
