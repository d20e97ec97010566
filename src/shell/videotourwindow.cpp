/*
 * Builds the tour window and steps through its pages. showPage changes a page's picture, texts,
 * dots and buttons together; the current page is not kept in the window but read back from
 * m_pageControl, and handleNext and handleBack step from there. playVideo chooses the address of a
 * page's clip and playClip hands it to the multimedia functions, which report back when still and
 * clip should swap. Closing by Finish or Escape goes through closeEvent, which stops the clip,
 * runs onComplete and announces the close.
 */
#include "shell/videotourwindow.h"

#include "core/log.h"
#include "core/messagebus.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/multimedia/multimediamodule.h"
#include "shell/tourvideomanager.h"
#include "ui/colors.h"
#include "ui/custombutton.h"
#include "ui/fontaliases.h"
#include "ui/imagecatalogue.h"
#include "ui/pagecontrol.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

QColor primary()
{
    return qv::color::namedColor(QStringLiteral("quorvella-primary"), QColor(47, 118, 255));
}

QColor border()
{
    return qv::color::namedColor(QStringLiteral("quorvella-border"), QColor(32, 96, 220));
}

} // namespace

// The position in this list is the page index used throughout, and playVideo uses the same index
// into TourVideoManager::videoNames(). Adding, removing or moving a page therefore needs the same
// change in that list, or titles and clips no longer match. pageCount() follows the size by
// itself.
const QList<QVVideoTourWindowController::Page> &QVVideoTourWindowController::content()
{
    static const QList<Page> pages{
        {QStringLiteral("Launch Quorvella"),
         QStringLiteral("Click on the Quorvella icon in the panel and pick a tool from the top "
                        "of the window to begin sharing your work and ideas."),
         QStringLiteral("tour-still-launch")},
        {QStringLiteral("Record Your Screen"),
         QStringLiteral("Record your entire screen, a specific area, or a window with an option "
                        "to use your webcam, microphone, and drawing for better tutorials."),
         QStringLiteral("tour-still-record")},
        {QStringLiteral("Capture Screenshots"),
         QStringLiteral("Capture pixel-perfect screenshots and annotate them with powerful tools "
                        "that let you highlight, draw, add shapes and text, blur specific areas, "
                        "and more."),
         QStringLiteral("tour-still-capture")},
        {QStringLiteral("Drag & Drop to Upload"),
         QStringLiteral("Drag and drop any file onto the Quorvella icon in the panel to "
                        "instantly upload it to your personal library."),
         QStringLiteral("tour-still-upload")},
        {QStringLiteral("Get Started"),
         QStringLiteral("Anytime you record a video or GIF, capture a screenshot, or upload a "
                        "file, a secure link is automatically copied to your clipboard for "
                        "instant sharing."),
         QStringLiteral("tour-still-start")},
    };
    return pages;
}

QVVideoTourWindowController::QVVideoTourWindowController(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("VideoTourWindowController"));
    setWindowTitle(QStringLiteral("Quorvella Tour"));
    // Closing only hides the window, so showWindow can bring the same object back; whoever owns it
    // has to delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(560, 520);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(10);

    m_contianerview = new QWidget(this);
    m_contianerview->setObjectName(QStringLiteral("contianerview"));
    m_contianerview->setStyleSheet(
        QStringLiteral("#contianerview { background: white; border: 1px solid rgba(0,0,0,26); "
                       "border-radius: 12px; }"));
    // This minimum counts in the layout's minimumSizeHint, so showWindow cannot squeeze the clip
    // area below it on a small screen.
    m_contianerview->setMinimumHeight(200);
    auto *containerLayout = new QVBoxLayout(m_contianerview);
    containerLayout->setContentsMargins(1, 1, 1, 1);
    // The page's still picture stands in the clip's place until the clip shows its pictures, and
    // stays where the clip cannot be had (no assets host, no multimedia module).
    m_clipStack = new QStackedLayout();
    containerLayout->addLayout(m_clipStack);
    m_stillView = new QLabel(m_contianerview);
    m_stillView->setObjectName(QStringLiteral("tourStill"));
    m_stillView->setAlignment(Qt::AlignCenter);
    m_stillView->setAutoFillBackground(true);
    QPalette still = m_stillView->palette();
    still.setColor(QPalette::Window, QColor(0xEE, 0xF3, 0xFD));
    m_stillView->setPalette(still);
    // The first widget added to a stacked layout becomes its current one, so the still is in front
    // from the start.
    m_clipStack->addWidget(m_stillView);
    const qv::multimedia::MultimediaFunctions *media = qv::multimedia::multimediaFunctions();
    // Without the module a plain widget takes the view's place, so m_videoWidget is never null and
    // the stack has two members either way.
    m_videoWidget = media ? media->makeVideoView(m_contianerview) : new QWidget(m_contianerview);
    m_clipStack->addWidget(m_videoWidget);
    if (media) {
        // The callback stays with the multimedia functions and could be called once the window is
        // gone; the QPointer is null by then, where a bare this would dangle.
        QPointer<QVVideoTourWindowController> self(this);
        media->setPicturesShown(m_videoWidget, [self](bool shown) {
            if (self)
                self->m_clipStack->setCurrentWidget(
                    shown ? self->m_videoWidget : static_cast<QWidget *>(self->m_stillView));
        });
    }
    // Only this row has a stretch factor, so the clip area takes up spare height and is the first
    // to give it back.
    layout->addWidget(m_contianerview, 1);

    auto *header = new QHBoxLayout();
    m_counterLabel = new QLabel(this);
    m_counterLabel->setFont(qv::fonts::interfaceFont(15, QFont::DemiBold));
    QPalette counter = m_counterLabel->palette();
    counter.setColor(QPalette::WindowText, primary());
    m_counterLabel->setPalette(counter);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setFont(qv::fonts::interfaceFont(15, QFont::Medium));
    header->addWidget(m_counterLabel);
    header->addWidget(m_titleLabel, 1);
    layout->addLayout(header);

    m_messageLabel = new QLabel(this);
    m_messageLabel->setFont(qv::fonts::interfaceFont(13));
    m_messageLabel->setWordWrap(true);
    layout->addWidget(m_messageLabel);
    // The window is painted white whatever the system theme, so the text colour is fixed too; a
    // dark theme's light text would vanish on it.
    for (QLabel *label : {m_titleLabel, m_messageLabel}) {
        QPalette black = label->palette();
        black.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(black);
    }

    auto *footer = new QHBoxLayout();
    m_pageControl = new PGPageControlView(this);
    m_pageControl->setCircleSelectedColor(primary());
    m_pageControl->setCircleBackgroundColor(Qt::white);
    m_pageControl->setCircleSelectedBorderColor(border());
    m_pageControl->setCircleInsetPercent(1.0);
    m_pageControl->setCircleBorderWidth(1.0);
    m_pageControl->updateKnobs();
    m_pageControl->setDistanceBetweenKnobs(6.0);
    m_pageControl->setNumberOfPages(pageCount());
    m_pageControl->rebuildKnobs();
    m_pageControl->setFixedSize(90, 16);
    footer->addWidget(m_pageControl);
    footer->addStretch(1);

    m_backBtn = new CustomButton(this);
    m_backBtn->setTitle(QStringLiteral("Back"));
    m_backBtn->setFont(qv::fonts::interfaceFont(13));
    m_backBtn->setTextColor(primary());
    m_backBtn->setBackgroundColor(Qt::transparent);
    m_backBtn->setBorderColor(Qt::transparent);
    m_backBtn->setTitleBaselineOffset(2.0);
    m_backBtn->setCornerRadius(4.0);
    m_backBtn->setBorderWidth(1.0);
    m_backBtn->setFixedSize(80, 30);
    m_nextBtn = new CustomButton(this);
    m_nextBtn->setFont(qv::fonts::interfaceFont(13));
    m_nextBtn->setTextColor(Qt::white);
    m_nextBtn->setBackgroundColor(primary());
    m_nextBtn->setBorderColor(border());
    m_nextBtn->setTitleBaselineOffset(2.0);
    m_nextBtn->setCornerRadius(4.0);
    m_nextBtn->setBorderWidth(1.0);
    m_nextBtn->setFixedSize(90, 30);
    footer->addWidget(m_backBtn);
    footer->addWidget(m_nextBtn);
    layout->addLayout(footer);
    connect(m_nextBtn, &QAbstractButton::clicked, this, &QVVideoTourWindowController::handleNext);
    connect(m_backBtn, &QAbstractButton::clicked, this, &QVVideoTourWindowController::handleBack);

    // Comes last because showPage touches the labels, buttons, stack and page dots made above.
    showPage(0);
}

QVVideoTourWindowController::~QVVideoTourWindowController()
{
    // The view is a child and dies only in the base destructor, so here it can still be told to
    // stop.
    playClip({});
}

void QVVideoTourWindowController::playClip(const QUrl &source)
{
    if (const qv::multimedia::MultimediaFunctions *media = qv::multimedia::multimediaFunctions())
        media->playVideo(m_videoWidget, source);
}

bool QVVideoTourWindowController::showsStill() const
{
    return m_clipStack->currentWidget() == m_stillView;
}

int QVVideoTourWindowController::selectedPage() const
{
    return m_pageControl->selectedPage();
}

// An index outside the pages changes nothing, and handleBack relies on this: on the first page it
// asks for -1.
void QVVideoTourWindowController::showPage(int index)
{
    if (index < 0 || index >= pageCount())
        return;
    m_stillView->setPixmap(
        qv::images::pixmap(content().at(index).still, QSize(96, 96), devicePixelRatioF()));
    // The still goes in front before the clip starts. Done after playVideo, it could cover a clip
    // that had already reported its pictures.
    m_clipStack->setCurrentWidget(m_stillView);
    playVideo(index);
    m_counterLabel->setText(QString::number(index + 1));
    m_titleLabel->setText(content().at(index).title);
    m_messageLabel->setText(content().at(index).message);
    if (m_pageControl->numberOfPages() > 0) {
        // This stores the current page, which selectedPage() reads back for the next step. The
        // dots were given pageCount() pages, so the remainder is the index itself: 4 % 5 is 4.
        m_pageControl->setSelectedPage(index % m_pageControl->numberOfPages());
        for (PGPageControlKnobView *knob : m_pageControl->pages()) {
            knob->setCurrentStatus(knob->id == index ? PGPageControlKnobView::Status::selected
                                                     : PGPageControlKnobView::Status::inactive);
        }
    }
    m_backBtn->setVisible(index != 0);
    // With five pages, index 4 gives 4 + 1 == 5 and the button reads Finish; handleNext makes the
    // same comparison to decide on closing.
    m_nextBtn->setTitle(index + 1 == pageCount() ? QStringLiteral("Finish")
                                                 : QStringLiteral("Next"));
}

// Prefers a local copy of the clip and otherwise builds an address from the base URL and the name.
// When there is no name for the index or no valid address, it returns before touching
// m_currentSource or the view.
void QVVideoTourWindowController::playVideo(int index)
{
    const QStringList &names = TourVideoManager::videoNames();
    if (index < 0 || index >= names.size())
        return;
    QUrl url;
    if (const auto local = TourVideoManager::localVideoURL(names.at(index))) {
        url = *local;
    } else {
        // Strict parsing reports a malformed address as invalid instead of quietly repairing it,
        // which gives the check below something to catch.
        url = QUrl(TourVideoManager::shared().baseURL() + names.at(index), QUrl::StrictMode);
        if (!url.isValid())
            return;
    }
    m_currentSource = url;
    playClip(url);
}

// Moves one page on, or on the last page closes the window and sends the messages that follow a
// finished tour. Escape closes without coming through here, so it does not ask for
// MSG_SHOW_WINDOW.
void QVVideoTourWindowController::handleNext()
{
    const int p = selectedPage();
    if (p + 1 < pageCount()) {
        showPage(p + 1);
        return;
    }
    // Must be read before close(): closeEvent calls runCompletion, which empties onComplete, and
    // afterwards it would look as if there had never been one.
    const bool hadCompletion = static_cast<bool>(onComplete);
    close();
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_CHECK_DOCK_STATE"));
    if (!hadCompletion) {
        // The lambda captures nothing, so it can still run if the window is destroyed during the
        // delay.
        qv::DispatchQueue::global().asyncAfter(0.5, [] {
            QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_WINDOW"), true);
        });
    }
}

void QVVideoTourWindowController::handleBack()
{
    showPage(selectedPage() - 1);
}

// Runs onComplete at most once, however often the window is closed; a further run needs the
// callback to be set again.
void QVVideoTourWindowController::runCompletion()
{
    if (!onComplete)
        return;
    // The callback is moved to a local and the member cleared before the call. A callback that
    // closes the window again then finds nothing to run, and one that sets a new onComplete
    // neither destroys itself while running nor has the new one wiped.
    auto completion = std::move(onComplete);
    onComplete = nullptr;
    Logger::log(QStringLiteral("Tour closed, continuing with permissions"), LogType::General);
    completion();
}

// Everything after the base call uses the window, so onComplete must not delete it directly;
// deleteLater is fine.
void QVVideoTourWindowController::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // A refused close leaves the tour open, with its clip playing and its completion still
    // waiting.
    if (!event->isAccepted())
        return;
    // The hidden window lives on, so the clip has to be stopped explicitly. showWindow does not
    // start it again; showPage does.
    playClip({});
    runCompletion();
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_CHECK_DOCK_STATE"));
    Q_EMIT closed();
}

void QVVideoTourWindowController::showWindow()
{
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // In the middle of the work area, no larger than it with the window manager's frame
        // around it (its title bar clear of the panel); the clip shrinks first.
        const QRect area = screen->availableGeometry();
        // What the window manager adds around the content. Before the window has first been shown,
        // frame and content usually have the same size and this is zero.
        const QSize decoration = frameGeometry().size() - geometry().size();
        // isEmpty() is true when either side is zero or less, so the 8 by 40 estimate also
        // replaces a frame that has a title bar but no side borders.
        const QSize frameRoom = decoration.isEmpty() ? QSize(8, 40) : decoration;
        // With a work area of 1280 by 540 and the estimate, the limit is 1272 by 500 and the
        // window becomes 560 by 500. The minimum size is applied last, so it wins over the work
        // area.
        resize(QSize(560, 520).boundedTo(area.size() - frameRoom).expandedTo(minimumSizeHint()));
        QRect frame(QPoint(), size() + frameRoom);
        frame.moveCenter(area.center());
        move(frame.topLeft()); // a window's position is its frame's
    }
    show();
    raise();
    activateWindow();
}

void QVVideoTourWindowController::keyPressEvent(QKeyEvent *event)
{
    // Goes through close(), so onComplete runs just as it does after Finish.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    // Enter presses the default button: Next (Finish on the last page).
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    // Enter on the numeric keypad carries KeypadModifier, which is masked out above so that it
    // counts as an unmodified key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && modifiers == Qt::NoModifier) {
        m_nextBtn->click();
        return;
    }
    QWidget::keyPressEvent(event);
}
