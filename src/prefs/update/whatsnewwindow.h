#pragma once

// The What's New window: the program's icon, "Quorvella update is ready", the new and the running
// version, the release notes of the ready update and the buttons "Update Later" (Escape) and
// "Relaunch to Update" (Return). One window for the run, made on first use and reused.

#include "platform/update/updateengine.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class ReleaseNotesModel;
class ReleaseNotesView;

class WhatsNewWindowController : public QWidget
{
    Q_OBJECT

public:
    // Shows the window for the update (main thread; hops there).
    static void show(const qv::update::UpdateItem &item, bool userInitiated,
                     std::function<void()> onRelaunch);
    // Closes the window when it is on screen.
    static void dismiss();
    static bool isShown();
    static WhatsNewWindowController *shared();

    ReleaseNotesModel *notes = nullptr;
    QLabel *titleLabel = nullptr;
    QLabel *versionLabel = nullptr;
    ReleaseNotesView *notesView = nullptr;
    QProgressBar *spinner = nullptr;
    QPushButton *laterButton = nullptr;
    QPushButton *relaunchButton = nullptr;
    const std::optional<qv::update::UpdateItem> &item() const { return m_item; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    WhatsNewWindowController();
    void present(const qv::update::UpdateItem &item, bool userInitiated,
                 std::function<void()> onRelaunch);
    void notesChanged();
    void relaunch();

    std::optional<qv::update::UpdateItem> m_item;
    std::function<void()> m_onRelaunch;
};
