/*
 * Lays out and paints the rows of the main list and turns mouse and keys on them into operations.
 * RowLayout computes the rectangles; the delegate draws them and MainListView tests clicks against
 * the same ones, so what is drawn and what is hit agree. The view writes the hovered row and the
 * code being renamed into the delegate, which reads both while painting. Painting first tries a
 * kept picture of the row and otherwise draws it directly. A button or menu entry ends in
 * perform() on the item or upload, except Rename, which opens an editor in the view.
 */
#include "library/window/rowviews.h"

#include "library/libraryservices.h"
#include "platform/foundation/idlememory.h"
#include "ui/colors.h"
#include "ui/imagecatalogue.h"

#include <QAction>
#include <QApplication>
#include <QDataStream>
#include <QDrag>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

QColor colour(const char *name, const QColor &fallback)
{
    return qv::color::namedColor(QString::fromLatin1(name), fallback);
}

// The extension is compared in lower case, so "PNG" counts as "png"; an item without an extension
// counts as no image.
bool isImageExtension(const ItemViewModel &item, bool allowGif)
{
    const QString ext = item.fileExtension().value_or(QString()).toLower();
    return ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")
        || ext == QLatin1String("png") || (allowGif && ext == QLatin1String("gif"));
}

// The one list with an open rename editor, or null. It is shared by all lists, so a rename begun
// in one can close the editor of another; the QPointer turns null when that list is destroyed.
QPointer<MainListView> g_renamingView;

// Fills the target without distorting the image and cuts off what sticks out. A 1920x1080 image on
// a 64x48 thumbnail scales to 85x48; (85 - 64) / 2 = 10, so it is drawn 10 pixels left of the
// target and the clip hides both sides.
void drawImageCovering(QPainter *p, const QImage &image, const QRect &target)
{
    if (image.isNull())
        return;
    const QSize scaled = image.size().scaled(target.size(), Qt::KeepAspectRatioByExpanding);
    const QRect source((scaled.width() - target.width()) / 2,
                       (scaled.height() - target.height()) / 2, target.width(), target.height());
    p->save();
    p->setClipRect(target);
    p->drawImage(QRect(target.topLeft() - source.topLeft(), scaled), image);
    p->restore();
}

// A catalogue image drawn into a rectangle, rendered for the painter's pixel ratio.
void drawCatalogueImage(QPainter *p, const QString &name, const QRect &rect, const QColor &tint)
{
    // A painter without a device counts as ratio 1, and ratios below 1 are raised to 1.
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    p->drawImage(rect, qv::images::image(name, rect.size(), std::max<qreal>(1.0, dpr), tint));
}

} // namespace

// ---- Layout ---------------------------------------------------------------------------------

QRect RowLayout::ownerAvatarRect(const QRect &row)
{
    // QRect::right() is the last pixel inside, hence 17 for a width of 18. In a row spanning 0 to
    // 359 the avatar covers 330 to 347, which leaves the same 12-pixel margin as the badges.
    return {row.right() - 12 - 17, row.top() + 33, 18, 18};
}

QRect RowLayout::thumbRect(const QRect &row)
{
    // paintRow() and placeRenameEditor() both start the text 12 pixels after this rectangle's
    // right edge, so moving it moves the name and the rename field together.
    return {row.left() + 12, row.top() + 10, 64, 48};
}

// Gives the buttons from left to right with their rectangles. paintRow() ends the text before the
// first one, so the leftmost must stay first. Each caller says whether the row counts as hovered:
// the painter passes the real state, the press handler passes true.
QList<RowButton> RowLayout::buttons(const MainRow &row, const QRect &rect, bool hovered)
{
    QList<RowButton> out;
    if (!hovered || row.kind == MainRow::Kind::loader)
        return out;
    if (row.kind == MainRow::Kind::item) {
        out << RowButton{QStringLiteral("Copy Link"), 0, {}, {}}
            << RowButton{QStringLiteral("Share"), 0, {}, {}}
            << RowButton{QString(), 0, QStringLiteral("window-list-more"), {}};
    } else {
        // Failure is read from both the model and the row's state; either one is enough. A failed
        // upload gets retry and cancel, a queued one that has not failed gets cancel alone, and a
        // running one gets Copy Link, Share and cancel.
        const bool failed
            = row.upload->model()->didFail() || row.upload->state() == UploadState::failed;
        const bool queued = row.upload->isQueued();
        if (!failed && !queued)
            out << RowButton{QStringLiteral("Copy Link"), 0, {}, {}}
                << RowButton{QStringLiteral("Share"), 0, {}, {}};
        // The tag 12 is how clickButton() tells retry from cancel, since neither has a title.
        if (failed)
            out << RowButton{QString(), 12, QStringLiteral("window-list-retry"), {}};
        out << RowButton{QString(), 0, QStringLiteral("window-list-cancel"), {}};
    }
    // Placed from the right edge inwards. In a row spanning 0 to 359, right starts at 349: the
    // 26-wide button covers 324 to 349, then right drops by 32 to 317, Share covers 248 to 317 and
    // Copy Link 172 to 241. The + 1 is there because 'right' is the last pixel covered.
    int right = rect.right() - 10;
    const int height = 24;
    const int top = rect.top() + (rect.height() - height) / 2;
    for (int i = int(out.size()) - 1; i >= 0; --i) {
        const int width = out[i].title.isEmpty() ? 26 : 70;
        out[i].rect = QRect(right - width + 1, top, width, height);
        right -= width + 6;
    }
    return out;
}

// ---- Menu -----------------------------------------------------------------------------------

QMenu *ItemRowMenu::build(QWidget *parent)
{
    // Builds every entry once for all items; applyVisibility() then hides what does not fit the
    // item at hand. The submenus are children of the menu and go with it.
    auto *menu = new QMenu(parent);
    for (const QString &title : itemOperationTitles()) {
        // These two are buttons on the hovered row, so the menu leaves them out.
        if (title == QLatin1String("Copy Link") || title == QLatin1String("Share"))
            continue;
        QAction *action = menu->addAction(title);
        if (title == QLatin1String("Self-Destruct")) {
            auto *sub = new QMenu(menu);
            for (const QString &period : selfDestructPeriods())
                sub->addAction(period);
            action->setMenu(sub);
        } else if (title == QLatin1String("Embed")) {
            auto *sub = new QMenu(menu);
            for (const QString &entry : embedEntries())
                sub->addAction(entry);
            action->setMenu(sub);
        }
    }
    // Sets the last operation apart from the others. The list is taken before the separator goes
    // in, so last() is still an operation.
    const auto actions = menu->actions();
    if (actions.size() > 1)
        menu->insertSeparator(actions.last());
    return menu;
}

QAction *ItemRowMenu::entry(QMenu *menu, const QString &title)
{
    // Looks through the top level alone, not the submenus. The visible text is the key, so a
    // changed title also has to change wherever entries are looked up.
    for (QAction *a : menu->actions()) {
        if (a->text() == title)
            return a;
    }
    return nullptr;
}

bool ItemRowMenu::offersCopyImage(const ItemViewModel &item)
{
    // The size limit is exclusive: 199999999 bytes still qualify, 200000000 do not. GIFs may be
    // copied as an image, while offersAnnotate() turns them down.
    return item.type() == ItemType::file && item.fileType() == FileType::image
        && item.bytes() < 200000000 && isImageExtension(item, true);
}

bool ItemRowMenu::offersAnnotate(const ItemViewModel &item)
{
    return item.type() == ItemType::file && item.fileType() == FileType::image
        && item.bytes() < 200000000 && isImageExtension(item, false);
}

bool ItemRowMenu::offersEdit(const ItemViewModel &item)
{
    if (item.type() != ItemType::file)
        return false;
    const QString ext = item.fileExtension().value_or(QString());
    // Text files qualify whatever their extension; a code file must be a "snippet" and a document
    // must be Markdown.
    return item.fileType() == FileType::text
        || (item.fileType() == FileType::code && ext == QLatin1String("snippet"))
        || (item.fileType() == FileType::document
            && (ext == QLatin1String("md") || ext == QLatin1String("markdown")));
}

void ItemRowMenu::applyVisibility(QMenu *menu, const ItemViewModel &item)
{
    // A title the menu does not have is passed over silently.
    auto show = [menu](const char *title, bool visible) {
        if (QAction *a = entry(menu, QString::fromLatin1(title)))
            a->setVisible(visible);
    };
    const bool file = item.type() == ItemType::file;
    const auto &embed = item.model().embed;
    // Hidden for every item row, whatever the item.
    show("Retry", false);
    show("Copy Video", false);
    show("Copy Image", offersCopyImage(item));
    // An item with no extension compares as different from "m3u8", so a direct URL alone is enough
    // to show the entry for it.
    show("Copy Direct Link",
         item.directURL().has_value() && item.fileExtension() != QStringLiteral("m3u8"));
    show("Embed", embed.has_value());
    // Entries are addressed by position: the first needs an embed thumbnail, the second embed
    // code, the third is shown regardless. embedEntries() must therefore give at least three, in
    // this order.
    if (QAction *e = entry(menu, QStringLiteral("Embed")); e && e->menu()) {
        e->menu()->actions().at(0)->setVisible(embed && embed->thumb);
        e->menu()->actions().at(1)->setVisible(embed && embed->code);
        e->menu()->actions().at(2)->setVisible(true);
    }
    show("Find in Quorvella", item.isSearchItem());
    show("Edit", offersEdit(item));
    show("Annotate", offersAnnotate(item));
    show("Download", file);
    show("Version History", file);
    // From here on the entries come in pairs with opposite conditions, so one of each pair is
    // shown and the menu tells the item's present state.
    show("Favorite", !item.isFavorite());
    show("Unfavorite", item.isFavorite());
    show("Lock", !item.isLocked());
    show("Unlock", item.isLocked());
    show("Self-Destruct", !item.isDestruct());
    show("Stop Self-Destruct", item.isDestruct());
}

// ---- Delegate -------------------------------------------------------------------------------

namespace {
// The painted rows kept, in KiB: a few screens of rows of a wide list window at 2x.
constexpr qsizetype kPaintedRowsKiB = 8 * 1024;
} // namespace

MainRowDelegate::MainRowDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , m_painted(kPaintedRowsKiB)
{ }

namespace {
// Enough for every text of a long list; past it the cache starts again.
constexpr qsizetype kMeasuredTexts = 4096;
} // namespace

// Measuring text is slow next to a hash lookup, so widths are kept for one font at a time. Calling
// this with alternating fonts would empty the cache on each switch; paintRow() uses it with the
// small font alone.
int MainRowDelegate::textWidth(const QFont &font, const QString &text) const
{
    // The limit is checked before the lookup: with 4096 texts kept, the next call clears them all,
    // even if its own text was among them, and starts again with one.
    if (font != m_measuredFont || m_widths.size() >= kMeasuredTexts) {
        m_widths.clear();
        m_measuredFont = font;
    }
    const auto found = m_widths.constFind(text);
    if (found != m_widths.constEnd())
        return *found;
    const int width = QFontMetrics(font).horizontalAdvance(text);
    m_widths.insert(text, width);
    return width;
}

QString MainRowDelegate::elided(const QFont &font, const QString &text, int width) const
{
    if (font != m_elidedFont || m_elided.size() >= kMeasuredTexts) {
        m_elided.clear();
        m_elidedFont = font;
    }
    // The width is part of the key because the same name is cut differently at each width;
    // resizing the window therefore adds new entries until the limit clears them.
    const QPair<QString, int> key(text, width);
    const auto found = m_elided.constFind(key);
    if (found != m_elided.constEnd())
        return *found;
    // Elided in the middle so that the end of the name, with the extension, stays readable.
    const QString out = QFontMetrics(font).elidedText(text, Qt::ElideMiddle, width);
    m_elided.insert(key, out);
    return out;
}

QSize MainRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int kind = index.data(MainListModel::KindRole).toInt();
    // The heights differ by kind, which is why the view does not declare uniform item sizes.
    return {option.rect.width(),
            kind == int(MainRow::Kind::loader) ? RowLayout::loaderHeight : RowLayout::itemHeight};
}

static void drawOwnerAvatar(QPainter *p, const QRect &rect, const Library::OwnerAvatar &avatar,
                            const QFont &font)
{
    // Everything is clipped to a circle, so a picture and the plain colour with the initial get
    // the same outline. Without a colour of its own the disc is grey.
    QPainterPath disc;
    disc.addEllipse(QRectF(rect));
    p->save();
    p->setClipPath(disc);
    if (!avatar.picture.isNull()) {
        drawImageCovering(p, avatar.picture, rect);
    } else {
        p->fillRect(rect, avatar.color.value_or(QColor(150, 150, 150)));
        QFont bold = font;
        bold.setPixelSize(10);
        bold.setBold(true);
        p->setFont(bold);
        p->setPen(Qt::white);
        p->drawText(rect, Qt::AlignCenter, avatar.initial);
    }
    p->restore();
}

void MainRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    // Reads the row straight from the MainListModel instead of through data() roles. With another
    // model, or an index past the rows, nothing is painted.
    const auto *model = qobject_cast<const MainListModel *>(index.model());
    const MainRow *row = model ? model->rowAt(index.row()) : nullptr;
    if (!row)
        return;
    if (!paintFromPicture(p, option, *row, index.row()))
        paintRow(p, option, *row, index.row());
}

void MainRowDelegate::dropPaintedRows()
{
    m_painted.clear();
}

// Draws the row from a kept picture, making the picture first when there is none or it is out of
// date. False means nothing was drawn and the caller must paint the row itself, so each refusal
// comes before the first drawing call.
bool MainRowDelegate::paintFromPicture(QPainter *p, const QStyleOptionViewItem &option,
                                       const MainRow &row, int rowIndex) const
{
    // The hovered row shows buttons that the comparison below does not cover, so it is painted
    // directly; upload and loader rows are too.
    if (!keepsRowPictures || row.kind != MainRow::Kind::item || rowIndex == hoveredRow || !row.item)
        return false;
    const ItemViewModel &item = *row.item;
    // The row under the rename editor is painted without its name, which the kept picture would
    // still show.
    if (!renamingCode.isEmpty() && item.code().value_or(QString()) == renamingCode)
        return false;
    // Only onto pixels, at whole pixels, over the list's plain background: the picture is then
    // exactly what painting the row there would give (other devices record what is drawn).
    QPaintDevice *device = p->device();
    if (!device || !p->paintEngine() || p->paintEngine()->type() != QPaintEngine::Raster
        || option.rect.isEmpty())
        return false;
    const qreal dpr = device->devicePixelRatioF();
    const QTransform t = p->deviceTransform();
    // The check is on device pixels. At a ratio of 1.5 a row at y = 33 lands on 49.5 and is
    // painted directly, while one at y = 34 lands on 51 and may use its picture.
    const QPointF origin = t.map(QPointF(option.rect.topLeft()));
    if (t.type() > QTransform::TxScale || t.m11() != dpr || t.m22() != dpr
        || origin.x() != std::round(origin.x()) || origin.y() != std::round(origin.y()))
        return false;
    // The pictures are opaque and filled with this one colour; a patterned or translucent base
    // would be covered by them.
    const QBrush base = option.palette.brush(QPalette::Base);
    if (base.style() != Qt::SolidPattern || !base.isOpaque())
        return false;

    // Everything the row shows, as it shows it now.
    QByteArray looks;
    {
        QDataStream out(&looks, QIODevice::WriteOnly);
        // Whatever paintRow() draws for an unhovered item has to be represented here. A newly
        // painted property that is left out would keep showing its old value until something else
        // changes.
        out << option.rect.size() << dpr << option.font << base.color().rgba() << item.nameWithExt()
            << item.modifiedDesc() << item.views() << item.duration().value_or(QString())
            << bool(item.duration()) << item.isFavorite() << item.isLocked() << item.isDestruct();
        // The colours are resolved now, so switching the theme makes each kept picture differ and
        // be painted again.
        for (const char *name :
             {"main-list-text", "main-list-secondary-text", "main-list-thumb-bg",
              "main-list-duration-label-bg", "main-list-duration-label", "main-list-views-bg"})
            out << colour(name, QColor()).rgba();
        if (const auto &tvm = item.thumb()) {
            // cacheKey() changes when an image's content does, so pixels replaced in the same
            // thumbnail object are noticed without comparing them.
            out << quintptr(tvm.get()) << tvm->isLocalImage << tvm->isOverlayHidden
                << (tvm->primaryImage ? tvm->primaryImage->cacheKey() : 0)
                << (tvm->thumb() ? tvm->thumb()->cacheKey() : 0);
        }
        if (const auto &owner = item.owner()) {
            const Library::OwnerAvatar avatar = Library::ownerAvatar(*owner);
            out << avatar.picture.cacheKey() << avatar.initial
                << avatar.color.value_or(QColor()).rgba();
        }
    }
    // The key is the item's address, which a later item may reuse. The comparison covers this: a
    // picture is used when its recorded looks match those of the item now at that address.
    if (const PaintedRow *kept = m_painted.object(&item); kept && kept->looks == looks) {
        p->drawImage(option.rect.topLeft(), kept->image);
        return true;
    }
    auto painted = std::make_unique<PaintedRow>();
    painted->looks = std::move(looks);
    // Sized in device pixels: a 360-wide row at ratio 2 gets a 720-wide image. An image that
    // cannot be allocated is null, and the row is then painted directly.
    painted->image = QImage(option.rect.size() * dpr, QImage::Format_RGB32);
    if (painted->image.isNull())
        return false;
    painted->image.setDevicePixelRatio(dpr);
    painted->image.fill(base.color());
    {
        QPainter into(&painted->image);
        // paintRow() works in list coordinates; the shift brings the row's top left corner to the
        // image's origin.
        into.translate(-option.rect.topLeft());
        paintRow(&into, option, row, rowIndex);
    }
    p->drawImage(option.rect.topLeft(), painted->image);
    // The cost is in KiB, at least 1. An image of 720x136 pixels at 4 bytes each is 391680 bytes,
    // so it costs 382, and the limit of 8192 holds 21 of them.
    const qsizetype kib = std::max<qsizetype>(1, painted->image.sizeInBytes() / 1024);
    // Must follow the drawing: the cache takes ownership, and QCache deletes an object at once if
    // its cost exceeds the whole limit.
    m_painted.insert(&item, painted.release(), kib);
    return true;
}

// Draws a row of each kind directly, for the screen as well as into the picture made by
// paintFromPicture(). It must therefore depend on nothing but its arguments, the delegate's state
// and what that method records.
void MainRowDelegate::paintRow(QPainter *p, const QStyleOptionViewItem &option,
                               const MainRow &rowRef, int rowIndex) const
{
    const MainRow *row = &rowRef;
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QColor text = colour("main-list-text", QColor(30, 30, 30));
    const QColor secondary = colour("main-list-secondary-text", QColor(120, 120, 120));
    QFont nameFont = option.font;
    nameFont.setPixelSize(12);
    QFont small = option.font;
    small.setPixelSize(11);

    if (row->kind == MainRow::Kind::loader) {
        p->setPen(secondary);
        p->setFont(small);
        p->drawText(r, Qt::AlignCenter, QStringLiteral("Loading\u2026"));
        p->restore();
        return;
    }

    // The second test matters for an item without a code: its empty string would equal the empty
    // renamingCode and the row would look as if it were being renamed.
    const bool renaming = row->kind == MainRow::Kind::item
        && row->item->code().value_or(QString()) == renamingCode && !renamingCode.isEmpty();
    const bool hovered = rowIndex == hoveredRow && !renaming;
    if (hovered)
        p->fillRect(r, colour("main-list-selected", QColor(236, 241, 248)));
    const QRect thumb = RowLayout::thumbRect(r);
    const int textLeft = thumb.right() + 12;
    const auto buttons = RowLayout::buttons(*row, r, hovered);
    // Text ends 8 pixels before the leftmost button, or 12 from the edge without buttons. In a
    // 360-wide row, the text starts at 87 and runs to 347.
    const int textRight = buttons.isEmpty() ? r.right() - 12 : buttons.first().rect.left() - 8;

    if (row->kind == MainRow::Kind::item) {
        const ItemViewModel &item = *row->item;
        const auto &tvm = item.thumb();
        // The primary image is for the row at rest. Under the pointer, or without one, the
        // thumbnail is drawn with its background, its frame unless the image is local, and the
        // play mark unless hidden.
        if (tvm && !hovered && tvm->primaryImage) {
            drawImageCovering(p, *tvm->primaryImage, thumb);
        } else if (tvm && tvm->thumb()) {
            p->fillRect(thumb, colour("main-list-thumb-bg", QColor(245, 245, 245)));
            drawImageCovering(p, *tvm->thumb(), thumb);
            if (!tvm->isLocalImage) {
                p->setPen(QColor(0, 0, 0, 25));
                p->drawRoundedRect(thumb.adjusted(0, 0, -1, -1), 4, 4);
            }
            if (!tvm->isOverlayHidden)
                drawCatalogueImage(p, QStringLiteral("window-list-play"),
                                   QRect(thumb.center() - QPoint(8, 8), QSize(16, 16)),
                                   QColor(255, 255, 255, 230));
        }
        // The duration and the view count sit at the right of the first line, beside the name
        // (the hover bar's buttons take their place under the pointer).
        QRect durationBadge;
        QRect viewsBadge;
        // Worked out before the name because the name ends where the badges begin. With right =
        // 347 and a duration text 30 wide, its badge is 40 wide at 307; right becomes 301, and a
        // count 12 wide gives a 26-wide badge at 275. The name then stops at 267.
        if (!hovered) {
            int right = r.right() - 12;
            if (item.duration()) {
                const int w = textWidth(small, *item.duration()) + 10;
                durationBadge = QRect(right - w, r.top() + 12, w, 18);
                right = durationBadge.left() - 6;
            }
            const int w = textWidth(small, QString::number(item.views())) + 14;
            viewsBadge = QRect(right - w, r.top() + 12, w, 16);
        }
        if (!renaming) {
            p->setFont(nameFont);
            p->setPen(text);
            // viewsBadge is empty on a hovered row, so its left edge must not be used there; the
            // buttons set the limit instead.
            const int nameRight = hovered ? textRight : std::min(textRight, viewsBadge.left() - 8);
            const QRect nameRect(textLeft, r.top() + 12, nameRight - textLeft, 18);
            p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                        elided(nameFont, item.nameWithExt(), nameRect.width()));
        }
        p->setFont(small);
        p->setPen(secondary);
        const QRect metaRect(textLeft, r.top() + 34, textRight - textLeft, 16);
        const QString meta = item.modifiedDesc();
        p->drawText(metaRect, Qt::AlignLeft | Qt::AlignVCenter, meta);
        // The item's marks follow the date: favourite, locked, self-destructing.
        int markLeft = metaRect.left() + textWidth(small, meta) + 6;
        for (const auto &[shown, name] : {std::pair{item.isFavorite(), "window-list-favorite"},
                                          std::pair{item.isLocked(), "window-list-locked"},
                                          std::pair{item.isDestruct(), "window-list-destruct"}}) {
            // A mark that is off takes no space, so those shown stand side by side. One that would
            // pass the end of the line is left out, and since markLeft then stays put, so are
            // those after it.
            if (!shown || markLeft + 12 > metaRect.right())
                continue;
            drawCatalogueImage(p, QString::fromLatin1(name),
                               QRect(markLeft, metaRect.center().y() - 5, 12, 12), secondary);
            markLeft += 16;
        }
        // The badges are drawn here with the rectangles measured above; the buttons cover this
        // area on a hovered row.
        if (!hovered) {
            if (item.duration()) {
                p->setPen(Qt::NoPen);
                p->setBrush(colour("main-list-duration-label-bg", QColor(235, 235, 235)));
                p->drawRoundedRect(durationBadge, 4, 4);
                p->setPen(colour("main-list-duration-label", secondary));
                p->drawText(durationBadge, Qt::AlignCenter, *item.duration());
            }
            p->setPen(Qt::NoPen);
            p->setBrush(colour("main-list-views-bg", QColor(240, 240, 240)));
            p->drawRoundedRect(viewsBadge, 7.5, 7.5);
            p->setPen(secondary);
            p->drawText(viewsBadge, Qt::AlignCenter, QString::number(item.views()));
            // The owner's avatar (items of a shared workspace): the picture, or the initial on
            // the owner's colour; hidden while the pointer is over the row.
            if (const auto &owner = item.owner())
                drawOwnerAvatar(p, RowLayout::ownerAvatarRect(r), Library::ownerAvatar(*owner),
                                small);
        }
    } else {
        const UploadRowModel &up = *row->upload;
        const bool failed = up.model()->didFail() || up.state() == UploadState::failed;
        const bool queued = up.isQueued();
        // Folders have a picture of their own; a file whose type is not known gets the general
        // one.
        const QString picture = up.isFolder()
            ? QStringLiteral("folder")
            : (up.fileType() ? fileTypeRawValue(*up.fileType()) : QStringLiteral("file"));
        drawImageCovering(p, Library::namedImage(picture), thumb);
        p->setFont(nameFont);
        p->setPen(text);
        const QRect nameRect(textLeft, r.top() + 12, textRight - textLeft, 18);
        p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                    elided(nameFont, up.nameWithExt(), nameRect.width()));
        p->setFont(small);
        p->setPen(secondary);
        const QRect line(textLeft, r.top() + 34, textRight - textLeft, 16);
        if (!hovered && !up.uploadCounter().isEmpty())
            p->drawText(line, Qt::AlignRight | Qt::AlignVCenter, up.uploadCounter());
        // A running upload shows its progress text and gives way to the status under the pointer.
        // Failed and queued ones show the status either way, failed in red.
        const bool statusShown = failed || queued || hovered;
        if (statusShown) {
            p->setPen(failed ? QColor(200, 60, 60) : secondary);
            p->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, up.status());
        } else {
            p->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, up.progressDesc());
        }
        // The bar has meaning while the upload runs, and it would lie under the buttons on a
        // hovered row.
        if (!failed && !queued && !hovered) {
            const QRect bar(textLeft, r.top() + 54, textRight - textLeft, 4);
            p->setPen(Qt::NoPen);
            p->setBrush(QColor(225, 225, 225));
            p->drawRoundedRect(bar, 2, 2);
            p->setBrush(colour("main-list-bottombar-blue", QColor(40, 110, 230)));
            // progress() is a percentage. Multiplying before the integer division keeps precision:
            // a 260-wide bar at 37 gives 9620 / 100 = 96 pixels, whereas dividing first would give
            // 0.
            p->drawRoundedRect(QRect(bar.left(), bar.top(), bar.width() * up.progress() / 100, 4),
                               2, 2);
        }
    }

    // Drawn last so that they lie over the row's content. An untitled button shows its catalogue
    // image.
    for (const auto &b : buttons) {
        p->setPen(QColor(0, 0, 0, 30));
        p->setBrush(Qt::white);
        p->drawRoundedRect(b.rect, 5, 5);
        p->setPen(colour("main-list-button-title", text));
        p->setFont(small);
        if (b.title.isEmpty())
            drawCatalogueImage(p, b.image, QRect(b.rect.center() - QPoint(6, 6), QSize(14, 14)),
                               colour("main-list-button-title", text));
        else
            p->drawText(b.rect, Qt::AlignCenter, b.title);
    }
    p->restore();
}

// ---- Scroll bar -----------------------------------------------------------------------------

ScrollBarPainter::ScrollBarPainter(QScrollBar *bar)
    : QObject(bar)
    , m_bar(bar)
{
    // The bar is also the parent, so the painter lives exactly as long as the bar it filters.
    bar->installEventFilter(this);
}

bool ScrollBarPainter::eventFilter(QObject *watched, QEvent *event)
{
    // A true result swallows the paint event; false lets the bar paint itself as usual. The local
    // painter is finished on return, before the bar opens its own.
    if (watched == m_bar && event->type() == QEvent::Paint) {
        QPainter painter(m_bar);
        return paint(&painter);
    }
    return QObject::eventFilter(watched, event);
}

namespace {
// What of a scroll bar lies under its thumb.
const QStyle::SubControls kTrack = QStyle::SubControls(QStyle::SC_ScrollBarGroove)
    | QStyle::SC_ScrollBarAddPage | QStyle::SC_ScrollBarSubPage;
} // namespace

bool ScrollBarPainter::paint(QPainter *painter) const
{
    QScrollBar *bar = m_bar;
    // Takes over the plain look alone. Under the pointer or while dragged, the style has
    // highlights of its own to draw. As in paintFromPicture(), each false is returned before
    // anything has been drawn.
    if (bar->underMouse() || bar->isSliderDown() || !painter->paintEngine()
        || painter->paintEngine()->type() != QPaintEngine::Raster)
        return false;
    QStyle *style = bar->style();
    // Transient scroll bars appear and fade by the style's own rules, so they are left to it.
    if (style->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar))
        return false;
    // The option the bar gives its style, with nothing under the pointer nor pressed.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    option.upsideDown = bar->invertedAppearance();
    if (bar->orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;

    const qreal dpr = bar->devicePixelRatioF();
    QByteArray looks;
    {
        QDataStream out(&looks, QIODevice::WriteOnly);
        // The position itself is left out; it counts merely whether the value is at either end.
        // Scrolling from 100 to 200 in a range of 0 to 1000 therefore reuses the track, while
        // reaching 0 or 1000 paints it anew.
        out << bar->size() << dpr << int(option.state) << int(option.direction)
            << option.palette.cacheKey() << option.minimum << option.maximum
            << (option.sliderValue == option.minimum) << (option.sliderValue == option.maximum)
            << option.upsideDown << quintptr(style);
    }
    if (looks != m_trackLooks || m_track.isNull()) {
        // The track under the thumb, painted once for this size and state.
        QImage image(bar->size() * dpr, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull())
            return false;
        image.setDevicePixelRatio(dpr);
        // Parts the style leaves untouched stay transparent and show what is behind the bar.
        image.fill(Qt::transparent);
        QPainter into(&image);
        QStyleOptionSlider track = option;
        track.subControls = kTrack;
        style->drawComplexControl(QStyle::CC_ScrollBar, &track, &into, bar);
        // Painting has to end before the image is stored: copying it under an active painter would
        // force a deep copy.
        into.end();
        m_track = image;
        m_trackLooks = looks;
    }
    painter->drawImage(QPoint(0, 0), m_track);
    // The thumb, then the arrows over its ends, in the style's own order.
    option.subControls = QStyle::SC_ScrollBarSlider;
    // Drawn fresh each time, since the thumb moves with each scroll step.
    style->drawComplexControl(QStyle::CC_ScrollBar, &option, painter, bar);
    option.subControls
        = QStyle::SubControls(QStyle::SC_All) & ~(kTrack | QStyle::SC_ScrollBarSlider);
    style->drawComplexControl(QStyle::CC_ScrollBar, &option, painter, bar);
    return true;
}

// ---- View -----------------------------------------------------------------------------------

MainListView::MainListView(QWidget *parent)
    : QListView(parent)
    , m_delegate(new MainRowDelegate(this))
    , m_renameField(new QLineEdit(viewport()))
    , m_renameButton(new QPushButton(QStringLiteral("Rename"), viewport()))
{
    setItemDelegate(m_delegate);
    setMouseTracking(true);
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are as wide as the list: it never scrolls sideways, even when rows come in while
    // the window is hidden and has no width yet.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Not kept in a member: the scroll bar owns it.
    new ScrollBarPainter(verticalScrollBar());
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setFrameShape(QFrame::NoFrame);
    m_renameField->hide();
    m_renameButton->hide();
    connect(m_renameField, &QLineEdit::returnPressed, this, [this] { commitRename(); });
    connect(m_renameButton, &QPushButton::clicked, this, [this] { commitRename(); });
    // Lets Escape in the field end the rename, since key presses go to the field while it has the
    // focus.
    m_renameField->installEventFilter(this);
}

MainListModel *MainListView::listModel() const
{
    return qobject_cast<MainListModel *>(model());
}

void MainListView::setHoveredRow(int row)
{
    // Mouse moves within one row end here and cause no repaint.
    if (m_delegate->hoveredRow == row)
        return;
    // Only the row the pointer left and the one it entered change.
    const int left = m_delegate->hoveredRow;
    m_delegate->hoveredRow = row;
    for (const int changed : {left, row}) {
        // The row the pointer left may have been removed since, so both numbers are checked
        // against the present count; -1 stands for no row.
        if (changed >= 0 && model() && changed < model()->rowCount())
            viewport()->update(visualRect(model()->index(changed, 0)));
    }
}

void MainListView::hideEvent(QHideEvent *event)
{
    // A hidden list keeps no pictures of its rows; the pages the allocator kept for them, and
    // the libraries' pages only the window used, go back to the system once it is gone.
    m_delegate->dropPaintedRows();
    qv::giveBackIdleMemoryAfter(1.0);
    QListView::hideEvent(event);
}

MainListView *MainListView::renamingView()
{
    return g_renamingView.data();
}

void MainListView::beginRename(const QString &code)
{
    // An open rename ends without being saved, in whichever list it is. This happens even if the
    // new one cannot start because the item is not in this list or has no name.
    if (g_renamingView)
        g_renamingView->endRename();
    auto *m = listModel();
    const int row = m ? m->rowOfItem(code) : -1;
    if (row < 0 || !m->rowAt(row)->item->name())
        return;
    g_renamingView = this;
    m_delegate->renamingCode = code;
    m_renameField->setText(*m->rowAt(row)->item->name());
    // The editor is placed while still hidden, so it does not flash at its former position.
    // renamingCode must already be set, as the placement finds the row by it.
    placeRenameEditor();
    m_renameField->show();
    m_renameButton->show();
    m_renameField->setFocus();
    // Repaints the rows so that the name under the editor disappears.
    viewport()->update();
}

void MainListView::endRename()
{
    // Makes a second call harmless; an empty code means that no rename is open here.
    if (m_delegate->renamingCode.isEmpty())
        return;
    m_delegate->renamingCode.clear();
    m_renameField->hide();
    m_renameButton->hide();
    if (g_renamingView == this)
        g_renamingView = nullptr;
    viewport()->update();
}

void MainListView::commitRename()
{
    const QString text = m_renameField->text();
    // An empty name is not accepted: the editor stays open for another try.
    if (text.isEmpty() || m_delegate->renamingCode.isEmpty())
        return;
    auto *m = listModel();
    // Looked up before endRename(), which clears the code. The row is found by code because it may
    // have moved since the rename began, and the shared pointer keeps the item for the call below.
    // If the item has left the list, the editor just closes.
    const int row = m ? m->rowOfItem(m_delegate->renamingCode) : -1;
    ItemViewModelPtr item = row >= 0 ? m->rowAt(row)->item : nullptr;
    endRename();
    if (item)
        item->rename(text);
}

void MainListView::placeRenameEditor()
{
    if (m_delegate->renamingCode.isEmpty())
        return;
    auto *m = listModel();
    const int row = m ? m->rowOfItem(m_delegate->renamingCode) : -1;
    if (row < 0)
        return;
    // The editor sits in viewport coordinates, as visualRect() gives them. For a row spanning 0 to
    // 359 the button goes to 279 with width 70, and the field starts at 87 with width 279 - 87 - 6
    // = 186.
    const QRect r = visualRect(m->index(row));
    const int left = RowLayout::thumbRect(r).right() + 12;
    m_renameButton->setGeometry(r.right() - 80, r.top() + 10, 70, 24);
    m_renameField->setGeometry(left, r.top() + 10, m_renameButton->x() - left - 6, 24);
}

void MainListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // The row's rectangle is right only after the base class has handled the new size;
    // scrollContentsBy() keeps the same order.
    placeRenameEditor();
}

void MainListView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    placeRenameEditor();
    if (didScroll)
        didScroll();
}

// Returns the menu adapted to the item in that row, or null for uploads, the loader and rows out
// of range. The same menu object serves each call, so it describes the item asked for last.
QMenu *MainListView::operationsMenu(int row)
{
    auto *m = listModel();
    const MainRow *r = m ? m->rowAt(row) : nullptr;
    if (!r || r->kind != MainRow::Kind::item)
        return nullptr;
    if (!m_menu)
        m_menu = ItemRowMenu::build(this);
    ItemRowMenu::applyVisibility(m_menu, *r->item);
    // Each entry acts on the item it was shown for: the item is held weakly, by code.
    std::weak_ptr<ItemViewModel> weak = r->item;
    const QString code = r->item->code().value_or(QString());
    auto handle = [this, weak, code](QAction *action) {
        auto item = weak.lock();
        if (!item)
            return;
        // QMenu::triggered also reports actions from submenus. An action whose parent is not this
        // menu belongs to one, and the submenu's own entry names the operation.
        QAction *parentAction = action->parent() != m_menu
            ? qobject_cast<QMenu *>(action->parent())->menuAction()
            : nullptr;
        if (parentAction) {
            if (action->text().isEmpty())
                return;
            const auto op = itemOperationFromTitle(parentAction->text());
            // The chosen text is the operation's argument: a period under Self-Destruct goes along
            // with the self-destruct operation.
            if (op)
                item->perform(*op, action->text());
            return;
        }
        const QString title = action->text();
        // Handled here because it needs the list's editor; the item is told when the rename is
        // committed.
        if (title == QLatin1String("Rename")) {
            beginRename(code);
            return;
        }
        const auto op = itemOperationFromTitle(title);
        // Copy link and share have their own buttons, and embed and self-destruct need an entry of
        // their submenu, so a plain choice of these does nothing.
        if (!op || *op == ItemOperation::retry || *op == ItemOperation::embed
            || *op == ItemOperation::selfDestruct || *op == ItemOperation::copyLink
            || *op == ItemOperation::share)
            return;
        if (*op == ItemOperation::lock || *op == ItemOperation::unlock
            || *op == ItemOperation::versionHistory)
            item->perform(*op, title);
        else
            item->perform(*op);
    };
    // Removes the handler of the previous call. Without this, one choice would also act on each
    // item the menu was opened for before.
    disconnect(m_menu, &QMenu::triggered, nullptr, nullptr);
    connect(m_menu, &QMenu::triggered, this, handle);
    return m_menu;
}

void MainListView::handleItemButton(const MainRow &row, const RowButton &button)
{
    if (button.title == QLatin1String("Copy Link")) {
        row.item->perform(ItemOperation::copyLink);
    } else if (button.title == QLatin1String("Share")) {
        // The window goes away before the item starts sharing.
        Library::hideListWindow();
        row.item->perform(ItemOperation::share);
    } else if (button.title == QLatin1String("Rename")) {
        commitRename();
    } else {
        // Reached by the untitled button. The row is looked up by code to get its present number,
        // which the menu needs.
        const int index = listModel()->rowOfItem(row.item->code().value_or(QString()));
        if (QMenu *menu = operationsMenu(index))
            menu->popup(QCursor::pos() + QPoint(-10, 10));
    }
}

void MainListView::clickButton(int rowIndex, const RowButton &button)
{
    auto *m = listModel();
    const MainRow *row = m ? m->rowAt(rowIndex) : nullptr;
    if (!row)
        return;
    if (row->kind == MainRow::Kind::item) {
        // A copy, because performing an operation may change the rows and leave the pointer into
        // the model dangling. The upload below is held by its own shared pointer for the same
        // reason.
        const MainRow copy = *row;
        handleItemButton(copy, button);
        return;
    }
    if (row->kind != MainRow::Kind::upload)
        return;
    const UploadRowModelPtr up = row->upload;
    // An untitled button is meant to give no operation here, so the last branch settles it by tag:
    // 12 retries, anything else removes the upload.
    const auto op = itemOperationFromTitle(button.title);
    if (op == ItemOperation::copyLink) {
        up->perform(ItemOperation::copyLink);
    } else if (op == ItemOperation::share || op == ItemOperation::deleteItem) {
        up->perform(*op);
        Library::hideListWindow();
    } else {
        up->perform(button.tag == 12 ? ItemOperation::retry : ItemOperation::deleteItem);
    }
}

void MainListView::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    setHoveredRow(index.isValid() ? index.row() : -1);
    QListView::mouseMoveEvent(event);
}

void MainListView::leaveEvent(QEvent *event)
{
    setHoveredRow(-1);
    QListView::leaveEvent(event);
}

void MainListView::mousePressEvent(QMouseEvent *event)
{
    m_pressPos = event->position().toPoint();
    // Reset at each press; mouseReleaseEvent() reads it to tell a click on the row from the end of
    // a button press.
    m_pressOnButton = false;
    const QModelIndex index = indexAt(m_pressPos);
    if (index.isValid() && event->button() == Qt::LeftButton) {
        const MainRow *row = listModel()->rowAt(index.row());
        // Buttons are laid out as for a hovered row, so a press works even if no mouse move came
        // first to mark the row. They act on the press, and the base class is not told, so no drag
        // starts from a button.
        for (const auto &b : RowLayout::buttons(*row, visualRect(index), true)) {
            if (b.rect.contains(m_pressPos)) {
                m_pressOnButton = true;
                clickButton(index.row(), b);
                return;
            }
        }
    }
    if (index.isValid() && event->button() == Qt::RightButton) {
        if (QMenu *menu = operationsMenu(index.row()))
            menu->popup(event->globalPosition().toPoint());
        return;
    }
    QListView::mousePressEvent(event);
}

void MainListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    QListView::mouseReleaseEvent(event);
    if (m_pressOnButton || event->button() != Qt::LeftButton)
        return;
    // A pointer that moved farther was dragging. From (100, 40) to (104, 43) is 4 + 3 = 7, which
    // is under Qt's default distance of 10 and counts as a click.
    if ((pos - m_pressPos).manhattanLength() >= QApplication::startDragDistance())
        return;
    const QModelIndex index = indexAt(pos);
    if (index.isValid() && rowClicked)
        rowClicked(index.row());
}

bool MainListView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_renameField && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        endRename();
        // Consumed, so the key closes the editor and does not travel on to the window.
        return true;
    }
    return QListView::eventFilter(watched, event);
}

void MainListView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape ends a rename; otherwise it is the window's (which closes on it).
        if (g_renamingView == this)
            endRename();
        else
            event->ignore();
        return;
    }
    QListView::keyPressEvent(event);
}

void MainListView::startDrag(Qt::DropActions supportedActions)
{
    // The list allows no selection, so the dragged row is normally the one under the last press.
    const QModelIndexList indexes
        = selectedIndexes().isEmpty() ? QModelIndexList{indexAt(m_pressPos)} : selectedIndexes();
    if (indexes.isEmpty() || !indexes.first().isValid())
        return;
    QMimeData *data = model()->mimeData(indexes);
    // No data means that the row cannot be dragged.
    if (!data)
        return;
    const int row = indexes.first().row();
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    // The row pointer is used before exec() and not after: events are handled during the drag, and
    // the rows may change meanwhile.
    const MainRow *r = listModel()->rowAt(row);
    // The picture and the dragWillBegin callback are for items up to 199999999 bytes that have a
    // thumbnail. Other rows are still dragged, without either.
    if (r && r->kind == MainRow::Kind::item && r->item->bytes() <= 199999999 && r->item->thumb()
        && r->item->thumb()->thumb()) {
        drag->setPixmap(QPixmap::fromImage(*r->item->thumb()->thumb()));
        if (dragWillBegin)
            dragWillBegin(row);
    }
    drag->exec(supportedActions, Qt::CopyAction);
}
