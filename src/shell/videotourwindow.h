#pragma once

// The video tour: five pages, each with a looping clip (from the assets folder, or streamed from
// the assets host while it is not there yet; a still picture until the clip shows, and in its
// place when it cannot be had), a title, a sentence, a page number and page dots, with Back and
// Next ("Finish" on the last page).

#include <QMap>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class CustomButton;
class PGPageControlView;
class QLabel;
class QStackedLayout;

class QVVideoTourWindowController : public QWidget
{
    Q_OBJECT
public:
    explicit QVVideoTourWindowController(QWidget *parent = nullptr);
    ~QVVideoTourWindowController() override;

    std::function<void()> onComplete;

    void showPage(int index);
    void playVideo(int index);
    void handleNext();
    void handleBack();

    int pageCount() const { return static_cast<int>(content().size()); }
    int selectedPage() const;
    QLabel *titleLabel() const { return m_titleLabel; }
    QLabel *messageLabel() const { return m_messageLabel; }
    QLabel *counterLabel() const { return m_counterLabel; }
    CustomButton *nextBtn() const { return m_nextBtn; }
    CustomButton *backBtn() const { return m_backBtn; }
    PGPageControlView *pageControl() const { return m_pageControl; }
    // The address of the clip playing now.
    QUrl currentSource() const { return m_currentSource; }
    // The page's still picture; shown in the clip's place until the clip shows its pictures.
    QLabel *stillView() const { return m_stillView; }
    bool showsStill() const;

    struct Page
    {
        QString title;
        QString message;
        QString still; // the image shown where the clip cannot be had
    };
    static const QList<Page> &content();

    // Centres the window, keeps it on top and brings it forward (CONTROL_TOUR).
    void showWindow();

Q_SIGNALS:
    // Posted where the dispatcher listens: MSG_CHECK_DOCK_STATE and, after a tour that is not
    // followed by the permissions, MSG_SHOW_WINDOW (handled by the bus).
    void closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Escape closes the window: nothing in it waits to be saved. Enter presses Next.
    void keyPressEvent(QKeyEvent *event) override;

private:
    // Plays the clip in the view over and over; an empty address stops it.
    void playClip(const QUrl &source);
    void runCompletion();

    QWidget *m_contianerview = nullptr;
    // The clip's view (made by the multimedia module; an empty one without it).
    QWidget *m_videoWidget = nullptr;
    QLabel *m_stillView = nullptr;
    QStackedLayout *m_clipStack = nullptr;
    CustomButton *m_nextBtn = nullptr;
    CustomButton *m_backBtn = nullptr;
    QLabel *m_titleLabel = nullptr;
    QLabel *m_messageLabel = nullptr;
    QLabel *m_counterLabel = nullptr;
    PGPageControlView *m_pageControl = nullptr;
    QUrl m_currentSource;
};
