/*
 * Shows the view model's items as a two-page stack, an empty state or a scrolling list, and keeps
 * it in step through the model's signals. A change of the items replaces every row, while an
 * artwork change updates the one row found by its object name, which holds the item's id. Clicks
 * travel the other way: a row's buttons call whatever function the model holds at that moment. The
 * controller creates the model before the window that points to it, puts the summary in the title,
 * and calls checkDockState after showing and closing.
 */
#include "upload/streaming/faileduploadswindow.h"

#include "platform/dispatch/dispatchqueue.h"
#include "ui/imagecatalogue.h"
#include "ui/windowfront.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kWidth = 620;
constexpr int kHeight = 300;

// Judged by the palette in force on the widget, on a scale of 0 to 255: the window's own #1E1E1E
// has lightness 30 and counts as dark, #FFFFFF has 255 and counts as light.
bool isDark(const QWidget *widget)
{
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

// The choice is made at the time of the call. A colour taken in paintEvent is looked up again at
// each paint, while one stored in a palette or style sheet stays as it was when that row was
// built.
QColor themed(const QWidget *widget, const char *light, const char *dark)
{
    return QColor(QLatin1String(isDark(widget) ? dark : light));
}

// The 72 x 48 picture of a row: placeholder, thumbnail, and the kind's icon.
class Thumbnail : public QWidget
{
public:
    Thumbnail(FailedUploadKind kind, QWidget *parent)
        : QWidget(parent)
        , m_kind(kind)
    {
        setFixedSize(72, 48);
        // Without Q_OBJECT findChild cannot search for this class itself, so refreshArtwork finds
        // the picture by this name and casts it.
        setObjectName(QStringLiteral("thumbnail"));
    }
    // No image brings the placeholder back. update() schedules a paint instead of painting at
    // once.
    void setImage(const std::optional<QImage> &image)
    {
        m_image = image;
        update();
    }
    bool hasImage() const { return m_image.has_value(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The half-pixel inset centres the 1 px border drawn at the end on whole pixels and keeps
        // it inside the widget.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.fillPath(shape, themed(this, "#EEF0F3", "#38383B"));
        if (m_image) {
            p.save();
            p.setClipPath(shape);
            // Expanding fills the whole 72 x 48 and leaves the clip to cut the overflow. A 320 x
            // 180 frame scales to 85 x 48, so it is drawn at x = (72 - 85) / 2 = -6 and loses
            // about as much on the left as on the right.
            const QImage scaled
                = m_image->scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            p.drawImage((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
            p.restore();
        }
        QString icon;
        // A movie keeps its play mark on top of the thumbnail. The audio and file icons stand in
        // for a missing picture, and the other kinds show the bare placeholder until one arrives.
        if (m_kind == FailedUploadKind::recording || m_kind == FailedUploadKind::webcamRecording)
            icon = QStringLiteral("failed-upload-play");
        else if (!m_image && m_kind == FailedUploadKind::audio)
            icon = QStringLiteral("failed-upload-audio");
        else if (!m_image && m_kind == FailedUploadKind::file)
            icon = QStringLiteral("failed-upload-file");
        if (!icon.isEmpty()) {
            const QSize side(18, 18);
            const QColor ink
                = m_image ? QColor(Qt::white) : palette().color(QPalette::PlaceholderText);
            p.drawPixmap(
                QRect(QPoint((width() - side.width()) / 2, (height() - side.height()) / 2), side),
                qv::images::pixmap(icon, side, devicePixelRatioF(), ink));
        }
        // Drawn last, or the picture would cover the inner half of the border.
        p.setPen(QPen(themed(this, "#E0E0E0", "#3E3E3E"), 1));
        p.drawPath(shape);
    }

private:
    FailedUploadKind m_kind;
    std::optional<QImage> m_image;
};

// QLabel's own text is overwritten by the shortened form, so the full one is kept apart. Each
// resize shortens it afresh, and a label that grows wider gets its letters back.
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;
    void setFullText(const QString &text)
    {
        m_full = text;
        setToolTip(text);
        refresh();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        refresh();
    }

private:
    void refresh()
    {
        // Cutting in the middle keeps both the start of a name and its extension readable. A width
        // below 20 px is treated as 20.
        setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, std::max(20, width())));
    }
    QString m_full;
};

} // namespace

// The model is not owned and must outlive the window, which reads it at each rebuild and artwork
// change.
FailedUploadsWindow::FailedUploadsWindow(FailedUploadsViewModel *model)
    : QWidget(nullptr,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::WindowMinimizeButtonHint)
    , m_model(model)
{
    setObjectName(QStringLiteral("ShowDock"));
    setWindowTitle(QStringLiteral("Failed Uploads"));
    setFixedSize(kWidth, kHeight);
    // The controller shows this same window again after a close, so closing must not delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette pal = palette();
    // The theme is judged here by the inherited palette. Once the colour is set, later calls of
    // themed on this window judge by it, and both choices stay on their own side of the limit.
    pal.setColor(QPalette::Window, themed(this, "#FFFFFF", "#1E1E1E"));
    setPalette(pal);
    setAutoFillBackground(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    auto *empty = new QWidget(m_stack);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setContentsMargins(30, 20, 30, 40);
    emptyLayout->setSpacing(10);
    emptyLayout->addStretch();
    auto *check = new QLabel(empty);
    check->setObjectName(QStringLiteral("noneFailed"));
    check->setPixmap(qv::images::pixmap(QStringLiteral("failed-upload-none"), QSize(40, 40),
                                        devicePixelRatioF()));
    check->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(check);
    auto *title = new QLabel(QStringLiteral("No Failed Uploads"), empty);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSize(12);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(title);
    auto *text = new QLabel(QStringLiteral("Your uploads are up to date. Any files that fail to "
                                           "upload will appear here."),
                            empty);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    // A wrapped text centred in its row is given its hint's size, which is a guess: at a fixed
    // width the height its wrapped lines need is known, and the text gets at least that.
    text->setFixedWidth(300);
    text->setMinimumHeight(text->heightForWidth(300));
    emptyLayout->addWidget(text, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    // The order of the two pages matters: rebuild picks the empty state as index 0 and the list as
    // index 1.
    m_stack->addWidget(empty);

    auto *scroll = new QScrollArea(m_stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list is kept at the viewport's width, so long names are shortened and notes wrapped
    // instead of scrolling sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = new QWidget(scroll);
    m_list->setObjectName(QStringLiteral("itemList"));
    auto *listLayout = new QVBoxLayout(m_list);
    listLayout->setContentsMargins(20, 4, 20, 16);
    listLayout->setSpacing(0);
    auto *header = new QLabel(
        QStringLiteral("These items couldn\u2019t be uploaded and are saved on this computer."),
        m_list);
    header->setContentsMargins(4, 12, 0, 8);
    header->setWordWrap(true);
    header->setForegroundRole(QPalette::PlaceholderText);
    listLayout->addWidget(header);
    // The rows have a container and layout of their own, so that rebuild can empty m_rows without
    // removing the header or the stretch beneath.
    auto *rows = new QWidget(m_list);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    listLayout->addWidget(rows);
    listLayout->addStretch();
    scroll->setWidget(m_list);
    m_stack->addWidget(scroll);

    connect(m_model, &FailedUploadsViewModel::itemsChanged, this, &FailedUploadsWindow::rebuild);
    connect(m_model, &FailedUploadsViewModel::artworkChanged, this,
            &FailedUploadsWindow::refreshArtwork);
    // The signals tell of later changes; what the model already holds is drawn here.
    rebuild();
}

// Null for an id without a row, which also happens while the rebuild that would create it still
// waits for the mouse button.
QWidget *FailedUploadsWindow::rowFor(const QString &id) const
{
    return m_list->findChild<QWidget *>(QStringLiteral("failedUploadRow:") + id);
}

// Passes the event on after signalling, so that QWidget's own handling of activation still takes
// place.
bool FailedUploadsWindow::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        Q_EMIT becameActive();
    return QWidget::event(event);
}

void FailedUploadsWindow::keyPressEvent(QKeyEvent *event)
{
    // Nothing here is ever unsaved: Escape closes the window as a dialog's would.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Escape and the title bar's button both end here, so closed is emitted for either. The window is
// still visible at that point, as Qt hides it after the event has been handled.
void FailedUploadsWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    Q_EMIT closed();
}

// Every row widget is deleted and made again, so no pointer to one may be kept across a change of
// the items.
void FailedUploadsWindow::rebuild()
{
    // A rebuild replaces every row: one between a press and its release would take the button
    // away under the pointer and lose the click, so it waits until the button is released.
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        // One timer is enough for several changes, since the late rebuild reads whatever the model
        // holds by then. It calls rebuild again, so a button still held after 50 ms starts another
        // wait. The timer is bound to the window and does not fire once that is deleted.
        if (!m_rebuildWaits) {
            m_rebuildWaits = true;
            QTimer::singleShot(50, this, [this] {
                m_rebuildWaits = false;
                rebuild();
            });
        }
        return;
    }
    // takeAt gives up the layout's item, but the widget still belongs to its parent and would stay
    // on screen, so both are deleted.
    while (QLayoutItem *child = m_rows->takeAt(0)) {
        delete child->widget();
        delete child;
    }
    const auto &items = m_model->items();
    m_stack->setCurrentIndex(items.empty() ? 0 : 1);
    bool first = true;
    for (const auto &item : items) {
        // The line goes before a row and not after it, so three items get two lines and none hangs
        // below the last.
        if (!first) {
            auto *line = new QWidget(m_list);
            line->setFixedHeight(1);
            auto *lineLayout = new QHBoxLayout(line);
            // 84 is the thumbnail's 72 plus the row's spacing of 12, so the line starts where the
            // texts do.
            lineLayout->setContentsMargins(84, 0, 0, 0);
            auto *fill = new QWidget(line);
            fill->setAutoFillBackground(true);
            QPalette pal = fill->palette();
            pal.setColor(QPalette::Window, themed(this, "#E0E0E0", "#3E3E3E"));
            fill->setPalette(pal);
            lineLayout->addWidget(fill);
            line->setObjectName(QStringLiteral("separator"));
            m_rows->addWidget(line);
        }
        first = false;
        m_rows->addWidget(makeRow(item));
    }
}

QWidget *FailedUploadsWindow::makeRow(const FailedUploadItem &item)
{
    auto *row = new QWidget(m_list);
    row->setObjectName(QStringLiteral("failedUploadRow:") + item.id);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(12);
    auto *thumb = new Thumbnail(item.kind, row);
    // Artwork the model already has is put in at once, so a rebuild does not lose the pictures
    // found earlier.
    thumb->setImage(m_model->thumbnail(item.id));
    layout->addWidget(thumb);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto *title = new ElidedLabel(row);
    title->setObjectName(QStringLiteral("title"));
    // The font is set before the text because the shortening is measured with the label's font.
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setFullText(item.title);
    // Left to itself a QLabel asks for at least the width of its current text, which would push
    // the buttons out of the fixed-width window.
    title->setMinimumWidth(120);
    texts->addWidget(title);
    auto *subtitle = new QLabel(m_model->subtitleText(item), row);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    if (item.statusLabel) {
        auto *status = new QLabel(*item.statusLabel, row);
        status->setObjectName(QStringLiteral("status"));
        // A dark orange that reads on the white row (4.5:1).
        status->setStyleSheet(QStringLiteral("color: #B35C00;"));
        status->setWordWrap(true);
        status->setToolTip(item.statusNote.value_or(*item.statusLabel));
        texts->addWidget(status);
    }
    // The texts take all the spare width, which keeps the buttons aligned at the right edge in
    // every row.
    layout->addLayout(texts, 1);

    const auto model = m_model;
    auto *reveal = new QToolButton(row);
    reveal->setObjectName(QStringLiteral("showInFinder"));
    reveal->setIcon(qv::images::icon(QStringLiteral("failed-upload-reveal"),
                                     palette().color(QPalette::WindowText)));
    reveal->setToolTip(QStringLiteral("Show in File Manager"));
    reveal->setAccessibleName(QStringLiteral("Show in File Manager"));
    reveal->setFixedSize(28, 28);
    // The handler holds a copy of the item, because the model's list may be replaced while this
    // row still stands. The row is the connection's context, so the handler goes with it. The
    // action is tested at the click and may therefore be set after the row was built.
    connect(reveal, &QToolButton::clicked, row, [model, item] {
        if (model->onShowInFinder)
            model->onShowInFinder(item);
    });
    layout->addWidget(reveal);
    auto *remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("delete"));
    remove->setIcon(qv::images::icon(QStringLiteral("failed-upload-delete"),
                                     palette().color(QPalette::WindowText)));
    remove->setToolTip(QStringLiteral("Delete"));
    remove->setAccessibleName(QStringLiteral("Delete"));
    remove->setFixedSize(28, 28);
    connect(remove, &QToolButton::clicked, row, [model, item] {
        if (model->onDelete)
            model->onDelete(item);
    });
    layout->addWidget(remove);
    auto *upload = new QPushButton(QStringLiteral("Upload"), row);
    upload->setObjectName(QStringLiteral("upload"));
    upload->setFixedSize(92, 28);
    // An item that cannot be uploaded keeps its button, disabled, and the tooltip then gives the
    // status note as the reason.
    upload->setEnabled(item.isUploadable);
    upload->setToolTip(item.statusNote.value_or(QStringLiteral("Upload this item")));
    // The radius of 14 is half the button's height of 28, which makes its ends round.
    upload->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: "
                                         "none; border-radius: 14px; } QPushButton:disabled { "
                                         "background: %2; }")
                              .arg(themed(this, "#0A64D8", "#0A6CE8").name(),
                                   themed(this, "#9DC1EF", "#0A3A75").name()));
    connect(upload, &QPushButton::clicked, row, [model, item] {
        if (model->onUpload)
            model->onUpload(item);
    });
    layout->addWidget(upload);
    return row;
}

// Works on the existing row instead of rebuilding, so the buttons stay in place and there is no
// need to wait for a pressed mouse button. An id without a row is ignored.
void FailedUploadsWindow::refreshArtwork(const QString &id)
{
    QWidget *row = rowFor(id);
    if (!row)
        return;
    if (auto *thumb
        = static_cast<Thumbnail *>(row->findChild<QWidget *>(QStringLiteral("thumbnail"))))
        thumb->setImage(m_model->thumbnail(id));
    // The subtitle joins the date and the duration, so the whole item is needed and not just the
    // id.
    for (const auto &item : m_model->items()) {
        if (item.id != id)
            continue;
        if (auto *subtitle = row->findChild<QLabel *>(QStringLiteral("subtitle")))
            subtitle->setText(m_model->subtitleText(item));
    }
}

// ---- Controller --------------------------------------------------------------------------------

FailedUploadsWindowController::FailedUploadsWindowController()
    : m_model(std::make_unique<FailedUploadsViewModel>())
    , m_window(new FailedUploadsWindow(m_model.get()))
{
    // The size is fixed, so the centre can be worked out before the first showing: the top left
    // corner lies 310 px left of and 150 px above the middle of the usable area.
    if (const QScreen *screen = QApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_window->move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    QObject::connect(m_window, &FailedUploadsWindow::becameActive, m_window, [this] {
        if (m_model->onBecameActive)
            m_model->onBecameActive();
    });
    QObject::connect(m_window, &FailedUploadsWindow::closed, m_window,
                     [this, alive = std::weak_ptr<bool>(m_alive)] {
                         // Queued so that checkDockState runs after the close event is finished
                         // and the window is hidden. The controller may be gone by then, so the
                         // weak pointer is tested before any member is read.
                         qv::DispatchQueue::main().async([this, alive] {
                             if (alive.lock() && checkDockState)
                                 checkDockState();
                         });
                     });
}

// The window has to go before the model it points to; the members are destroyed after this body
// has run.
FailedUploadsWindowController::~FailedUploadsWindowController()
{
    // The program's controller lives until static destruction, after the application object:
    // its window may only be deleted while the application still exists.
    if (QCoreApplication::instance())
        delete m_window.data();
}

void FailedUploadsWindowController::show(bool activate)
{
    // From another thread the call is posted to the main queue and returns before the window is
    // shown. The posted call does nothing if the controller has been destroyed meanwhile.
    if (!qv::DispatchQueue::isMainThread()) {
        qv::DispatchQueue::main().async([this, activate, alive = std::weak_ptr<bool>(m_alive)] {
            if (alive.lock())
                show(activate);
        });
        return;
    }
    if (!m_window)
        return;
    if (activate) {
        // Restored when minimized: with no task bar the user has no other way back to it.
        qv::ui::bringForward(m_window);
    } else {
        // Set just around show(), so that a later showing with activation is not held back by it.
        m_window->setAttribute(Qt::WA_ShowWithoutActivating, true);
        m_window->show();
        m_window->raise();
        m_window->setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
    // Called after the window became visible, so that the callee sees the new state.
    if (checkDockState)
        checkDockState();
}

// The model gets the items first, because the title's summary is worked out from them. Unlike
// show, this does not move to the main thread by itself, and since it changes widgets it has to be
// called there.
void FailedUploadsWindowController::update(std::vector<FailedUploadItem> items)
{
    m_model->setItems(std::move(items));
    if (m_window) {
        // The window's subtitle: Qt windows have one title line, so the summary follows it.
        m_window->setWindowTitle(m_model->items().empty() ? QStringLiteral("Failed Uploads")
                                                          : QStringLiteral("Failed Uploads \u2014 ")
                                         + m_model->summaryText());
    }
}

void FailedUploadsWindowController::setThumbnail(const QImage &image, const QString &id)
{
    m_model->setThumbnail(image, id);
}

void FailedUploadsWindowController::setDuration(double seconds, const QString &id)
{
    m_model->setDuration(seconds, id);
}
