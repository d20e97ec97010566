#pragma once

// The failed-uploads window: one fixed-size window per run listing what failed or was
// interrupted and is still on disk, one row per item with its thumbnail, name, date and
// duration, status, and three actions (show the files, delete, upload again). It draws
// FailedUploadsViewModel and calls the model's actions; closing only hides it.

#include "upload/streaming/faileduploadsviewmodel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

class FailedUploadsWindow : public QWidget
{
    Q_OBJECT

public:
    explicit FailedUploadsWindow(FailedUploadsViewModel *model);

    // The row widget of an item (tests), or none.
    QWidget *rowFor(const QString &id) const;

Q_SIGNALS:
    void becameActive();
    void closed();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void refreshArtwork(const QString &id);
    QWidget *makeRow(const FailedUploadItem &item);

    FailedUploadsViewModel *m_model;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
    bool m_rebuildWaits = false; // a rebuild waits for the mouse button's release
};

class FailedUploadsWindowController
{
public:
    FailedUploadsWindowController();
    ~FailedUploadsWindowController();

    FailedUploadsViewModel &viewModel() { return *m_model; }
    FailedUploadsWindow *window() const { return m_window; }

    // Brings the window forward; with activate the program becomes the active one too and a
    // minimized window is restored. Any thread.
    void show(bool activate);
    void update(std::vector<FailedUploadItem> items);
    void setThumbnail(const QImage &image, const QString &id);
    void setDuration(double seconds, const QString &id);

    // Told after every showing and after the window closed (the taskbar rule).
    std::function<void()> checkDockState;

private:
    std::unique_ptr<FailedUploadsViewModel> m_model;
    QPointer<FailedUploadsWindow> m_window;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
