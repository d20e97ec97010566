#pragma once

// The "Software Update" window that follows an update run the user started: checking,
// downloading, verifying, then up to date or a failure with Try Again. When the update is ready
// it closes and the What's New window takes over. Everything comes from the update manager's
// activity, item and error; it refreshes on every activity change. One window for the run, made
// on first use.

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;
class BackgroundView;

class UpdateProgressWindowController : public QWidget
{
    Q_OBJECT

public:
    // Makes the window when there is none, then presents it (main thread; hops there).
    static void show();
    // Closes the window when it is on screen.
    static void dismiss();
    // The window, or null before the first show().
    static UpdateProgressWindowController *shared();
    ~UpdateProgressWindowController() override;

    QLabel *iconView = nullptr;
    QLabel *titleLabel = nullptr;
    QLabel *subtitleLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *sizeLabel = nullptr;
    QWidget *progressGroup = nullptr;
    BackgroundView *infoBox = nullptr;
    QWidget *buttonRow = nullptr;
    QPushButton *retryButton = nullptr;
    QPushButton *okButton = nullptr;

    void refresh();
    // The failure text for an update manager's error.
    static QString failureText();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    UpdateProgressWindowController();
    void present();
    void fit();

    QVBoxLayout *m_stack = nullptr;
    quint64 m_observer = 0;
};
