#pragma once

// The row views of the main list: one delegate paints library rows, upload rows and the loader
// row (painting keeps long lists smooth); the list view adds hover bars, the operations menu,
// rename in place and dragging items out.

#include "library/window/mainlistmodel.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>

class QLineEdit;
class QMenu;
class QPushButton;
class QScrollBar;

// A button of a row's hover bar.
struct RowButton
{
    QString title; // "Copy Link", "Share", "Delete"; empty for the icon buttons
    int tag = 0; // 12: retry
    QString image; // the catalogue image an icon button shows
    QRect rect;
};

namespace RowLayout {
constexpr int itemHeight = 68;
constexpr int loaderHeight = 40;
QRect thumbRect(const QRect &row);
// Where a row shows its item's owner, at the right of the second line.
QRect ownerAvatarRect(const QRect &row);
// The hover bar's buttons of a row (empty when the row shows none).
QList<RowButton> buttons(const MainRow &row, const QRect &rect, bool hovered);
} // namespace RowLayout

// Which operations a library row offers, and its menu.
namespace ItemRowMenu {
// The 20 entries (every operation but Copy Link and Share), the Self-Destruct and Embed
// submenus and a separator above "Delete". Entries carry their title as text.
QMenu *build(QWidget *parent);
// Shows and hides the entries for this item.
void applyVisibility(QMenu *menu, const ItemViewModel &item);
QAction *entry(QMenu *menu, const QString &title);
bool offersCopyImage(const ItemViewModel &item);
bool offersAnnotate(const ItemViewModel &item);
bool offersEdit(const ItemViewModel &item);
} // namespace ItemRowMenu

class MainRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit MainRowDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    int hoveredRow = -1;
    QString renamingCode;

    // Whether rows at rest are painted once and copied after (tests paint without, to compare).
    bool keepsRowPictures = true;
    // Forgets the painted rows (the list is hidden: their pictures are given back).
    void dropPaintedRows();
    // How many painted rows are kept (tests).
    int paintedRows() const { return int(m_painted.size()); }

private:
    // A library row at rest (not under the pointer, not being renamed) is painted once into a
    // picture and copied at each frame after: a scrolled list shows each row in many frames,
    // and drawing its texts and badges again took most of each frame. The picture is kept with
    // everything it shows and painted again when any of it changed.
    struct PaintedRow
    {
        QByteArray looks;
        QImage image;
    };
    void paintRow(QPainter *p, const QStyleOptionViewItem &option, const MainRow &row,
                  int rowIndex) const;
    bool paintFromPicture(QPainter *p, const QStyleOptionViewItem &option, const MainRow &row,
                          int rowIndex) const;

    // The rows' texts are measured once per font: a scrolled list paints the same names, dates
    // and counts frame after frame, and shaping them again took a good part of each frame.
    int textWidth(const QFont &font, const QString &text) const;
    QString elided(const QFont &font, const QString &text, int width) const;

    mutable QFont m_measuredFont;
    mutable QFont m_elidedFont;
    mutable QHash<QString, int> m_widths;
    mutable QHash<QPair<QString, int>, QString> m_elided;
    mutable QCache<const ItemViewModel *, PaintedRow> m_painted;
};

// Paints a list's scroll bar as its style does, keeping its track: the style draws the track's
// long edges as many short fills, and a list scrolled by the wheel repainted them at each step.
// Only the thumb is drawn at each step, over the kept track; a bar under the pointer or held
// is painted by the style as it is.
class ScrollBarPainter : public QObject
{
public:
    explicit ScrollBarPainter(QScrollBar *bar);
    // Paints the bar into `painter` as it looks now; false when the style must paint it.
    bool paint(QPainter *painter) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QScrollBar *m_bar;
    mutable QByteArray m_trackLooks;
    mutable QImage m_track;
};

class MainListView : public QListView
{
    Q_OBJECT

public:
    explicit MainListView(QWidget *parent = nullptr);

    MainListModel *listModel() const;
    MainRowDelegate *rowDelegate() const { return m_delegate; }
    int hoveredRow() const { return m_delegate->hoveredRow; }
    void setHoveredRow(int row);

    // ---- Rename in place: one row at a time, in the whole program ---------------------------
    static MainListView *renamingView();
    QString renamingCode() const { return m_delegate->renamingCode; }
    // Starts renaming the item with that code (ending any other rename without sending it).
    void beginRename(const QString &code);
    // Ends renaming without sending.
    void endRename();
    // Sends the typed name (exactly as typed) unless it is empty.
    void commitRename();
    QLineEdit *renameField() const { return m_renameField; }
    QPushButton *renameButton() const { return m_renameButton; }

    // Clicks a hover-bar button of a row (the mouse does it; tests call it too).
    void clickButton(int row, const RowButton &button);
    // The operations menu of a library row, filled for it.
    QMenu *operationsMenu(int row);

    // Called when a row is clicked outside its buttons, and when the view scrolled.
    std::function<void(int row)> rowClicked;
    std::function<void()> didScroll;
    // Called before a drag of a library row starts (the window hides for small items).
    std::function<void(int row)> dragWillBegin;

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void placeRenameEditor();
    void handleItemButton(const MainRow &row, const RowButton &button);

    MainRowDelegate *m_delegate;
    QLineEdit *m_renameField;
    QPushButton *m_renameButton;
    QMenu *m_menu = nullptr;
    QPoint m_pressPos;
    bool m_pressOnButton = false;
};
