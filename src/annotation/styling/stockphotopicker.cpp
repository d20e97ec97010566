/*
 * Shows a window with a search field above a scrolling grid of photo cards, and passes the file of
 * a picked photo to a handler. Edits to the text reach the grid through a debounced value that
 * sets m_query, and m_query decides whether the home list or the search list is shown. A change in
 * the shown list rebuilds the cards; scrolling and layout changes then load previews and further
 * pages for what is in view. Widgets are touched on the main thread, while the handler for a
 * finished download runs on a background thread.
 */
#include "annotation/styling/stockphotopicker.h"

#include "platform/dispatch/dispatchqueue.h"
#include "ui/declarativeviews.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>

namespace {

constexpr int kCardSide = 170;
constexpr int kColumnWidth = 182;
constexpr int kGridPadding = 20;
constexpr int kRowSpacing = 20;
constexpr int kGridMinWidth = 800;
const QColor kPickerBackground(236, 238, 241); // the list background of the program's windows
const QColor kCardPlaceholder(217, 217, 217);

// Flushed after the line so that it appears at once even when stdout is a pipe and therefore
// buffered.
void printPickerLine(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// The picker's window: tells its manager when it is closed.
class PhotosSearchWindow : public QWidget
{
public:
    // Called from closeEvent() while the window is still handling the event, so a handler must
    // defer the deletion of the window.
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (onClose)
            onClose();
        QWidget::closeEvent(event);
    }
};

// Centres the frame, title bar included, in the part of the screen that docks and task bars leave
// free. The callers show the window first, because the frame's size is generally known only from
// then on.
void centerOnScreen(QWidget *window)
{
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace

// ---- Card ------------------------------------------------------------------------------------

PexelsCardView::PexelsCardView(PexelPhotoViewModel photo, QWidget *parent)
    : QAbstractButton(parent)
    , m_photo(std::move(photo))
{
    // The shadow is the 170-point square moved by one point, so it reaches 171; the two extra
    // points keep it and its smoothed edge inside the widget.
    setFixedSize(kCardSide + 2, kCardSide + 2);
    setCursor(Qt::PointingHandCursor);
    // The photographer stands in only when the description is absent; an empty description is used
    // as it is.
    setToolTip(m_photo.pexelPhoto.alt.value_or(m_photo.pexelPhoto.photographer));
}

void PexelsCardView::setPicture(const QImage &picture)
{
    m_picture = picture;
    update();
}

void PexelsCardView::setHovered(bool hovered)
{
    // Without this check a repeated enter or leave would repaint the card for nothing.
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    update();
}

QString PexelsCardView::badge() const
{
    // A square photo, say 1000 by 1000, is not taller than wide and so counts as "landscape".
    return m_photo.pexelPhoto.width < m_photo.pexelPhoto.height ? QStringLiteral("portrait")
                                                                : QStringLiteral("landscape");
}

void PexelsCardView::enterEvent(QEnterEvent *event)
{
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void PexelsCardView::leaveEvent(QEvent *event)
{
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void PexelsCardView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, kCardSide, kCardSide);
    // A soft shadow one point right and down.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 77));
    painter.drawRoundedRect(square.translated(1, 1), 8, 8);
    QPainterPath clip;
    clip.addRoundedRect(square, 8, 8);
    // The clip stays set for the rest of the painting, so the picture gets the rounded corners;
    // the shadow had to be drawn before it, or its lower right edge would be cut off.
    painter.setClipPath(clip);
    if (m_picture.isNull()) {
        painter.fillRect(square, kCardPlaceholder);
    } else {
        // Fills the square, cropped about the centre.
        const QSizeF size
            = QSizeF(m_picture.size()).scaled(square.size(), Qt::KeepAspectRatioByExpanding);
        // A 400 by 300 picture becomes about 226.7 by 170. Centred on the square it starts at x =
        // -28.3, so the clip cuts 28.3 points from the left and as much from the right.
        QRectF target(QPointF(), size);
        target.moveCenter(square.center());
        painter.drawImage(target, m_picture);
    }
    if (m_hovered) {
        const QString text = badge();
        QFont font = painter.font();
        font.setPointSizeF(9);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        // The box follows the text: 5 points of room at either side and 2 above and below.
        QRectF box(0, 0, metrics.horizontalAdvance(text) + 10, metrics.height() + 4);
        box.moveBottomRight(square.bottomRight() - QPointF(6, 6));
        painter.setBrush(QColor(0, 0, 0, 77));
        painter.drawRoundedRect(box, 6, 6);
        // The pen is off until here so that the box gets no outline, but text is drawn with the
        // pen and needs one.
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, text);
    }
}

// ---- Content ---------------------------------------------------------------------------------

const QString PhotosSearchContentView::homeKeyword = QStringLiteral("Abstract+Backgrounds");

// m_grid is made without a parent because setWidget() below hands it to the scroll area, which
// then owns it. The layout is built on m_grid, so in the class m_grid must stay declared before
// m_gridLayout.
PhotosSearchContentView::PhotosSearchContentView(StockPhotoService service,
                                                 std::function<void(const QString &)> onAdd,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_service(std::move(service))
    , m_onAdd(std::move(onAdd))
    , m_photos(new PexelPhotosListViewModel(this))
    , m_curated(new PexelPhotosListViewModel(this))
    , m_searchText(new DebouncedState(QString(), 0.3, this))
    , m_search(new QLineEdit(this))
    , m_scroll(new QScrollArea(this))
    , m_grid(new QWidget)
    , m_gridLayout(new QGridLayout(m_grid))
    , m_progress(new QProgressBar(this))
    , m_overlay(new QWidget(this))
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kPickerBackground);
    setPalette(p);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    m_search->setObjectName(QStringLiteral("stockSearch"));
    m_search->setClearButtonEnabled(true);
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(kGridPadding, 0, kGridPadding, 0);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);

    m_gridLayout->setContentsMargins(kGridPadding, kGridPadding, kGridPadding, kGridPadding);
    m_gridLayout->setVerticalSpacing(kRowSpacing);
    m_gridLayout->setHorizontalSpacing(0);
    m_gridLayout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_grid->setMinimumWidth(kGridMinWidth);
    m_grid->setAutoFillBackground(false);
    m_scroll->setWidget(m_grid);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With the bar always present the viewport keeps its width when the grid grows, so the number
    // of columns does not change as photos arrive.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);

    // One busy indicator for every fetch: the home page, a new search and the next page.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(40);
    m_progress->hide();
    column->addWidget(m_progress);

    // While a pick downloads, the dimmed layer takes every click.
    m_overlay->setObjectName(QStringLiteral("stockBusy"));
    m_overlay->setAttribute(Qt::WA_StyledBackground);
    m_overlay->setStyleSheet(QStringLiteral("#stockBusy { background: rgba(0, 0, 0, 102); }"));
    auto *overlayLayout = new QVBoxLayout(m_overlay);
    auto *box = new QWidget(m_overlay);
    box->setObjectName(QStringLiteral("stockBusyBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#stockBusyBox { background: %1; border-radius: 10px; }")
                           .arg(kPickerBackground.name()));
    box->setFixedSize(100, 100);
    auto *spinner = new QProgressBar(box);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    // Centred by hand in the 100-point box: 15 + 70 + 15 across and 42 + 16 + 42 down.
    spinner->setGeometry(15, 42, 70, 16);
    overlayLayout->addWidget(box, 0, Qt::AlignCenter);
    // The overlay is in no layout, since it must cover the others; resizeEvent() and
    // setShowPopup() give it its geometry.
    m_overlay->hide();

    // textEdited reports the user's edits but not setText(), so text set by the program does not
    // start a search this way.
    connect(m_search, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_searchText->setCurrentValue(text); });
    connect(m_searchText, &DebouncedState::debouncedValueChanged, this,
            &PhotosSearchContentView::debouncedTextChanged);
    // Both lists stay alive and may receive an answer while the other is shown. The hidden one
    // just keeps its photos; a rebuild for it would throw away the visible cards for no change.
    connect(m_photos, &PexelPhotosListViewModel::photosChanged, this, [this] {
        if (&shownList() == m_photos)
            rebuildGrid();
    });
    connect(m_curated, &PexelPhotosListViewModel::photosChanged, this, [this] {
        if (&shownList() == m_curated)
            rebuildGrid();
    });
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &PhotosSearchContentView::updateVisible);
    // The range changes when the grid gets its new height, which is the moment a call that
    // updateVisible() had put off can do its work.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            &PhotosSearchContentView::updateVisible);
}

PhotosSearchContentView::~PhotosSearchContentView() = default;

// The empty query is the one switch between the two lists, so m_query has to be set before
// anything that rebuilds the grid or asks for a page.
PexelPhotosListViewModel &PhotosSearchContentView::shownList() const
{
    return m_query.isEmpty() ? *m_curated : *m_photos;
}

void PhotosSearchContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The home page is requested on the first show rather than in the constructor, and not again
    // when the window is brought back.
    if (!m_homeRequested) {
        m_homeRequested = true;
        fetch(*m_curated, homeKeyword, 1);
    }
}

void PhotosSearchContentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(rect());
    layoutCards();
}

void PhotosSearchContentView::fetch(PexelPhotosListViewModel &list, const QString &query, int page)
{
    // A count and not a flag, because a search may start while the home page is still under way;
    // the indicator goes when the last of them has answered. fetchPhotos() calls back on failure
    // as well, so each increment is matched.
    ++m_loading;
    m_progress->show();
    // The answer may come after the window is gone, and then nothing here may be touched.
    QPointer<PhotosSearchContentView> self(this);
    list.fetchPhotos(m_service, query, page, [self] {
        if (!self)
            return;
        self->m_loading = std::max(0, self->m_loading - 1);
        self->m_progress->setVisible(self->m_loading > 0);
        // With the flag down the end of the grid may ask for the next page again.
        QTimer::singleShot(0, self, &PhotosSearchContentView::updateVisible);
    });
}

void PhotosSearchContentView::debouncedTextChanged()
{
    const QString text = m_searchText->debouncedValue().toString();
    // Typing a letter and deleting it again ends at the same text, which needs neither a rebuild
    // nor a request.
    if (text == m_query)
        return;
    m_query = text;
    if (text.isEmpty()) {
        // Back to the home page as it was, without a request.
        m_photos->clearPhotos();
        // clearPhotos() signals a change in the search list, but with m_query already empty that
        // list is no longer the shown one and its handler does nothing. The home cards therefore
        // need this explicit rebuild.
        rebuildGrid();
        return;
    }
    // Until page one arrives the grid shows what the search list holds, which is nothing when
    // coming from the home page. The update queued here runs after fetch() has raised m_loading,
    // so it does not ask for a following page of the earlier search.
    rebuildGrid();
    fetch(*m_photos, text, 1);
}

void PhotosSearchContentView::rebuildGrid()
{
    // Each rebuild makes new cards, also when a page was merely appended. previewRequested starts
    // false on them, so the cards in view ask for their previews anew.
    qDeleteAll(m_cards);
    m_cards.clear();
    for (const PexelPhotoViewModel &photo : shownList().photos()) {
        auto *card = new PexelsCardView(photo, m_grid);
        connect(card, &QAbstractButton::clicked, this, [this, card] { pick(card->photo()); });
        m_cards.append(card);
    }
    // layoutCards() computes at least one column, so 0 cannot match and its early return is ruled
    // out for the new cards.
    m_columns = 0;
    layoutCards();
    QTimer::singleShot(0, this, &PhotosSearchContentView::updateVisible);
}

void PhotosSearchContentView::layoutCards()
{
    const int width = std::max(kGridMinWidth, m_scroll->viewport()->width());
    // At the minimum width of 800 this is (800 - 40) / 182 = 4 columns; a viewport of 960 gives
    // 920 / 182 = 5. The floor of 1 also keeps the divisions below valid.
    const int columns = std::max(1, (width - 2 * kGridPadding) / kColumnWidth);
    // Most resizes leave the column count as it was; the item count is compared too, so that cards
    // not yet placed are not missed.
    if (columns == m_columns && m_gridLayout->count() == m_cards.size())
        return;
    m_columns = columns;
    // takeAt() hands over the layout item, and deleting that leaves the card itself alive to be
    // placed again.
    while (m_gridLayout->count() > 0)
        delete m_gridLayout->takeAt(0);
    for (int c = 0; c < columns; ++c)
        m_gridLayout->setColumnMinimumWidth(c, kColumnWidth);
    // Cards fill row by row: with 4 columns, card 5 goes to row 1, column 1, counted from 0.
    for (int i = 0; i < m_cards.size(); ++i)
        m_gridLayout->addWidget(m_cards[i], i / columns, i % columns, Qt::AlignCenter);
    QTimer::singleShot(0, this, &PhotosSearchContentView::updateVisible);
}

void PhotosSearchContentView::updateVisible()
{
    if (!isVisible())
        return;
    // Applies any pending layout now, so that the card geometries read below belong to the current
    // cards.
    m_gridLayout->activate();
    // Until the scroll area has given the grid its new height, nothing is in its final place.
    if (m_grid->height() < m_gridLayout->minimumSize().height())
        return;
    // The visible part in the grid's own coordinates, which are also those of card->geometry():
    // the scroll value is how far the grid has moved up.
    const QRect view(QPoint(0, m_scroll->verticalScrollBar()->value()),
                     m_scroll->viewport()->size());
    // Previews only for the cards in view: the grid is lazy.
    for (PexelsCardView *card : std::as_const(m_cards)) {
        if (card->previewRequested || !view.intersects(card->geometry()))
            continue;
        // Set before the answer is in, or every scroll step would request the same preview again.
        // It stays set after a failure, so such a card remains grey until the grid is rebuilt.
        card->previewRequested = true;
        // A rebuild may delete the card while its preview is still loading.
        QPointer<PexelsCardView> target(card);
        loadPexelPreview(m_service, card->photo().pexelPhoto.photoUrls.medium, kCardSide,
                         [target](const QImage &picture) {
                             if (target && !picture.isNull())
                                 target->setPicture(picture);
                         });
    }
    // The next page, one at a time, while the end of the grid is in view.
    PexelPhotosListViewModel &list = shownList();
    // QRect::bottom() is the last row inside, hence the + 1. Scrolled to 500 with a viewport 480
    // high the view ends at 980, which just reaches the end of a grid 1000 high without its 20
    // points of padding.
    const bool endInView = view.bottom() + 1 >= m_grid->height() - kGridPadding;
    // nextPage() only tells whether there is more; the request itself repeats the query with the
    // page after the one last answered. An empty list is left out because its first page has yet
    // to arrive.
    if (m_loading == 0 && list.nextPage() && !list.photos().isEmpty() && endInView)
        fetch(list, m_query.isEmpty() ? homeKeyword : m_query, list.curPage() + 1);
}

void PhotosSearchContentView::setShowPopup(bool shown)
{
    m_showPopup = shown;
    m_overlay->setGeometry(rect());
    m_overlay->setVisible(shown);
    // Raised above the scroll area and the search field, or they would still take clicks.
    if (shown)
        m_overlay->raise();
}

void PhotosSearchContentView::pick(const PexelPhotoViewModel &photo)
{
    // One download at a time: a second pick is ignored until the first has finished or failed.
    if (m_showPopup)
        return;
    // Shown before the download starts, because some failures call the completion before
    // downloadPexelPhoto() returns. The hiding is queued on the main queue and so still comes
    // after this.
    setShowPopup(true);
    QPointer<PhotosSearchContentView> self(this);
    // A copy of its own, so the handler is called with the file even when the window was closed
    // during the download.
    auto onAdd = m_onAdd;
    // The completion comes on a background thread; the opener's handler is called there.
    downloadPexelPhoto(m_service, photo, [self, onAdd](const StockResult<QString> &result) {
        // Widgets may be used on the main thread alone, so self is tested and used there and not
        // in the completion itself.
        qv::DispatchQueue::main().async([self] {
            if (self)
                self->setShowPopup(false);
        });
        if (const auto *file = std::get_if<QString>(&result)) {
            printPickerLine(QStringLiteral("Downloaded URL: ")
                            + QUrl::fromLocalFile(*file).toString());
            if (onAdd)
                onAdd(*file);
        } else {
            printPickerLine(QStringLiteral("Error downloading the file: ")
                            + std::get<StockFailure>(result).description);
        }
    });
}

// ---- Window manager --------------------------------------------------------------------------

PhotosSearchWindowManager::PhotosSearchWindowManager(QObject *parent)
    : QObject(parent)
{ }

PhotosSearchWindowManager::~PhotosSearchWindowManager()
{
    // Deletes the window together with its content, without going through closeEvent().
    delete m_window.data();
}

PhotosSearchContentView *PhotosSearchWindowManager::content() const
{
    return m_window ? m_window->findChild<PhotosSearchContentView *>() : nullptr;
}

void PhotosSearchWindowManager::show(std::function<void(const QString &)> onAdd)
{
    if (m_window) {
        // The open window keeps the handler it was made with.
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
        centerOnScreen(m_window);
        return;
    }
    // Read afresh for each new window, so a changed address or key takes effect the next time the
    // picker is opened.
    const auto service = StockPhotoService::configured();
    if (!service)
        return;
    auto *window = new PhotosSearchWindow;
    window->setWindowTitle(QStringLiteral("Pick a Stock Image"));
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                           | Qt::WindowMaximizeButtonHint);
    QPointer<PhotosSearchWindowManager> self(this);
    QPointer<QWidget> closing(window);
    window->onClose = [self, closing] {
        // Tells the two ways of closing apart. When the user closes the window, m_window still
        // points to it and it is released here; close() clears m_window beforehand and does the
        // releasing itself. Deletion is deferred because the window is still inside its
        // closeEvent().
        if (self && self->m_window == closing) {
            self->m_window = nullptr;
            if (closing)
                closing->deleteLater();
        }
    };
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PhotosSearchContentView(*service, std::move(onAdd), window));
    window->resize(200, 550);
    window->adjustSize();
    // adjustSize() may pick any width and height from the layout, so the height is put back to 550
    // and the width kept at 840 or more, which fits the 800-point grid beside its scroll bar.
    window->resize(std::max(window->width(), kGridMinWidth + 40), 550);
    m_window = window;
    window->show();
    window->raise();
    window->activateWindow();
    centerOnScreen(window);
}

void PhotosSearchWindowManager::close()
{
    QPointer<PhotosSearchWindowManager> self(this);
    qv::DispatchQueue::main().async([self] {
        if (!self || !self->m_window)
            return;
        QPointer<QWidget> window = self->m_window;
        // Cleared before window->close(), so that onClose finds no match and leaves the deletion
        // to this function. content() and window() report nothing from here on, and a show() opens
        // a new window.
        self->m_window = nullptr;
        window->close();
        // Checked again, since handling the close event may have destroyed the window.
        if (window)
            window->deleteLater();
    });
}
