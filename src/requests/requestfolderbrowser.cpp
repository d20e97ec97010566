/*
 * Draws the form state's folder tree as a flat list and turns mouse and key input back into calls
 * on that state. The state's changed signal drives the browser's refresh, which rebuilds the row
 * entries, hands them to the model, places or updates the inline new-folder widget and shows or
 * hides the two placeholders. Delegate, hit testing and new-folder widget share one row height,
 * indent and slot width, so what is painted and what is clicked stay aligned. The tree is not
 * edited here: a click goes to the state and its result comes back through the next refresh.
 */
#include "requests/requestfolderbrowser.h"

#include "requests/requeststyles.h"
#include "ui/imagecatalogue.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Shared by the delegate's painting, the hit rectangles and the new-folder widget; using another
// number in just one of them would move clicks away from what is drawn.
constexpr int kRowHeight = 38;
constexpr int kIndent = 28;
constexpr int kSlot = 24;

// The first 4 is the widget's 2 px margin above and below its box, giving 38 + 4 = 42. With an
// error, 4 px of column spacing and 18 px for the message bring the row to 64.
int newFolderRowHeight(const RequestFormState &state)
{
    return kRowHeight + 4 + (state.folderCreationError ? 4 + 18 : 0);
}

// The pick is matched by destination, not by folder id, because that is how the state stores it.
bool isSelectedRow(const RequestFormState &state, const RequestFolderItem &folder)
{
    return state.pendingDestination == folder.destination;
}

// Paints the folder rows; the new-folder row is a widget of its own over its space.
class RowDelegate : public QStyledItemDelegate
{
public:
    RowDelegate(RequestFormState &state, RequestFolderList *list)
        : QStyledItemDelegate(list)
        , m_state(state)
        , m_list(list)
    { }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // Only the new-folder row's height depends on the state, so the list must be laid out
        // again when the error comes or goes; the browser's refresh does that.
        const auto &entry = m_list->rowsModel()->entry(index.row());
        return {100, entry.isNewFolder ? newFolderRowHeight(m_state) : kRowHeight};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        const auto &entry = m_list->rowsModel()->entry(index.row());
        if (entry.isNewFolder)
            return;
        const RequestFolderItem &folder = entry.row.folder;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The indent eats into the row from the left: at depth 2 the background starts 56 px in,
        // while the right edge stays 4 px short of the item.
        const QRectF row = QRectF(option.rect).adjusted(entry.row.depth * kIndent, 0, -4, 0);
        if (isSelectedRow(m_state, folder)) {
            QPainterPath shape;
            shape.addRoundedRect(row, 6, 6);
            p->fillPath(shape, RequestColor::selectedBackground());
        }
        const QRectF slot(row.left(), row.top(), kSlot, kRowHeight);
        const QColor ink = RequestColor::textPrimary();
        const qreal dpr = m_list->devicePixelRatioF();
        // Failure is tested first, then loading, then expansion. The list's mouseReleaseEvent uses
        // the same order, so the symbol shown tells what a click will do. The spinner branch
        // leaves the symbol empty, which skips the pixmap below.
        if (folder.isExpandable()) {
            QString symbol;
            if (m_state.failedFolderID == folder.id) {
                symbol = QStringLiteral("arrow.clockwise");
            } else if (m_state.loadingFolderIDs.contains(folder.id)) {
                paintRequestSpinner(*p, QRectF(slot.center() - QPointF(6, 6), QSizeF(12, 12)),
                                    m_list->spinnerAngle(), RequestColor::textSecondary());
            } else {
                symbol = m_state.expandedFolderIDs.contains(folder.id)
                    ? QStringLiteral("chevron.down")
                    : QStringLiteral("chevron.right");
            }
            if (!symbol.isEmpty())
                p->drawPixmap(slot.center() - QPointF(6, 6),
                              qv::images::pixmap(symbol, QSize(12, 12), dpr, ink));
        }
        // The row button: icon, name on one line.
        const double x = slot.right() + 4 + 6;
        // The root row takes its library's icon, with a stock one if no library is selected. The
        // two icon sizes share a centre line: 2 + 18 / 2 and 1 + 20 / 2 both give 11.
        if (entry.row.depth == 0) {
            const auto library = m_state.selectedLibrary();
            const QString icon = library ? library->iconName : QStringLiteral("request-library");
            p->drawPixmap(QPointF(x + 2, row.top() + (kRowHeight - 18) / 2.0),
                          qv::images::pixmap(icon, QSize(18, 18), dpr, ink));
        } else {
            p->drawPixmap(
                QPointF(x + 1, row.top() + (kRowHeight - 20) / 2.0),
                qv::images::pixmap(QStringLiteral("request-folder"), QSize(20, 20), dpr, ink));
        }
        const QFont font = RequestFont::body();
        // At depth 1, measured from the item's left edge, the slot ends at 28 + 24 = 52, x is 62
        // and the name starts at 62 + 32 = 94.
        const double nameX = x + 22 + 10;
        // In a deep row or a narrow list the space left can fall below zero; the clamp gives an
        // empty width instead of a negative one.
        const double nameW = std::max(0.0, row.right() - 6 - 8 - nameX);
        p->setFont(font);
        p->setPen(ink);
        p->drawText(QRectF(nameX, row.top(), nameW, kRowHeight), Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(font).elidedText(folder.name, Qt::ElideRight, int(nameW)));
        p->restore();
    }

private:
    RequestFormState &m_state;
    RequestFolderList *m_list;
};

} // namespace

// ---- RequestFolderRowsModel -------------------------------------------------------------------

RequestFolderRowsModel::RequestFolderRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

int RequestFolderRowsModel::rowCount(const QModelIndex &parent) const
{
    // Rows exist only under the invalid root index; 0 for a valid parent tells Qt that a row has
    // no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant RequestFolderRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry &e = m_entries.at(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return e.isNewFolder ? QStringLiteral("Folder name") : e.row.folder.name;
    // The new-folder entry holds its parent's folder, so handing out that id would make two rows
    // answer to one folder.
    if (role == IdRole)
        return e.isNewFolder ? QString() : e.row.folder.id;
    return {};
}

// Kind, depth and id decide whether the rows are the same; a changed name or child list alone goes
// out as dataChanged. The caller needs the result because a model reset makes the view drop its
// index widgets.
bool RequestFolderRowsModel::setEntries(QList<Entry> entries)
{
    bool same = entries.size() == m_entries.size();
    // Stops at the first difference and does not start when the sizes differ, so the index is
    // valid in both lists.
    for (int i = 0; same && i < entries.size(); ++i) {
        const Entry &a = entries.at(i);
        const Entry &b = m_entries.at(i);
        same = a.isNewFolder == b.isNewFolder && a.row.depth == b.row.depth
            && a.row.folder.id == b.row.folder.id;
    }
    if (same) {
        m_entries = std::move(entries);
        // An empty model has no first or last index to announce.
        if (!m_entries.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_entries.size()) - 1));
        return false;
    }
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
    return true;
}

int RequestFolderRowsModel::rowOf(const QString &id) const
{
    // The new-folder entry shares its parent's id, so it is passed over to return the real
    // folder's row.
    for (int i = 0; i < m_entries.size(); ++i) {
        if (!m_entries.at(i).isNewFolder && m_entries.at(i).row.folder.id == id)
            return i;
    }
    return -1;
}

// ---- RequestNewFolderRowView -------------------------------------------------------------------

RequestNewFolderRowView::RequestNewFolderRowView(RequestFormState &state, int depth,
                                                 QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_depth(depth)
{
    setObjectName(QStringLiteral("requestNewFolderRow"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(depth * kIndent, 2, 4, 2);
    column->setSpacing(4);
    auto *line = new QHBoxLayout;
    line->setSpacing(4);
    line->addSpacing(kSlot);
    m_box = new QWidget(this);
    m_box->setFixedHeight(kRowHeight);
    auto *box = new QHBoxLayout(m_box);
    box->setContentsMargins(6, 0, 6, 0);
    box->setSpacing(10);
    auto *icon = new QLabel(m_box);
    // Rendered at a fixed scale of 2 and fitted to 20 by 20 by the label, whereas the delegate
    // asks the list for its device pixel ratio at each paint.
    icon->setPixmap(qv::images::pixmap(QStringLiteral("request-folder"), QSize(20, 20), 2.0,
                                       RequestColor::textPrimary()));
    icon->setScaledContents(true);
    icon->setFixedSize(20, 20);
    box->addWidget(icon);
    m_field = new QLineEdit(m_box);
    m_field->setObjectName(QStringLiteral("requestNewFolderField"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(QStringLiteral("Folder name"));
    m_field->setFont(RequestFont::body());
    QPalette pal = m_field->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, RequestColor::textPrimary());
    m_field->setPalette(pal);
    m_field->installEventFilter(this);
    box->addWidget(m_field, 1);
    m_spinner = new RequestSpinner(12, m_box);
    m_spinner->setAccessibleName(QStringLiteral("Creating folder"));
    box->addWidget(m_spinner);
    line->addWidget(m_box, 1);
    column->addLayout(line);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("requestNewFolderError"));
    m_error->setFont(RequestFont::detail());
    QPalette errorPal = m_error->palette();
    errorPal.setColor(QPalette::WindowText, RequestColor::error());
    m_error->setPalette(errorPal);
    // 62 - 24 - 4 leaves an inset of 34 px, which comes on top of the column's own depth indent.
    m_error->setContentsMargins(62 - kSlot - 4, 0, 0, 0);
    column->addWidget(m_error);
    // textEdited fires for typing but not for setText, so the setText in refresh does not come
    // back here and clear a creation error through setNewFolderName.
    connect(m_field, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_state.setNewFolderName(text); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { m_state.createFolder(); });
    refresh();
}

void RequestNewFolderRowView::refresh()
{
    // Typing changes the state, which leads back here while the field already holds the new text.
    // Setting it again would move the cursor to the end, so only a real difference is written.
    if (m_field->text() != m_state.newFolderName)
        m_field->setText(m_state.newFolderName);
    m_field->setEnabled(!m_state.isCreatingFolder);
    m_spinner->setVisible(m_state.isCreatingFolder);
    m_error->setVisible(m_state.folderCreationError.has_value());
    m_error->setText(m_state.folderCreationError.value_or(QString()));
    update();
}

void RequestNewFolderRowView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(m_depth * kIndent, 0, -4, 0), 6, 6);
    p.fillPath(shape, RequestColor::selectedBackground());
    // Half of the 1.5 px pen lies outside the path, so the 0.75 inset keeps the whole stroke
    // within the box.
    const QRectF box = QRectF(m_box->geometry()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath outline;
    outline.addRoundedRect(box, 7, 7);
    p.fillPath(outline, RequestColor::windowBackground());
    p.setPen(
        QPen(m_state.folderCreationError ? RequestColor::error() : RequestColor::primary(), 1.5));
    p.drawPath(outline);
}

bool RequestNewFolderRowView::eventFilter(QObject *watched, QEvent *event)
{
    // Escape in the field closes the row instead of leaving the screen.
    if (watched == m_field && event->type() == QEvent::ShortcutOverride
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // Accepting the override tells Qt that the field wants the key, so an Escape shortcut does
        // not take it and it arrives again as the KeyPress handled below.
        event->accept();
        return true;
    }
    if (watched == m_field && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        // This emits changed, and the browser then rebuilds its rows without this widget, so
        // members should not be touched after the call.
        m_state.cancelNewFolder();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void RequestNewFolderRowView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The browser makes a new widget when the row opens or the model resets; taking focus here
    // lets typing start, or go on, without a click.
    m_field->setFocus(Qt::OtherFocusReason);
}

// ---- RequestFolderList ---------------------------------------------------------------------

RequestFolderList::RequestFolderList(RequestFormState &state, QWidget *parent)
    : QListView(parent)
    , m_state(state)
    , m_model(new RequestFolderRowsModel(this))
{
    setObjectName(QStringLiteral("requestFolderList"));
    setAccessibleName(QStringLiteral("Folders"));
    setModel(m_model);
    setItemDelegate(new RowDelegate(state, this));
    setFrameShape(QFrame::NoFrame);
    // The picked row is painted from the state's pendingDestination; a selection kept by the view
    // would be a second, competing one.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Scroll bar values are pixels in this mode, which the arithmetic in the browser's reveal
    // relies on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSpacing(1);
    setViewportMargins(7, 9, 7, 9);
    // Without tracking, move events come only while a button is held, and the cursor would not
    // change on hover.
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
}

// Uses the delegate's geometry in viewport coordinates: at depth 2 the slot starts 56 px into the
// item and is 24 px wide.
QRect RequestFolderList::disclosureRect(const QModelIndex &index) const
{
    const QRect r = visualRect(index);
    const int depth = m_model->entry(index.row()).row.depth;
    return {r.left() + depth * kIndent, r.top(), kSlot, kRowHeight};
}

// QRect::right() is the last pixel inside, hence the + 1. At depth 1 the slot covers 28 to 51 and
// the button starts at 56; the 4 px between them belong to neither.
QRect RequestFolderList::rowButtonRect(const QModelIndex &index) const
{
    const QRect r = visualRect(index);
    const QRect slot = disclosureRect(index);
    return QRect(QPoint(slot.right() + 1 + 4, r.top()), QPoint(r.right() - 4, r.bottom()));
}

// The index is written out even when the result is none, so callers must check the result before
// using it. The new-folder row gives none because its own widget handles input there.
RequestFolderList::Hit RequestFolderList::hitAt(const QPoint &pos, QModelIndex *out) const
{
    const QModelIndex index = indexAt(pos);
    if (out)
        *out = index;
    if (!index.isValid() || m_model->entry(index.row()).isNewFolder)
        return Hit::none;
    if (disclosureRect(index).contains(pos))
        return Hit::disclosure;
    if (rowButtonRect(index).contains(pos))
        return Hit::row;
    return Hit::none;
}

// The base class is left out so that a press starts no selection or drag; the action happens on
// release.
void RequestFolderList::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void RequestFolderList::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A double click means two clicks, nothing more.
    mouseReleaseEvent(event);
}

void RequestFolderList::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    QModelIndex index;
    const Hit hit = hitAt(event->position().toPoint(), &index);
    if (hit == Hit::none)
        return;
    // A copy, not a reference: the calls below emit changed, which replaces the model's entries
    // while the state may still be reading the folder.
    const RequestFolderItem folder = m_model->entry(index.row()).row.folder;
    if (hit == Hit::row) {
        m_state.selectFolder(folder);
        return;
    }
    if (!folder.isExpandable())
        return;
    // A failed folder is retried, a loading one ignores the click, and otherwise the folder opens
    // or closes.
    if (m_state.failedFolderID == folder.id)
        m_state.retryFailedFolder();
    else if (!m_state.loadingFolderIDs.contains(folder.id))
        m_state.toggleFolder(folder);
}

void RequestFolderList::mouseMoveEvent(QMouseEvent *event)
{
    // The pointing hand shows over the row buttons only.
    viewport()->setCursor(hitAt(event->position().toPoint()) == Hit::row ? Qt::PointingHandCursor
                                                                         : Qt::ArrowCursor);
}

// ---- RequestFolderBrowser ---------------------------------------------------------------------

RequestFolderBrowser::RequestFolderBrowser(RequestFormState &state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("requestFolderBrowser"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    m_list = new RequestFolderList(state, this);
    layout->addWidget(m_list);

    // Placeholder: the first load of the root.
    m_loading = new QWidget(this);
    // Clicks pass through to the list below. The failure placeholder does not get this attribute,
    // since its button must receive them.
    m_loading->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *loading = new QVBoxLayout(m_loading);
    loading->setSpacing(12);
    auto *spinner = new RequestSpinner(20, m_loading);
    loading->addWidget(spinner, 0, Qt::AlignHCenter);
    auto *loadingText = new QLabel(QStringLiteral("Loading folders\u2026"), m_loading);
    loadingText->setFont(RequestFont::system(12, QFont::Medium));
    QPalette secondary = loadingText->palette();
    secondary.setColor(QPalette::WindowText, RequestColor::textSecondary());
    loadingText->setPalette(secondary);
    loading->addWidget(loadingText, 0, Qt::AlignHCenter);
    m_loading->setAccessibleName(QStringLiteral("Loading folders"));

    // Placeholder: the root's listing failed and nothing else shows.
    m_failed = new QWidget(this);
    auto *failed = new QVBoxLayout(m_failed);
    failed->setSpacing(8);
    auto *failedText = new QLabel(QStringLiteral("Folders couldn't be loaded"), m_failed);
    failedText->setFont(RequestFont::body());
    failed->addWidget(failedText, 0, Qt::AlignHCenter);
    auto *tryAgain = new RequestButton(RequestButtonStyle::press, m_failed);
    tryAgain->setObjectName(QStringLiteral("requestTryAgain"));
    tryAgain->setText(QStringLiteral("Try Again"));
    tryAgain->setTextColor(RequestColor::primary());
    connect(tryAgain, &QAbstractButton::clicked, this, [this] { m_state.retryFailedFolder(); });
    failed->addWidget(tryAgain, 0, Qt::AlignHCenter);

    // 80 ms a tick at 30 degrees each makes a full turn in 12 ticks, or 960 ms.
    m_spin.setInterval(80);
    connect(&m_spin, &QTimer::timeout, this, [this] {
        m_list->tickSpinner();
        m_list->viewport()->update();
    });
    connect(&m_state, &RequestFormState::changed, this, &RequestFolderBrowser::refresh);
    refresh();
}

// isHidden reflects the explicit show or hide made in refresh, so the answer holds even while the
// browser itself is not on screen.
QString RequestFolderBrowser::placeholderText() const
{
    if (!m_loading->isHidden())
        return QStringLiteral("Loading folders\u2026");
    if (!m_failed->isHidden())
        return QStringLiteral("Folders couldn't be loaded");
    return {};
}

void RequestFolderBrowser::refresh()
{
    QList<RequestFolderRowsModel::Entry> entries;
    // The new-folder entry follows its parent at once, one level deeper, and borrows the parent's
    // folder as its content.
    for (const RequestFolderRow &row : m_state.visibleRows()) {
        entries.append({row, false});
        if (m_state.newFolderParentID == row.folder.id)
            entries.append({{row.folder, row.depth + 1}, true});
    }
    int newFolderAt = -1;
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).isNewFolder)
            newFolderAt = i;
    }
    RequestFolderRowsModel *model = m_list->rowsModel();
    const bool reset = model->setEntries(entries);
    // Losing the new-folder entry changes the rows, so the model has just been reset and the view
    // has let the widget go; only the pointer is left to clear.
    if (newFolderAt < 0) {
        m_newFolderRow.clear();
    } else if (reset || !m_newFolderRow) {
        // The list takes ownership through setIndexWidget, hence no parent here. The widget's
        // depth is fixed when it is built, and typed text survives a rebuild because the
        // constructor reads it back from the state.
        m_newFolderRow
            = new RequestNewFolderRowView(m_state, entries.at(newFolderAt).row.depth, nullptr);
        m_list->setIndexWidget(model->index(newFolderAt), m_newFolderRow);
    } else {
        m_newFolderRow->refresh();
    }
    // The error line changes the new-folder row's height.
    m_list->doItemsLayout();

    const bool loadingRoot = m_state.isLoadingLibraryRoot();
    m_loading->setVisible(loadingRoot);
    // Needs the root to be the only row. If a deeper folder fails, there are at least two rows, so
    // the list stays uncovered and that row shows the retry symbol instead.
    m_failed->setVisible(!loadingRoot && entries.size() == 1 && m_state.loadingFolderIDs.isEmpty()
                         && m_state.folderLoadingError.has_value());
    // Starting a running QTimer begins its interval again, so frequent state changes could hold
    // the spinner still without the isActive check.
    if (m_state.loadingFolderIDs.isEmpty())
        m_spin.stop();
    else if (!m_spin.isActive())
        m_spin.start();
    // The placeholders' sizes may have changed, so they are centred again; the handler does not
    // use its event, so null will do.
    resizeEvent(nullptr);

    // Waits for the next event loop pass so that the list has settled. m_revealing keeps further
    // refreshes from scheduling the same folder again in the meantime.
    if (m_state.folderToRevealID && *m_state.folderToRevealID != m_revealing) {
        m_revealing = *m_state.folderToRevealID;
        const QString id = m_revealing;
        QPointer<RequestFolderBrowser> self(this);
        QTimer::singleShot(0, this, [self, id] {
            if (self)
                self->reveal(id);
        });
    }
    update();
}

void RequestFolderBrowser::reveal(const QString &id)
{
    // A folder without a visible row is not scrolled to, but its request is still cleared below.
    const int row = m_list->rowsModel()->rowOf(id);
    if (row >= 0) {
        const QRect r = m_list->visualRect(m_list->rowsModel()->index(row));
        QScrollBar *bar = m_list->verticalScrollBar();
        // visualRect is relative to the viewport, so the current scroll value is added. With the
        // bar at 100, a row centre at 500 and a viewport 300 high, the target is 100 + 500 - 150 =
        // 450, cut to the bar's range.
        const int target
            = std::clamp(bar->value() + r.center().y() - m_list->viewport()->height() / 2,
                         bar->minimum(), bar->maximum());
        if (requestReduceMotion()) {
            bar->setValue(target);
        } else {
            // With no start value set, the animation runs from wherever the bar stands.
            auto *animation = new QPropertyAnimation(bar, "value", this);
            animation->setDuration(200);
            animation->setEasingCurve(QEasingCurve::InOutQuad);
            animation->setEndValue(target);
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        }
    }
    // clearFolderToReveal emits changed and so runs refresh again; the state drops its id before
    // the signal, so no second reveal is scheduled.
    m_revealing.clear();
    m_state.clearFolderToReveal(id);
}

void RequestFolderBrowser::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the 1 px border on pixel centres, inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(shape, RequestColor::windowBackground());
    p.setPen(QPen(RequestColor::border(), 1));
    p.drawPath(shape);
}

void RequestFolderBrowser::resizeEvent(QResizeEvent *)
{
    // The overlays are not in the layout, so they are placed by hand: sized first because centring
    // needs the size, then raised above the list.
    for (QWidget *overlay : {m_loading, m_failed}) {
        overlay->adjustSize();
        overlay->move((width() - overlay->width()) / 2, (height() - overlay->height()) / 2);
        overlay->raise();
    }
}
