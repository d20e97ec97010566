#pragma once

// The small floating bar of a scrolling capture: Start Capture, auto-scroll, Finish, Cancel,
// Restart and Info. The capture window creates it, binds its reports and places it beside the
// selection; the capture driver moves it through its states. Cancel and Restart ask first while
// a recording runs (the recording pauses meanwhile).
//
// Main thread only.

#include <QPointer>
#include <QRectF>
#include <QVariantMap>
#include <QWidget>

#include <functional>

enum class ScrollFinishResponse;
class QLabel;
#include <QMessageBox>
class QPushButton;

class ScrollingScreenshotControls : public QWidget
{
    Q_OBJECT

public:
    enum class State { ready = 0, starting = 1, initialized = 2, recording = 3, drawing = 4 };

    ScrollingScreenshotControls();
    ~ScrollingScreenshotControls() override;

    std::function<void()> didUpdateSize;
    std::function<void(const QVariantMap &options)> startRecord;
    std::function<void(bool paused)> paused;
    std::function<void(bool showing)> showInfo;
    std::function<void(bool on)> autoScrolled;
    std::function<void(ScrollFinishResponse)> finishRecord;
    // A question (discard, restart) opens (true), or is answered with Resume (false).
    std::function<void(bool open)> asking;

    bool isAutoScrolling = false;
    bool showingInfo = false;
    bool isPaused = false;
    bool canAutoScroll = true;
    // The window the confirmation is shown over.
    QPointer<QWidget> parentWindow;

    State state() const { return m_state; }
    void setState(State state);

    void toggleInfo();
    void togglePause();
    void toggleAutoScroll();
    void resetAutoScroll();
    void confirmEnd(const QString &buttonTitle, const QString &messageText,
                    const QString &informativeText, ScrollFinishResponse response);
    // The Discard button's question (also the discard hot key's): it names the screenshot.
    void confirmDiscard();
    // Places the bar beside the selection `selection` (global coordinates) on `screenArea`
    // (the visible area of its screen): under it, or above it when there is no room below.
    void positionBar(const QRectF &selection, const QRectF &screenArea);
    static QPointF barOrigin(const QRectF &selection, const QSizeF &bar, const QRectF &screenArea);

    QPushButton *recordButton() const { return m_record; }
    QPushButton *autoScrollButton() const { return m_autoScroll; }
    QPushButton *finishButton() const { return m_finish; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *restartButton() const { return m_reset; }
    QPushButton *infoButton() const { return m_info; }
    QMessageBox *confirmation() const { return m_confirmation; }
    // Whether Escape is taken from the whole display for the discard question.
    bool holdsEscape() const { return m_holdsEscape; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void actionHandler(QPushButton *sender);
    void updateEscapeGrab();

    State m_state = State::ready;
    QPushButton *m_record = nullptr;
    QLabel *m_progress = nullptr;
    QWidget *m_recordStack = nullptr;
    QPushButton *m_autoScroll = nullptr;
    QPushButton *m_finish = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_reset = nullptr;
    QPushButton *m_info = nullptr;
    QPointer<QMessageBox> m_confirmation;
    bool m_holdsEscape = false;
};
