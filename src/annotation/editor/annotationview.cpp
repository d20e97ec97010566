/*
 * Shows a picture on a y-up canvas with its background, inset band and shadow, and lets the user
 * draw, select, move, resize, crop and type over it. Mouse events become canvas points and run
 * through pressAt, dragTo and releaseAt, where m_start tells a resize from a move and
 * m_pendingShape holds a new shape until the first drag. A full restyle goes through
 * composeLayers, which rebuilds the layers and has followLayout carry the shapes with the picture.
 * Undoable edits register their inverse, and a removed shape stays alive in m_offCanvas for it.
 * renderOutputImage draws the same scene into a bitmap.
 */
#include "annotation/editor/annotationview.h"

#include "annotation/editor/compositionlayers.h"
#include "annotation/editor/outputbitmap.h"
#include "annotation/editor/undomanager.h"
#include "annotation/shapes/boxshapes.h"
#include "annotation/shapes/cropannotation.h"
#include "annotation/shapes/focusoverlay.h"
#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/shapecanvas.h"
#include "annotation/shapes/shapelayer.h"
#include "annotation/shapes/stampshapes.h"
#include "annotation/shapes/watermarks.h"
#include "platform/foundation/userdefaults.h"
#include "ui/imagecatalogue.h"
#include "ui/imagehelpers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qv::editor {

using shapes::AnnotationShape;

namespace {

// Ties a tool to the string that a shape of that kind reports through name().
struct ToolName
{
    AnnotationType type;
    const char *raw;
};

// annotationTypeOf finds a shape's tool by comparing its name() with these strings, and dragTo
// picks the resize rule from the answer, so an entry has to match the shape's own name exactly.
// Enum name and string may differ: AnnotationType::highlight goes by "highlighter".
constexpr ToolName kToolNames[] = {
    {AnnotationType::none, "none"},
    {AnnotationType::pencil, "pencil"},
    {AnnotationType::line, "line"},
    {AnnotationType::arrow, "arrow"},
    {AnnotationType::square, "square"},
    {AnnotationType::watermark, "watermark"},
    {AnnotationType::filledSquare, "filledSquare"},
    {AnnotationType::circle, "circle"},
    {AnnotationType::text, "text"},
    {AnnotationType::pixelate, "pixelate"},
    {AnnotationType::blur, "blur"},
    {AnnotationType::blurRecord, "blurRecord"},
    {AnnotationType::emoji, "emoji"},
    {AnnotationType::magnify, "magnify"},
    {AnnotationType::highlight, "highlighter"},
    {AnnotationType::focusCircle, "focusCircle"},
    {AnnotationType::focusRectangle, "focusRectangle"},
    {AnnotationType::numbered, "numbered"},
    {AnnotationType::crop, "crop"},
};

// The point size of an image: pixels ÷ its device pixel ratio.
QSizeF pointSize(const QImage &image)
{
    return image.deviceIndependentSize();
}

qreal pixelsPerPoint(const QImage &image)
{
    // A null image counts as one pixel per point, and the floor of 0.0001 keeps divisions by the
    // result finite.
    return image.isNull() ? 1 : std::max(image.devicePixelRatio(), qreal(0.0001));
}

// Puts `item` on top of its siblings.
void raiseToTop(QGraphicsItem *item)
{
    QGraphicsItem *parent = item->parentItem();
    if (!parent)
        return;
    // stackBefore moves a sibling below the item and only orders items of equal z, hence the z
    // test. Siblings are moved one by one from the bottom up, so their order among themselves
    // stays as it was.
    for (QGraphicsItem *sibling : parent->childItems()) {
        if (sibling != item && sibling->zValue() == item->zValue())
            sibling->stackBefore(item);
    }
}

// Puts `item` directly above `ref` (both children of one parent).
void placeAbove(QGraphicsItem *item, QGraphicsItem *ref)
{
    QGraphicsItem *parent = item->parentItem();
    if (!parent || !ref || ref->parentItem() != parent || item == ref)
        return;
    const QList<QGraphicsItem *> children = parent->childItems();
    const qsizetype at = children.indexOf(ref);
    // Qt has no call to stack above an item, so the next sibling after ref is looked for and the
    // item goes below that one. The item itself is skipped in case it already follows ref; with
    // nothing else above ref it goes to the top.
    for (qsizetype i = at + 1; i < children.size(); ++i) {
        if (children[i] != item) {
            item->stackBefore(children[i]);
            return;
        }
    }
    raiseToTop(item);
}

// childItems() lists siblings in stacking order, bottom first, so going before the first entry
// makes the item the back-most one.
void placeAtBottom(QGraphicsItem *item)
{
    QGraphicsItem *parent = item->parentItem();
    if (!parent)
        return;
    const QList<QGraphicsItem *> children = parent->childItems();
    if (!children.isEmpty() && children.first() != item)
        item->stackBefore(children.first());
}

bool isTextWatermark(const AnnotationShape *shape)
{
    return qobject_cast<const shapes::TextWatermarkAnnotation *>(shape) != nullptr;
}

// The part of `image` inside `rect` (points, y-up from the image's bottom-left corner), the
// origin limited to 0, the size kept; what lies beyond the image stays transparent.
std::optional<QImage> imageRegion(const QImage &image, QRectF rect)
{
    if (image.isNull() || rect.width() <= 0 || rect.height() <= 0)
        return std::nullopt;
    rect.moveTo(std::max(rect.x(), qreal(0)), std::max(rect.y(), qreal(0)));
    const qreal s = pixelsPerPoint(image);
    const QSizeF pts = pointSize(image);
    // For a picture of 200 x 100 points at 2 pixels per point, a rect at (10, 20) of 50 x 30 gives
    // 100 x 60 pixels.
    const QSize px(int(std::lround(rect.width() * s)), int(std::lround(rect.height() * s)));
    if (px.isEmpty())
        return std::nullopt;
    QImage out(px, QImage::Format_ARGB32_Premultiplied);
    if (out.isNull())
        return std::nullopt;
    out.fill(Qt::transparent);
    out.setDevicePixelRatio(s);
    // Top-left (y-down) pixel of the region in the source.
    const qreal sx = rect.x() * s;
    // The y axis is turned over here: with the same numbers, (100 - 20 - 30) * 2 = 100 pixel rows
    // lie above the region.
    const qreal sy = (pts.height() - rect.y() - rect.height()) * s;
    QPainter p(&out);
    // Source mode copies the pixels, alpha included, instead of blending them. The bitmap already
    // has its device pixel ratio, so the painter works in points and the pixel offsets are divided
    // by s again.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QPointF(-sx / s, -sy / s), image);
    p.end();
    return out;
}

} // namespace

QString rawValue(AnnotationType type)
{
    for (const ToolName &t : kToolNames) {
        if (t.type == type)
            return QString::fromLatin1(t.raw);
    }
    return QStringLiteral("none");
}

// An unknown name gives nullopt here, while rawValue answers "none" for a type that is not in the
// table, so the two do not mirror each other for unknown input.
std::optional<AnnotationType> annotationTypeFromRaw(const QString &raw)
{
    for (const ToolName &t : kToolNames) {
        if (raw == QLatin1String(t.raw))
            return t.type;
    }
    return std::nullopt;
}

std::optional<AnnotationType> annotationTypeOf(const AnnotationShape *shape)
{
    if (!shape)
        return std::nullopt;
    return annotationTypeFromRaw(shape->name());
}

// The overlay, the fill layer and the shape canvas are built on m_mainLayer, so that member has to
// be initialised before them. The main layer is the one item added to the scene by hand; its
// children enter and leave the scene with it.
AnnotationView::AnnotationView(QWidget *parent)
    : QGraphicsView(parent)
    , m_scene(new QGraphicsScene(this))
    , m_mainLayer(new shapes::CanvasLayer(QSizeF(0, 0)))
    , m_focusLayer(new shapes::AnnotationFocusOverlay(m_mainLayer))
    , m_fillLayer(new CropFillLayer(m_mainLayer))
    , m_images(new shapes::CanvasImages(this))
    , m_shapeCanvas(new shapes::ShapeCanvas(m_mainLayer, this))
    , m_undo(new UndoManager(this))
    , m_deleteBlurButton(new QPushButton(viewport()))
{
    setScene(m_scene);
    m_scene->addItem(m_mainLayer);
    // Shapes move and change size all through a drag, so the scene keeps no spatial index that
    // would need updating each time.
    m_scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    m_shapeCanvas->setImages(m_images);
    m_focusLayer->setFrame(QRectF());
    m_fillLayer->setFrame(QRectF());
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setAlignment(Qt::AlignCenter);
    setTransformationAnchor(QGraphicsView::AnchorViewCenter);
    setMouseTracking(true);
    // Mouse moves arrive without a button held, which the hover cursor in mouseMoveEvent depends
    // on.
    viewport()->setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setBackgroundBrush(QColor(30, 30, 30));

    m_deleteBlurButton->setIcon(QIcon(QPixmap::fromImage(
        qv::images::image(QStringLiteral("record-blur-delete"), 18, devicePixelRatioF()))));
    m_deleteBlurButton->setToolTip(QStringLiteral("Redact Sensitive Info"));
    // The button is a child of the viewport, not a scene item, so it keeps its size of 30 x 30 at
    // any zoom. placeDeleteBlurButton counts on that height.
    m_deleteBlurButton->setGeometry(10, 7, 30, 30);
    m_deleteBlurButton->setCursor(Qt::PointingHandCursor);
    m_deleteBlurButton->setStyleSheet(
        QStringLiteral("QPushButton { background: white; border: 0; border-radius: 6px; }"
                       "QPushButton:hover { background: rgb(243, 244, 246); }"));
    m_deleteBlurButton->hide();
    connect(m_deleteBlurButton, &QPushButton::clicked, this, [this] { deleteBlurHandler(); });

    connect(m_undo, &UndoManager::changed, this, [this] { reportUndoState(); });
    // After an undo or redo the flag is down, so the next drag or arrow key opens a group of its
    // own instead of taking one to be open already.
    connect(m_undo, &UndoManager::didUndo, this, [this] { m_isUndoGroup = false; });
    connect(m_undo, &UndoManager::didRedo, this, [this] { m_isUndoGroup = false; });
}

AnnotationView::~AnnotationView()
{
    // Shapes and layers go with the scene; the pending shape and those off the canvas are ours.
    m_pendingShape.reset();
    // An entry may have been deleted, which leaves the QPointer null, or put back on the canvas by
    // an undo, in which case the scene owns it. Deleting just those without scene and parent
    // avoids a double delete.
    for (const QPointer<AnnotationShape> &shape : std::as_const(m_offCanvas)) {
        if (shape && !shape->scene() && !shape->parentItem())
            delete shape.data();
    }
}

// Detaches a shape but keeps it alive, so that an undo or redo step can put the same object back.
// removeItem hands ownership to the caller, and m_offCanvas is where it is then kept until the
// destructor. The shape must not be null.
void AnnotationView::takeOffCanvas(AnnotationShape *shape)
{
    if (shape->scene())
        m_scene->removeItem(shape);
    shape->setParentItem(nullptr);
    // Entries that were deleted or have returned to the scene are dropped on each call, so the
    // list does not grow with repeated undo and redo.
    m_offCanvas.removeIf([](const QPointer<AnnotationShape> &s) { return !s || s->scene(); });
    if (!m_offCanvas.contains(shape))
        m_offCanvas.append(shape);
}

// ------------------------------------------------------------------------------------------
// Model

shapes::CropAnnotation *AnnotationView::cropAnnotation() const
{
    // Graphics items are not QObjects, so the children are told apart with dynamic_cast. The first
    // crop box from the bottom is returned, or null outside crop mode.
    for (QGraphicsItem *child : m_mainLayer->childItems()) {
        if (auto *crop = dynamic_cast<shapes::CropAnnotation *>(child))
            return crop;
    }
    return nullptr;
}

// Lists the shapes on the canvas from the bottom up, a crop box included. Shapes taken off the
// canvas and the pending shape are not in it.
std::vector<AnnotationShape *> AnnotationView::shapes() const
{
    std::vector<AnnotationShape *> out;
    for (QGraphicsItem *child : m_mainLayer->childItems()) {
        if (auto *shape = dynamic_cast<AnnotationShape *>(child))
            out.push_back(shape);
    }
    return out;
}

QSizeF AnnotationView::intrinsicContentSize() const
{
    if (!m_backgroundLayer)
        return {};
    // The background is measured in canvas points, so it is scaled to view size first; the padding
    // is a view distance and is added unscaled. Without a background the size is empty.
    const QSizeF s = m_backgroundLayer->frame().size() * m_scaleUnit;
    return {s.width() + 2 * padding, s.height() + 2 * padding};
}

void AnnotationView::setContentScale(qreal scale)
{
    // Zero or a negative scale falls back to 1.
    m_contentScale = scale > 0 ? scale : 1;
}

void AnnotationView::setAnnotateType(AnnotationType type)
{
    // The order matters: toolDidChange reads m_annotateType as the outgoing tool, to leave crop
    // mode and to remember where to return to. Setting the member first would make both tools look
    // the same.
    toolDidChange(type);
    m_annotateType = type;
    updateCursor();
}

void AnnotationView::setColor(const QColor &color)
{
    m_color = color;
}

// Applies the current m_color to what is being edited or selected. Text goes through restyleText
// with its own style and size; other shapes are recoloured here with an undo step, a crop box is
// left alone, and an unchanged colour registers nothing.
void AnnotationView::colorDidChange()
{
    // A text keeps its colour in its attributes: it is restyled in its own style.
    shapes::TextAnnotation *text = editedText();
    if (!text)
        text = selectedText();
    if (text) {
        const qreal size = text->attributes().font ? text->attributes().font->size() : textSize;
        restyleText(nullptr, text->textStyle, text->textStyle, m_color, size);
        return;
    }
    AnnotationShape *shape = m_selected;
    if (!shape || qobject_cast<shapes::CropAnnotation *>(shape))
        return;
    const QColor old = shape->color();
    if (old == m_color)
        return;
    QPointer<AnnotationShape> guard(shape);
    // The closure holds a QPointer because it stays on the undo stack and may run after the shape
    // is gone. Lines, filled squares and magnifiers take the main colour alone and get no stroke
    // colour.
    auto apply = [guard](const QColor &c) {
        if (!guard)
            return;
        guard->setColor(c);
        if (!qobject_cast<shapes::LineAnnotation *>(guard.data())
            && !qobject_cast<shapes::FilledSquareAnnotation *>(guard.data())
            && !qobject_cast<shapes::MagnifyAnnotation *>(guard.data()))
            guard->setStrokeColor(c);
    };
    apply(m_color);
    std::function<void()> undoStep;
    const QColor now = m_color;
    // The undo registers its own counterpart while it runs, which is how the redo step comes
    // about. The same nesting is used by the move, add and delete steps.
    registerUndo([this, apply, old, now] {
        apply(old);
        registerUndo([apply, now] { apply(now); });
    });
}

void AnnotationView::setLineWidth(qreal width)
{
    // The width is kept even with nothing selected, since makeShapeForTool gives it to the next
    // shape drawn.
    m_lineWidth = width;
    AnnotationShape *shape = m_selected;
    if (!shape || qobject_cast<shapes::CropAnnotation *>(shape))
        return;
    // An arrow keeps its width in its own field; its outline is drawn from it.
    auto *arrow = qobject_cast<shapes::ArrowAnnotation *>(shape);
    const qreal old = arrow ? arrow->width : shape->lineWidth();
    if (old == width)
        return;
    QPointer<AnnotationShape> guard(shape);
    auto apply = [this, guard](qreal w) {
        if (!guard)
            return;
        guard->setLineWidth(w);
        shapeDidChange(guard);
    };
    registerUndo([this, apply, old, width] {
        apply(old);
        registerUndo([apply, width] { apply(width); });
    });
    apply(width);
}

// Changes the form of an arrow and registers the change back. The undo calls this method again
// with the old form, which registers the opposite step in turn, so undo and redo can alternate
// without a separate redo closure.
void AnnotationView::changeArrowShape(shapes::ArrowAnnotation *arrow, shapes::ArrowShapes shape)
{
    Q_ASSERT(arrow);
    if (!arrow)
        return;
    const shapes::ArrowShapes old = arrow->arrowShape;
    // An unchanged form returns before anything is registered, so no empty undo step appears.
    if (old == shape)
        return;
    QPointer<shapes::ArrowAnnotation> guard(arrow);
    registerUndo([this, guard, old] {
        if (guard)
            changeArrowShape(guard, old);
    });
    arrow->arrowShape = shape;
    arrow->updateArrowPath();
    arrow->setFrame(arrow->frame());
    arrow->setColor(arrow->color());
    shapeDidChange(arrow);
}

// Returns true when the key was used and false to leave it to the caller. An open text editor
// keeps all keys for itself. Delete is tested before the recording check, so it also works while
// annotating a recording, whereas Enter, Escape and the arrow keys do not.
bool AnnotationView::handleKeyDown(QKeyEvent *event)
{
    if (!event || m_textView)
        return false;
    if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete)
        return deleteSelectedShape();
    if (annotationInRecording)
        return false;
    const bool cropping = m_annotateType == AnnotationType::crop;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter commits the crop only with the crop tool, a crop box and a picture all present.
        if (!cropping || !cropAnnotation() || !m_image)
            return false;
        performCropWithUndo();
        return true;
    }
    if (event->key() == Qt::Key_Escape) {
        if (!cropping)
            return false;
        leaveCropMode();
        return true;
    }
    QPointF direction;
    switch (event->key()) {
    case Qt::Key_Left:
        direction = QPointF(-1, 0);
        break;
    case Qt::Key_Right:
        direction = QPointF(1, 0);
        break;
    case Qt::Key_Down:
        // The canvas is y-up, so moving down the screen lowers y.
        direction = QPointF(0, -1);
        break;
    case Qt::Key_Up:
        direction = QPointF(0, 1);
        break;
    default:
        return false;
    }
    AnnotationShape *shape = m_selected;
    if (!shape)
        return false;
    // A plain arrow key moves by 5 points, with Shift by 30.
    const qreal step = event->modifiers().testFlag(Qt::ShiftModifier) ? 30 : 5;
    const bool isCrop = qobject_cast<shapes::CropAnnotation *>(shape) != nullptr;
    // The first key of a run opens an undo group and later ones join it through m_isUndoGroup,
    // which dragTo shares. Four presses of Right are then undone together as one move of 20
    // points.
    if (!isCrop && !m_isUndoGroup) {
        m_undo->beginUndoGrouping();
        m_isUndoGroup = true;
    }
    if (!m_keyUndoTimer) {
        m_keyUndoTimer = new QTimer(this);
        m_keyUndoTimer->setSingleShot(true);
        m_keyUndoTimer->setInterval(1000);
        connect(m_keyUndoTimer, &QTimer::timeout, this, &AnnotationView::closeKeyUndoGroup);
    }
    // Starting the timer again pushes the end of the group back, so the group closes one second
    // after the last arrow key.
    m_keyUndoTimer->start();
    const QPointF delta = direction * step;
    move(shape, false, delta);
    shapeDidChange(shape);
    registerMoveUndo(shape, delta);
    return true;
}

bool AnnotationView::deleteSelectedShape()
{
    // A guarded copy is taken because select(nullptr) below clears m_selected.
    QPointer<AnnotationShape> shape = m_selected;
    if (!shape || !shape->isSelected())
        return false;
    const bool isWatermark = qobject_cast<shapes::TextWatermarkAnnotation *>(shape.data())
        || qobject_cast<shapes::LogoWatermarkAnnotation *>(shape.data());
    if (isWatermark && !annotationInRecording) {
        // Removing the watermark turns it off; it is not an undoable edit.
        if (watermarkRemoved)
            watermarkRemoved();
        select(nullptr);
        // The callback may have removed the watermark itself, so the guard is tested again before
        // it is touched.
        if (shape) {
            m_scene->removeItem(shape);
            shape->setParentItem(nullptr);
            shape->deleteLater();
        }
        moveWatermarksToTop();
        return true;
    }
    select(nullptr);
    // The shape is taken off rather than deleted, since the undo step puts this same object back.
    // shapeDidChange follows the removal so that a focus shape's cut-out is worked out without it.
    takeOffCanvas(shape);
    shapeDidChange(shape);
    registerUndo([this, shape] {
        if (!shape)
            return;
        addShape(shape);
        shapeDidChange(shape);
        registerUndo([this, shape] {
            if (!shape)
                return;
            // The user may have selected the shape again between the undo and the redo, so it is
            // deselected before it leaves.
            if (m_selected == shape)
                select(nullptr);
            takeOffCanvas(shape);
            shapeDidChange(shape);
        });
    });
    return true;
}

// Ends the group opened by the arrow keys, on the timer or on a direct call. The timer is stopped
// so that it cannot close a later group early.
void AnnotationView::closeKeyUndoGroup()
{
    if (m_keyUndoTimer)
        m_keyUndoTimer->stop();
    if (!qobject_cast<shapes::CropAnnotation *>(m_selected.data()) && m_isUndoGroup)
        m_undo->endUndoGrouping();
    m_isUndoGroup = false;
}

// ------------------------------------------------------------------------------------------
// Image installation and composition

void AnnotationView::setImage(const std::optional<QImage> &image)
{
    // A null QImage is treated like no image, so later code can take a set m_image to be usable.
    m_image = image && !image->isNull() ? image : std::nullopt;
    imageDidChange();
    if (m_image)
        m_images->setSource(*m_image, pixelsPerPoint(*m_image));
    else
        m_images->setSource(QImage(), 1);
}

// Installs a whole new picture at 100 percent. Where documentToOriginalScale is above 1.001 the
// picture is larger than the working size: the full one is kept in unCroppedImage and a reduced
// copy is shown.
void AnnotationView::setDocumentImage(const QImage &image)
{
    zoom = 100;
    applyZoom();
    // Zero means not known yet; imageDidChange then takes the scale from the new picture.
    imageScale = 0;
    if (documentToOriginalScale > 1.001) {
        unCroppedImage = image;
        const QSizeF reduced = pointSize(image) / documentToOriginalScale;
        // With a factor of 1.5, a picture of 3000 x 2000 pixels at 2 pixels per point has 1500 x
        // 1000 points, is reduced to 1000 x 666.7 points and so scaled to 2000 x 1333 pixels. The
        // lower bound of 1 x 1 keeps a tiny picture from vanishing.
        QImage copy = image.scaled((reduced * pixelsPerPoint(image)).toSize().expandedTo({1, 1}),
                                   Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (copy.isNull()) {
            // If scaling fails the full picture is shown instead of none.
            setImage(image);
            return;
        }
        copy.setDevicePixelRatio(pixelsPerPoint(image));
        setImage(copy);
    } else {
        setImage(image);
    }
}

// Replaces the picture layer after m_image changed and composes everything round it. Without a
// picture the layers are removed and the overlay gets an empty frame.
void AnnotationView::imageDidChange()
{
    if (m_imgLayer) {
        delete m_imgLayer;
        m_imgLayer = nullptr;
    }
    if (!m_image) {
        if (m_insetLayer)
            delete m_insetLayer;
        if (m_shadowLayer)
            delete m_shadowLayer;
        if (m_backgroundLayer)
            delete m_backgroundLayer;
        m_focusLayer->setFrame(QRectF());
        updateSceneRect();
        return;
    }
    if (imageScale == 0)
        imageScale = pixelsPerPoint(*m_image);
    const QSizeF size = pointSize(*m_image);
    auto *layer = new PictureLayer(m_mainLayer);
    layer->setImage(*m_image, pixelsPerPoint(*m_image));
    // The picture starts centred on the canvas origin: 400 x 300 points span -200 to 200 and -150
    // to 150. composeLayers then moves it into the band.
    layer->setFrame(QRectF(-size.width() / 2, -size.height() / 2, size.width(), size.height()));
    m_imgLayer = layer;
    placeAtBottom(layer);
    m_focusLayer->setFrame(layer->frame());
    m_focusLayer->setContentsScale(imageScale);
    placeAbove(m_focusLayer, layer);
    placeAbove(m_fillLayer, m_focusLayer);

    // A new picture keeps the shapes where they are: only layout changes move them.
    ++m_followSuppressed;
    // In crop mode, or with no background set, the bare picture is composed: no padding, inset,
    // corners or shadow.
    if ((backgroundImage || backgroundColor) && !isCropping)
        composeLayers(backgroundImage, backgroundColor, backgroundInsetColor, autoBalance,
                      imagePosition, backgroundPadding, backgroundInset, cornerRadiusImage,
                      shadowImage, backgroundRatioSize);
    else
        composeLayers(std::nullopt, QColor(Qt::transparent), backgroundInsetColor, false,
                      AlignmentPosition::center, 0, 0, 0, 0, QSizeF(0, 0));
    // This is a counter and not a flag because calls nest: commitCrop raises it round setImage,
    // which raises it again here.
    --m_followSuppressed;
}

// Works out where the background and the band go, both in canvas points. The background is centred
// on the origin and the band, which is the picture plus its inset, is placed inside it.
AnnotationView::CompositionGeometry AnnotationView::compositionGeometry(const QSizeF &imageSize,
                                                                        double p, double i,
                                                                        QSizeF ratio,
                                                                        AlignmentPosition position)
{
    const qreal W = imageSize.width();
    const qreal H = imageSize.height();
    const qreal fw = W + 2 * (p + i);
    const qreal fh = H + 2 * (p + i);
    const qreal rw = ratio.width();
    const qreal rh = ratio.height();
    qreal bgW = fw;
    qreal bgH = fh;
    if (rh != 0) {
        const qreal r = rw != 0 ? rw / rh : 1;
        // The background grows to the wanted ratio and never cuts into the content. For a picture
        // of 400 x 300 with padding 40 and inset 10 the content is 500 x 400; at 2:1 the height is
        // max(400, 250) = 400 and the width 800.
        bgH = std::max(fh, fw / r);
        bgW = rw == 0 ? fw : r * bgH;
    } else {
        bgH = fh;
        bgW = rw == 0 ? fw : bgH;
    }
    // The free space on each side of the band: (800 - 400 - 20) / 2 = 190 across and (400 - 300 -
    // 20) / 2 = 40 down.
    const qreal hFree = (bgW - W - 2 * i) / 2;
    const qreal vFree = (bgH - H - 2 * i) / 2;
    const qreal sx = alignmentColumn(position) * hFree;
    const qreal sy = alignmentRow(position) * vFree;
    CompositionGeometry g;
    g.background = QRectF(-bgW / 2, -bgH / 2, bgW, bgH);
    // A column factor of 1 puts the band from -210 + 190 = -20 to 400, flush with the right edge
    // of the 800 wide background; 0 leaves it centred. The row part is subtracted because y points
    // up.
    g.band = QRectF(-W / 2 - i + sx, -H / 2 - i - sy, W + 2 * i, H + 2 * i);
    return g;
}

// Turns one strength into blur radius, opacity and offset. A strength of 50 gives radius 20,
// opacity 0.4 and an offset of -20, which is downwards on the y-up canvas; 0 still leaves an
// opacity of 0.2 but no blur and no offset.
AnnotationView::ShadowLook AnnotationView::shadowLook(double strength)
{
    const qreal r = strength / 50 * 20;
    return {r, qreal(float(r / 100 + 0.2)), -r};
}

// Rebuilds the background, band and shadow round the existing picture layer. From the bottom the
// stack becomes background, shadow, band with the picture inside, then the focus overlay. The
// values come as arguments so that crop mode can compose a bare picture while the stored style
// stays as it is.
void AnnotationView::composeLayers(const std::optional<QImage> &bgImage,
                                   const std::optional<QColor> &bgColor,
                                   const std::optional<QColor> &insetColor, bool autoBal,
                                   AlignmentPosition position, double pad, double inset,
                                   double radius, double shadow, QSizeF ratio)
{
    // Without a picture, or with one no wider than a point, the old layers stay as they are.
    if (!m_imgLayer || m_imgLayer->frame().width() <= 1)
        return;
    const QSizeF imageSize = m_imgLayer->frame().size();
    const CompositionGeometry g = compositionGeometry(imageSize, pad, inset, ratio, position);
    const std::array<qreal, 4> radii = cornerRadii(position, radius);

    // The image leaves the old band before that goes.
    m_imgLayer->setParentItem(m_mainLayer);
    if (m_backgroundLayer)
        delete m_backgroundLayer;
    auto *background = new BackgroundLayer(m_mainLayer);
    background->setContents(bgImage ? *bgImage : QImage());
    // The stored padding, not the argument, decides whether the colour shows: at 1 point or less
    // the background stays clear.
    background->setBackgroundColor(backgroundPadding > 1 && bgColor ? *bgColor
                                                                    : QColor(Qt::transparent));
    background->setFrame(g.background);
    placeAtBottom(background);
    m_backgroundLayer = background;

    if (m_insetLayer)
        delete m_insetLayer;
    auto *band = new shapes::ClickThroughLayer(m_mainLayer);
    band->setName(QStringLiteral("inset"));
    band->setFrame(g.band);
    band->setPath(roundedRectPath(band->bounds(), radii));
    band->setFillColor(inset != 0 && insetColor ? *insetColor : QColor(Qt::transparent));
    band->setStrokeColor(Qt::transparent);
    m_insetLayer = band;

    if (imageScale == 0 && m_image)
        imageScale = pixelsPerPoint(*m_image);
    m_imgLayer->setParentItem(band);
    m_imgLayer->setFrame(QRectF(QPointF(inset, inset), imageSize));
    // The picture sits at (inset, inset) in the band, so the band's outline is moved back by the
    // same amount to serve as its mask. The rounding follows the outer edge of the band: with an
    // inset of 10 the mask starts at (-10, -10) in picture coordinates.
    m_imgLayer->setMask(roundedRectPath(band->bounds(), radii).translated(-inset, -inset));
    placeAbove(band, background);

    makeShadowLayer();
    std::optional<QColor> shadowFill;
    // A fully transparent inset colour is replaced by black, and a missing one leaves the shadow
    // shape without fill.
    if (insetColor)
        shadowFill = insetColor->alpha() == 0 ? QColor(Qt::black) : *insetColor;
    m_shadowLayer->setFillColor(backgroundPadding > 1 && shadowFill ? *shadowFill
                                                                    : QColor(Qt::transparent));
    m_shadowLayer->setFrame(g.band);
    m_shadowLayer->setPath(roundedRectPath(QRectF(QPointF(0, 0), g.band.size()), radii));
    static_cast<BandShadowLayer *>(m_shadowLayer.data())->cornerRadii = radii;
    static_cast<BandShadowLayer *>(m_shadowLayer.data())->coveredRect = coveredRect(inset);
    const ShadowLook look = shadowLook(shadow);
    m_shadowLayer->setShadowRadius(look.radius);
    m_shadowLayer->setShadowOpacity(look.opacity);
    m_shadowLayer->setShadowOffset(QPointF(0, look.offsetY));
    // Both are children of the main layer, so the shadow can go directly below the band and still
    // above the background.
    m_shadowLayer->stackBefore(band);

    // These calls need the new layers in place: followLayout measures how far the picture moved,
    // and the overlay takes its frame from the picture.
    followLayout(isCropping ? -1 : prevPresetID, autoBal, position, false, pad, inset, ratio);
    layoutFocusOverlay();
    updateSceneRect();
    // The watermark is placed again for the new composition.
    scheduleWatermarkRebuild();
}

// Makes a fresh shadow layer and drops the old one. The static casts to BandShadowLayer in
// composeLayers and updateShadow rely on the type created here. The frame set here is provisional;
// both callers set the real one.
void AnnotationView::makeShadowLayer()
{
    if (m_shadowLayer)
        delete m_shadowLayer;
    auto *layer = new BandShadowLayer(m_mainLayer);
    layer->setShadowColor(Qt::black);
    layer->setStrokeColor(Qt::transparent);
    if (m_insetLayer)
        layer->setFrame(m_insetLayer->frame().adjusted(1, 1, -1, -1));
    m_shadowLayer = layer;
}

// Adjusts the shadow in place for previewLayout, where composeLayers would build a new layer. It
// is made only if missing.
void AnnotationView::updateShadow(const std::array<qreal, 4> &radii, double shadow,
                                  const QRectF &frame)
{
    if (!m_shadowLayer)
        makeShadowLayer();
    const QColor c
        = backgroundInsetColor && backgroundInset != 0 ? *backgroundInsetColor : QColor(Qt::black);
    m_shadowLayer->setFillColor(backgroundPadding > 1 ? c : QColor(Qt::transparent));
    const ShadowLook look = shadowLook(shadow);
    m_shadowLayer->setShadowRadius(look.radius);
    m_shadowLayer->setShadowOpacity(look.opacity);
    m_shadowLayer->setShadowOffset(QPointF(0, look.offsetY));
    m_shadowLayer->setFrame(frame);
    m_shadowLayer->setPath(roundedRectPath(
        m_insetLayer ? QRectF(QPointF(0, 0), m_insetLayer->frame().size()) : QRectF(), radii));
    static_cast<BandShadowLayer *>(m_shadowLayer.data())->cornerRadii = radii;
    static_cast<BandShadowLayer *>(m_shadowLayer.data())->coveredRect
        = coveredRect(backgroundInset);
    if (m_insetLayer)
        m_shadowLayer->stackBefore(m_insetLayer);
}

QRectF AnnotationView::coveredRect(double inset) const
{
    // Only an opaque picture hides what lies under it.
    if (!m_image || m_image->hasAlphaChannel() || !m_imgLayer)
        return {};
    // In band coordinates, so it starts at the inset. The picture's own frame gives the size,
    // without the inset.
    return QRectF(QPointF(inset, inset), m_imgLayer->frame().size());
}

// Composes for the current mode after isCropping may have changed; wasCropping is its value
// before. Out of crop mode the stored style is applied, on entering it the bare picture, and when
// crop mode simply goes on nothing is rebuilt.
void AnnotationView::reapplyStyling(bool wasCropping)
{
    if (!isCropping) {
        composeLayers(backgroundImage, backgroundColor, backgroundInsetColor, autoBalance,
                      imagePosition, backgroundPadding, backgroundInset, cornerRadiusImage,
                      shadowImage, backgroundRatioSize);
    } else if (!wasCropping) {
        composeLayers(std::nullopt, QColor(Qt::transparent), std::nullopt, false,
                      AlignmentPosition::center, 0, 0, 0, 0, QSizeF(0, 0));
    }
}

// Takes over a preset's background and layout and composes with them. A preset with a background
// but no layout changes only the background and keeps the stored geometry; one with no background
// clears the style.
void AnnotationView::applyPreset(const PresetSource &preset)
{
    const std::optional<PresetBackground> bg = preset.background();
    if (bg) {
        if (const std::optional<LayoutSetting> layout = preset.layoutSetting()) {
            // The colour is sampled from the picture's edge only while none is set, so a chosen
            // colour survives a change of preset.
            if (!backgroundInsetColor && m_image)
                backgroundInsetColor = qv::image::dominantEdgeColor(*m_image);
            const bool wasAuto = autoBalance;
            autoBalance = layout->autobalance;
            if (wasAuto != autoBalance)
                updateAutoBalance(autoBalance);
            prevPresetID = preset.presetId();
            backgroundPadding = layout->padding;
            backgroundInset = layout->inset;
            shadowImage = layout->shadow;
            const QSizeF s = m_image ? pointSize(*m_image) : QSizeF();
            // The rounding is a percentage of 30 percent of the shorter side. For 1200 x 800
            // points and a value of 50 that is 0.5 * 240 = 120 points.
            cornerRadiusImage = layout->rounded / 100 * (0.3 * std::min(s.width(), s.height()));
            imagePosition = preset.imageAlignment().value_or(AlignmentPosition::center);
            backgroundRatioSize = preset.aspectRatio().value_or(QSizeF(0, 0));
        }
        // Setting one kind of background clears the other. A picture that comes back null leaves
        // both empty, and imageDidChange then composes the bare picture.
        if (bg->kind == PresetBackground::Kind::image) {
            backgroundColor.reset();
            const QImage picture = backgroundPicture(*bg);
            backgroundImage = picture.isNull() ? std::nullopt : std::optional<QImage>(picture);
        } else {
            backgroundImage.reset();
            backgroundColor = bg->color;
        }
        composeLayers(backgroundImage, backgroundColor, backgroundInsetColor, autoBalance,
                      imagePosition, backgroundPadding, backgroundInset, cornerRadiusImage,
                      shadowImage, backgroundRatioSize);
        return;
    }
    // No background means the whole style goes back to its neutral values, so that a later
    // imageDidChange composes the same bare look.
    prevPresetID = -1;
    backgroundPadding = 0;
    backgroundInset = 0;
    shadowImage = 0;
    cornerRadiusImage = 0;
    backgroundInsetColor.reset();
    imagePosition = AlignmentPosition::center;
    backgroundRatioSize = QSizeF(0, 0);
    backgroundImage.reset();
    backgroundColor = QColor(Qt::transparent);
    waterMarkText.clear();
    composeLayers(std::nullopt, backgroundColor, std::nullopt, autoBalance, imagePosition, 0, 0, 0,
                  0, QSizeF(0, 0));
    if (autoBalance) {
        autoBalance = false;
        updateAutoBalance(false);
    }
}

// Updates the existing layers in place while padding, inset, shadow or rounding are being changed,
// which avoids rebuilding them at each step. The shapes are not moved here and the previous values
// are not recorded, so layoutEditingEnded has to follow and bring them along.
void AnnotationView::previewLayout(const PresetSource &preset)
{
    const std::optional<LayoutSetting> layout = preset.layoutSetting();
    // Anything the quick path cannot express, such as missing layers or a changed auto balance,
    // goes through applyPreset instead.
    if (!preset.background() || !layout || !m_imgLayer || m_imgLayer->frame().width() <= 1
        || !m_backgroundLayer || !m_insetLayer || layout->autobalance != autoBalance) {
        applyPreset(preset);
        return;
    }
    backgroundPadding = layout->padding;
    backgroundInset = layout->inset;
    shadowImage = layout->shadow;
    const QSizeF s = m_image ? pointSize(*m_image) : QSizeF();
    cornerRadiusImage = layout->rounded / 100 * (0.3 * std::min(s.width(), s.height()));

    const QSizeF imageSize = m_imgLayer->frame().size();
    const CompositionGeometry g = compositionGeometry(imageSize, backgroundPadding, backgroundInset,
                                                      backgroundRatioSize, imagePosition);
    const std::array<qreal, 4> radii = cornerRadii(imagePosition, cornerRadiusImage);
    m_backgroundLayer->setFrame(g.background);
    m_backgroundLayer->setBackgroundColor(
        backgroundPadding > 1 && backgroundColor ? *backgroundColor : QColor(Qt::transparent));
    m_insetLayer->setFrame(g.band);
    m_insetLayer->setFillColor(backgroundInset > 0 && backgroundInsetColor
                                   ? *backgroundInsetColor
                                   : QColor(Qt::transparent));
    m_insetLayer->setPath(roundedRectPath(m_insetLayer->bounds(), radii));
    m_imgLayer->setFrame(QRectF(QPointF(backgroundInset, backgroundInset), imageSize));
    m_imgLayer->setMask(roundedRectPath(m_insetLayer->bounds(), radii)
                            .translated(-backgroundInset, -backgroundInset));
    updateShadow(radii, shadowImage, g.band);
    updateSceneRect();
    // The view is refitted to the new background without reporting the percentage.
    fitToVisibleArea(false);
    m_focusLayer->updateFrame(m_imgLayer->mapRectToItem(m_mainLayer, m_imgLayer->bounds()), radii);
}

// Finishes what previewLayout began. In crop mode neutral values stand in for the stored style,
// because the picture shown then has none.
void AnnotationView::layoutEditingEnded()
{
    animateZoom = false;
    const bool c = isCropping;
    const qint32 id = c ? -1 : prevPresetID;
    const bool ab = c ? false : autoBalance;
    const AlignmentPosition pos = c ? AlignmentPosition::center : imagePosition;
    const double pad = c ? 0 : backgroundPadding;
    const double ins = c ? 0 : backgroundInset;
    const QSizeF ratio = c ? QSizeF(0, 0) : backgroundRatioSize;
    // Padding and inset are compared with those last recorded. If both are back at the old values
    // the view is only fitted and the reference renewed; otherwise followLayout moves the shapes
    // and fits the view itself.
    if (backgroundPadding == prevImagePadding && backgroundInset == prevImageInset) {
        fitToVisibleArea(true);
        followLayout(id, ab, pos, true, pad, ins, ratio);
    } else {
        followLayout(id, ab, pos, false, pad, ins, ratio);
    }
    layoutFocusOverlay();
}

// Keeps shapes on the spot of the picture they mark when the layout moves it, and records the
// layout it has seen. With recordOnly, or while m_followSuppressed is raised, it just records.
// Without a picture it does nothing.
void AnnotationView::followLayout(qint32 presetID, bool autoBal, AlignmentPosition position,
                                  bool recordOnly, double pad, double inset, QSizeF ratio)
{
    if (!m_image)
        return;
    // The picture's own corner in canvas coordinates. It is what moves with padding, ratio and
    // alignment, so the difference between two of them is the distance for the shapes.
    const QPointF origin
        = m_imgLayer ? m_imgLayer->mapToItem(m_mainLayer, QPointF(0, 0)) : QPointF(0, 0);
    bool refit = false;
    if (!recordOnly && m_followSuppressed == 0) {
        const bool changed = presetID != currPresetID || ratio != prevBackgroundRatioSize
            || position != prevImagePosition || pad != prevImagePadding || inset != prevImageInset;
        if (changed) {
            // The shapes move as the picture did, so each stays on what it marks.
            const QPointF delta = m_hasLayoutReference ? origin - m_refImageOrigin : QPointF();
            if (!delta.isNull()) {
                const QList<QGraphicsItem *> children = m_mainLayer->childItems();
                // The walk goes from the top down and ends at a crop box, so shapes below it keep
                // their place. Text watermarks are passed over because composeLayers has them
                // placed anew.
                for (auto it = children.rbegin(); it != children.rend(); ++it) {
                    if (dynamic_cast<shapes::CropAnnotation *>(*it))
                        break;
                    auto *shape = dynamic_cast<AnnotationShape *>(*it);
                    if (!shape || isTextWatermark(shape))
                        continue;
                    move(shape, true, delta);
                }
            }
            // The background may have a new size, so the view is fitted again. A change of auto
            // balance alone also refits, but moves no shape.
            refit = true;
        } else if (autoBal != prevAutoBalance) {
            refit = true;
        }
    }
    // Recorded on each path, suppressed ones too, so the next change is measured from the present
    // position and not from an older one.
    m_refImageOrigin = origin;
    m_hasLayoutReference = true;
    prevBackgroundRatioSize = ratio;
    prevImagePadding = pad;
    prevImageInset = inset;
    prevAutoBalance = autoBal;
    prevImagePosition = position;
    currPresetID = presetID;
    if (refit) {
        // -1 asks applyZoom for a fit to the visible area.
        zoom = -1;
        applyZoom();
        scheduleLayoutRefresh();
    }
}

// Takes the present layout as the new starting point without moving shapes. Crop mode records the
// neutral values that its bare picture was composed with.
void AnnotationView::recordLayoutReference()
{
    if (isCropping)
        followLayout(-1, false, AlignmentPosition::center, true, 0, 0, QSizeF(0, 0));
    else
        followLayout(prevPresetID, autoBalance, imagePosition, true, backgroundPadding,
                     backgroundInset, backgroundRatioSize);
}

void AnnotationView::layoutFocusOverlay()
{
    // The picture may sit inside the band, so its bounds are mapped to the main layer, which is
    // where the overlay lives.
    const QRectF r
        = m_imgLayer ? m_imgLayer->mapRectToItem(m_mainLayer, m_imgLayer->bounds()) : QRectF();
    // Crop mode shows the bare picture, square cornered.
    m_focusLayer->updateFrame(r, cornerRadii(imagePosition, isCropping ? 0 : cornerRadiusImage));
    // The band is rebuilt by composeLayers, so the overlay is put back above it each time.
    if (m_insetLayer)
        placeAbove(m_focusLayer, m_insetLayer);
    updateFocusCutouts();
}

// Rebuilds the openings in the dimming from the focus shapes now on the canvas, so one that was
// taken off loses its opening. Frames are mapped into the overlay because its origin is the
// picture's corner, not the canvas origin.
void AnnotationView::updateFocusCutouts()
{
    std::vector<QRectF> rects;
    std::vector<QRectF> ellipses;
    for (AnnotationShape *shape : shapes()) {
        const QRectF f = m_focusLayer->mapRectFromItem(m_mainLayer, shape->frame());
        if (qobject_cast<shapes::FocusSquareAnnotation *>(shape))
            rects.push_back(f);
        else if (qobject_cast<shapes::FocusCircleAnnotation *>(shape))
            ellipses.push_back(f);
    }
    m_focusLayer->updateFocus(rects, ellipses);
}

// To be called after a shape was added, moved, resized, restyled or removed. It keeps the cut-outs
// and the recording blur in step with the shape and puts the watermarks back on top.
void AnnotationView::shapeDidChange(AnnotationShape *shape)
{
    if (qobject_cast<shapes::FocusSquareAnnotation *>(shape)
        || qobject_cast<shapes::FocusCircleAnnotation *>(shape))
        updateFocusCutouts();
    if (qobject_cast<shapes::BlurRecorderAnnotation *>(shape))
        refreshRecordingBlur(shape);
    moveWatermarksToTop();
}

// Two passes are needed: text watermarks are raised first and logos after them, so a logo ends up
// above a text watermark.
void AnnotationView::moveWatermarksToTop()
{
    for (AnnotationShape *shape : shapes()) {
        if (qobject_cast<shapes::TextWatermarkAnnotation *>(shape))
            raiseToTop(shape);
    }
    for (AnnotationShape *shape : shapes()) {
        if (qobject_cast<shapes::LogoWatermarkAnnotation *>(shape))
            raiseToTop(shape);
    }
}

void AnnotationView::updateSceneRect()
{
    QRectF r;
    if (m_backgroundLayer)
        r = m_backgroundLayer->mapRectToScene(m_backgroundLayer->bounds());
    else if (m_imgLayer)
        r = m_imgLayer->mapRectToScene(m_imgLayer->bounds());
    // The margin is divided by the scale so that it looks the same at any zoom: a padding of 40 at
    // scale 0.5 becomes 80 scene units, drawn as 40. The floor of 0.01 guards the division.
    const qreal m = padding / std::max(m_scaleUnit, qreal(0.01));
    setSceneRect(r.adjusted(-m, -m, m, m));
}

// ------------------------------------------------------------------------------------------
// Zoom

void AnnotationView::applyScale(qreal newScale)
{
    // Set before the scene rect is updated, because the margin there is worked out from it.
    m_scaleUnit = newScale;
    setTransform(QTransform::fromScale(newScale, newScale));
    updateSceneRect();
}

// Scales the view so that the whole background fits, with the padding on both sides. Unlike
// applyZoom it neither animates nor closes an open text editor, which suits the repeated calls of
// a live preview or a resize.
void AnnotationView::fitToVisibleArea(bool reportZoom)
{
    if (!m_backgroundLayer)
        return;
    const QSizeF bg = m_backgroundLayer->frame().size();
    if (bg.width() <= 0 || bg.height() <= 0)
        return;
    const QSizeF content = viewport()->size();
    qreal s = std::min((content.width() - 2 * padding) / bg.width(),
                       (content.height() - 2 * padding) / bg.height());
    // The picture is never enlarged past its own size nor shrunk below a tenth. A viewport of 1000
    // x 700 with padding 20 and a background of 1920 x 1080 gives min(0.5, 0.61) = 0.5, reported
    // as 50.
    s = std::clamp(s, qreal(0.1), qreal(1));
    applyScale(s);
    if (reportZoom && didScaled)
        didScaled(int(m_scaleUnit * 100));
}

// Brings the view to the value in zoom, a percentage, or -1 for a fit. Callers set zoom first and
// then call this.
void AnnotationView::applyZoom()
{
    // A zoom that is already in force returns without closing the text editor and without a
    // report. A fit compares as -0.01 and goes on to be worked out.
    if (qreal(zoom) / 100 == m_scaleUnit)
        return;
    // The editor is a widget laid over the view and does not scale with it, so the text is put
    // away here and taken up again in zoomDidFinish.
    suspendTextEditing();
    qreal s = m_scaleUnit;
    if (zoom == -1) {
        if (m_backgroundLayer) {
            const QSizeF bg = m_backgroundLayer->frame().size();
            const QSizeF content = viewport()->size();
            if (bg.width() > 0 && bg.height() > 0)
                s = std::clamp(std::min((content.width() - 2 * padding) / bg.width(),
                                        (content.height() - 2 * padding) / bg.height()),
                               qreal(0.1), qreal(1));
        }
    } else {
        s = qreal(zoom) / 100;
    }
    const qreal old = m_scaleUnit;
    applyScale(s);
    if (animateZoom && old > 0 && old != s) {
        // The view eases from the old scale to the new one over 0.3 s, then reports.
        auto *animation = new QVariantAnimation(this);
        animation->setStartValue(old);
        animation->setEndValue(s);
        animation->setDuration(300);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            setTransform(QTransform::fromScale(v.toReal(), v.toReal()));
        });
        connect(animation, &QVariantAnimation::finished, this, [this] {
            // m_scaleUnit is read at the end rather than the captured scale, so a zoom that came
            // in during the animation is not overwritten by this one.
            setTransform(QTransform::fromScale(m_scaleUnit, m_scaleUnit));
            zoomDidFinish();
        });
        // applyScale has already set the final transform; the old one goes back so that the
        // animation starts from what was on screen. m_scaleUnit keeps the new value throughout.
        setTransform(QTransform::fromScale(old, old));
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        return;
    }
    zoomDidFinish();
}

void AnnotationView::zoomDidFinish()
{
    // The editor opens again once the view has settled at its new scale.
    if (textViewEditing)
        QTimer::singleShot(0, this, [this] { resumeTextEditing(); });
    if (didScaled)
        didScaled(int(m_scaleUnit * 100));
}

void AnnotationView::scheduleLayoutRefresh()
{
    // Records the layout again 200 ms after a refit, by which time the calls that follow
    // followLayout have run.
    QTimer::singleShot(200, this, [this] { recordLayoutReference(); });
}

// ------------------------------------------------------------------------------------------
// Tool and crop mode

QRectF AnnotationView::focusFrame() const
{
    // The overlay always covers the picture, so its frame doubles as the limits within which a
    // crop box may move and grow.
    return m_focusLayer->frame();
}

void AnnotationView::leaveCropMode()
{
    // A committed crop comes back as it was; otherwise the styled picture is rebuilt.
    if (hasCommittedCrop) {
        cancelCrop();
        return;
    }
    // The old value has to be saved before it is cleared, since reapplyStyling tells entering from
    // leaving crop mode by it.
    const bool was = isCropping;
    isCropping = false;
    reapplyStyling(was);
    removeCropOverlay();
}

// Leaves crop mode if the old tool was crop, sets it up if the new one is, and closes an open text
// editor in either case. setAnnotateType still holds the outgoing tool in m_annotateType during
// the call.
void AnnotationView::toolDidChange(AnnotationType incoming)
{
    const AnnotationType outgoing = m_annotateType;
    if (outgoing == AnnotationType::crop && incoming != AnnotationType::crop && isCropping) {
        if (hasCommittedCrop) {
            cancelCrop();
        } else {
            isCropping = false;
            reapplyStyling(true);
        }
    }
    if (incoming == AnnotationType::crop) {
        // Choosing crop while already cropping must not reload the whole picture or shift the
        // shapes a second time, which is what was guards against below.
        const bool was = isCropping;
        isCropping = true;
        reapplyStyling(was);
        if (unCroppedImage && !was) {
            // The whole picture comes back; the shapes go with the part they were drawn on.
            const QPointF before
                = m_imgLayer ? m_imgLayer->mapToItem(m_mainLayer, QPointF()) : QPointF();
            ++m_followSuppressed;
            setDocumentImage(*unCroppedImage);
            --m_followSuppressed;
            if (hasCommittedCrop && m_imgLayer) {
                const QPointF after = m_imgLayer->mapToItem(m_mainLayer, QPointF());
                // The part shown becomes a region of the whole picture again. If a crop of 200 x
                // 100 was taken at the corner (0, 0) of a 400 x 300 picture, the corner goes from
                // (-100, -50) to (-200, -150) and the shapes move by (-100, -100).
                shiftShapes(after + committedCropRectInImageSpace.topLeft() - before);
            }
            zoom = -1;
            applyZoom();
        }
        const QRectF f = focusFrame();
        // The crop box opens on the last committed rect, or on the whole picture when there is
        // none.
        const QRectF r = cropRect.isNull() ? f : cropRect;
        shapes::CropAnnotation *crop = cropAnnotation();
        if (!crop) {
            crop = new shapes::CropAnnotation(true, false, r);
            crop->setColor(Qt::white);
            crop->setStrokeColor(Qt::white);
            crop->setLineWidth(2);
            QPointer<AnnotationView> self(this);
            // The box calls back to commit the crop, and the guarded pointer makes that harmless
            // once the view is gone.
            crop->performCrop = [self] {
                if (self)
                    self->performCropWithUndo();
            };
            crop->setParentItem(m_mainLayer);
        }
        // The fill has to cover what is visible and what can be scrolled to, so both are united
        // before mapping to the canvas.
        m_fillLayer->setFrame(m_mainLayer->mapRectFromScene(
            mapToScene(viewport()->rect()).boundingRect().united(sceneRect())));
        m_fillLayer->mask()->setFrame(m_fillLayer->bounds());
        m_fillLayer->setMaskPath(std::nullopt);
        // Only the origin is brought inside the picture; the size of the box is kept.
        const QPointF origin(std::min(f.right(), std::max(f.left(), r.x())),
                             std::min(f.bottom(), std::max(f.top(), r.y())));
        crop->setFrame(QRectF(origin, r.size()));
        if (didChangeCropSize)
            didChangeCropSize(r.size(), r.size() == f.size());
        crop->resizeAnchor.reset();
        raiseToTop(m_fillLayer);
        // The fill goes up first and the box second, so the box is drawn above it and can be
        // grabbed.
        raiseToTop(crop);
        updateCropMask(crop->frame());
        // m_annotateType still names the old tool here unless crop was active before, so select
        // also clears the selection mark of the previous shape.
        select(crop);
        if (hasCommittedCrop)
            layoutFocusOverlay();
    }
    endTextEditing();
    // Stored last, because cancelCrop above reports the earlier value through cropDone.
    m_oldAnnotateType = outgoing;
}

// Two nested rectangles under the odd-even rule: points inside the crop rect are covered twice and
// drop out, so the fill shows only outside the box. Both are in the fill layer's own coordinates.
void AnnotationView::updateCropMask(const QRectF &rect)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(m_fillLayer->mapRectFromItem(m_mainLayer, rect));
    path.addRect(m_fillLayer->bounds());
    m_fillLayer->setMaskPath(path);
}

// Commits the crop box and registers the way back. The state is copied before commitCrop
// overwrites it; the images are shared copies, so this costs little memory until one is changed.
void AnnotationView::performCropWithUndo()
{
    shapes::CropAnnotation *crop = cropAnnotation();
    if (!crop || !m_image)
        return;
    struct State
    {
        QRectF cropRect;
        QPointF delta;
        QRectF committed;
        std::optional<QImage> image;
        std::optional<QImage> original;
        std::optional<QImage> committedImage;
        qreal docScale;
        bool hadCommit;
    };
    const State before{cropRect,
                       lastAppliedCropShapeDelta,
                       committedCropRectInImageSpace,
                       m_image,
                       originalImage,
                       committedCroppedWorkingImage,
                       documentToOriginalScale,
                       hasCommittedCrop};
    cropRect = crop->frame();
    commitCrop(*m_image, QPointF(), true, cropRect);
    // Undo puts the previous picture back and the shapes where they were on it.
    registerUndo([this, before] {
        // Read while the cropped picture is still up, since setImage below replaces the layer it
        // is measured on.
        const QPointF after
            = m_imgLayer ? m_imgLayer->mapToItem(m_mainLayer, QPointF()) : QPointF();
        const QRectF q = committedCropRectInImageSpace;
        ++m_followSuppressed;
        zoom = 100;
        applyZoom();
        imageScale = 0;
        setImage(before.image);
        --m_followSuppressed;
        originalImage = before.original;
        cropRect = before.cropRect;
        lastAppliedCropShapeDelta = before.delta;
        committedCropRectInImageSpace = before.committed;
        committedCroppedWorkingImage = before.committedImage;
        const QPointF now = m_imgLayer ? m_imgLayer->mapToItem(m_mainLayer, QPointF()) : QPointF();
        // The opposite of the shift made by the crop: the cropped picture's corner goes back to
        // the point q.topLeft() of the larger one. It comes after setImage because it needs the
        // new position of the picture.
        shiftShapes(now + q.topLeft() - after);
        hasCommittedCrop = before.hadCommit;
        layoutFocusOverlay();
        zoom = -1;
        applyZoom();
    });
}

// Leaves crop mode and, after an earlier commit, brings that cropped picture back with its shapes.
// The selection is cleared directly, because the crop box it points to is about to be deleted.
void AnnotationView::cancelCrop()
{
    m_fillLayer->setFrame(QRectF());
    m_fillLayer->setMaskPath(std::nullopt);
    if (shapes::CropAnnotation *crop = cropAnnotation()) {
        if (m_selected == crop)
            m_selected = nullptr;
        crop->removeFromSuperlayer();
        crop->deleteLater();
    }
    if (hasCommittedCrop && committedCroppedWorkingImage) {
        const QPointF before
            = m_imgLayer ? m_imgLayer->mapToItem(m_mainLayer, QPointF()) : QPointF();
        ++m_followSuppressed;
        zoom = 100;
        applyZoom();
        imageScale = 0;
        setImage(*committedCroppedWorkingImage);
        --m_followSuppressed;
        const QPointF after
            = m_imgLayer ? m_imgLayer->mapToItem(m_mainLayer, QPointF()) : QPointF();
        // Entering crop mode moved the shapes onto the whole picture, and this takes them back.
        // With a crop at (0, 0) and corners at (-200, -150) before and (-100, -50) after, they
        // move by (100, 100).
        shiftShapes(after - (before + committedCropRectInImageSpace.topLeft()));
        layoutFocusOverlay();
    }
    const bool was = isCropping;
    isCropping = false;
    reapplyStyling(was);
    removeCropOverlay();
}

// Cuts the image to the given canvas rect, installs the result and returns how far the shapes were
// moved. With useRectOrigin the distance is worked out from the picture; otherwise the given delta
// is used. An empty rect or a region that cannot be made returns a zero point before anything has
// been changed.
QPointF AnnotationView::commitCrop(const QImage &image, const QPointF &delta, bool useRectOrigin,
                                   const QRectF &rect)
{
    if (rect.isNull() || !m_imgLayer)
        return {};
    // The rect comes in canvas coordinates and is turned into the picture's own, still y-up and in
    // points, which is what imageRegion expects.
    QRectF q = m_imgLayer->mapRectFromItem(m_mainLayer, rect);
    q.moveTo(std::max(q.x(), qreal(0)), std::max(q.y(), qreal(0)));
    const std::optional<QImage> cropped = imageRegion(image, q);
    if (!cropped)
        return {};
    // The old corner must be read before setImage removes the layer.
    const QPointF before = m_imgLayer->mapToItem(m_mainLayer, QPointF());

    m_fillLayer->setFrame(QRectF());
    m_fillLayer->setMaskPath(std::nullopt);
    if (shapes::CropAnnotation *crop = cropAnnotation()) {
        if (m_selected == crop)
            m_selected = nullptr;
        crop->removeFromSuperlayer();
        crop->deleteLater();
    }
    ++m_followSuppressed;
    zoom = 100;
    applyZoom();
    imageScale = 0;
    setImage(*cropped);
    // Comes after setImage, because without a larger original it takes the new m_image as it
    // stands.
    cropFullResolution(q);
    committedCropRectInImageSpace = q;
    committedCroppedWorkingImage = *cropped;
    const bool was = isCropping;
    isCropping = false;
    // Styling has to be back before the shift is worked out, since padding, inset and alignment
    // decide where the picture's corner ends up. Following stays suppressed so that the shapes are
    // not moved twice.
    reapplyStyling(was);
    --m_followSuppressed;
    // The shapes keep their place on the picture: what was at the crop's corner is now at the
    // new picture's corner.
    QPointF d = delta;
    // In the case of a 200 x 100 crop at the corner of a 400 x 300 picture without padding, this
    // is (-100, -50) - (-200, -150) = (100, 100).
    if (useRectOrigin)
        d = m_imgLayer ? m_imgLayer->mapToItem(m_mainLayer, QPointF()) - (before + q.topLeft())
                       : QPointF();
    shiftShapes(d);
    lastAppliedCropShapeDelta = d;
    hasCommittedCrop = true;
    layoutFocusOverlay();
    zoom = -1;
    applyZoom();
    // The reference is renewed so that the next layout change moves the shapes from here and not
    // from the place before the crop.
    recordLayoutReference();
    QPointer<AnnotationView> self(this);
    // Left for a moment later, since removeCropOverlay calls cropDone and the host may then change
    // the tool, which should not happen in the middle of a commit.
    QTimer::singleShot(20, this, [self] {
        if (self)
            self->removeCropOverlay();
    });
    return d;
}

// Makes the same cut in the full picture when the working one was reduced, so the output keeps its
// resolution. q is in points of the working picture: with a factor of 2, (50, 30, 200, 100)
// becomes (100, 60, 400, 200). If that cut fails, the working picture is used.
void AnnotationView::cropFullResolution(const QRectF &q)
{
    const qreal k = documentToOriginalScale;
    const std::optional<QImage> &source = k > 1.001 ? unCroppedImage : originalImage;
    if (k > 1.001 && source) {
        const std::optional<QImage> full
            = imageRegion(*source, QRectF(q.x() * k, q.y() * k, q.width() * k, q.height() * k));
        originalImage = full ? full : m_image;
    } else {
        originalImage = m_image;
    }
    resetAutoBalance();
}

// Moves the drawn shapes by one distance after the picture was replaced or moved. The crop box and
// text watermarks are placed by other code and stay.
void AnnotationView::shiftShapes(const QPointF &delta)
{
    if (delta.isNull())
        return;
    const QList<QGraphicsItem *> children = m_mainLayer->childItems();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto *shape = dynamic_cast<AnnotationShape *>(*it);
        if (!shape || qobject_cast<shapes::CropAnnotation *>(shape) || isTextWatermark(shape))
            continue;
        move(shape, true, delta);
        // Pixelated, blurred and magnified shapes show a part of the picture, so they get the
        // current picture and their new offset into it. Without this they would go on showing the
        // content of the one before.
        const QPointF origin = m_imgLayer
            ? m_imgLayer->mapFromItem(m_mainLayer, shape->frame().topLeft())
            : shape->frame().topLeft();
        if (auto *box = qobject_cast<shapes::PixelateAnnotation *>(shape))
            box->setImage(m_images->pixelateImage(), imageScale, origin);
        else if (auto *blur = qobject_cast<shapes::BlurAnnotation *>(shape))
            blur->setImage(m_images->blurredImage(), imageScale, origin);
        else if (auto *lens = qobject_cast<shapes::MagnifyAnnotation *>(shape); lens && m_image)
            lens->setImage(*m_image, imageScale, origin);
    }
}

// Clears what is left of the crop box and the fill. It can be called when both are already gone,
// as after cancelCrop, and still reports through cropDone, with the tool that was active before
// crop.
void AnnotationView::removeCropOverlay()
{
    if (shapes::CropAnnotation *crop = cropAnnotation()) {
        if (m_selected == crop)
            m_selected = nullptr;
        crop->removeFromSuperlayer();
        crop->deleteLater();
    }
    m_fillLayer->setFrame(QRectF());
    m_fillLayer->setMaskPath(std::nullopt);
    if (cropDone)
        cropDone(m_oldAnnotateType);
}

// ------------------------------------------------------------------------------------------
// Output

std::optional<QImage> AnnotationView::renderOutputImage()
{
    // The selection is ended before rendering so that the scene is drawn with no shape in its
    // selected state.
    if (m_selected) {
        m_selected->setSelected(false);
        m_selected = nullptr;
    }
    // Text being typed lives in an editor widget and not in the scene; ending the edit puts it on
    // the canvas so that it is part of the output.
    endTextEditing();
    m_fillLayer->setFrame(QRectF());
    m_fillLayer->setMaskPath(std::nullopt);
    if (shapes::CropAnnotation *crop = cropAnnotation()) {
        crop->removeFromSuperlayer();
        crop->deleteLater();
    }
    const bool downscale
        = qv::UserDefaults::standard().boolForKey(QStringLiteral("downscaleScreenshots"));
    auto *picture = qobject_cast<PictureLayer *>(m_imgLayer.data());
    if (documentToOriginalScale > 1.001 && originalImage && picture
        && !picture->frame().isEmpty()) {
        // The working picture was reduced for display: the output comes from the full one, at
        // all of its pixels. The reduced copy's sides were rounded to whole pixels each on its
        // own, so the full picture is not quite in the frame's proportion: it is laid over the
        // frame side by side, and every pixel of it comes out with no empty row beside it.
        const QImage shown = picture->image();
        const qreal shownScale = picture->scale();
        const QSizeF frame = picture->frame().size();
        // Separate factors for the two sides: an original of 3001 x 2001 pixels over a frame of
        // 1500 x 1000 points gives 2.00067 across and 2.001 down.
        const qreal across = originalImage->width() / frame.width();
        const qreal down = originalImage->height() / frame.height();
        picture->setFillsFrame(true);
        picture->setImage(*originalImage, across);
        std::optional<QImage> out = renderComposition(false, across, down);
        // The reduced picture and its scale go back at once, so the view goes on showing the
        // working copy.
        picture->setFillsFrame(false);
        picture->setImage(shown, shownScale);
        return out;
    }
    return renderComposition(downscale, m_image ? pixelsPerPoint(*m_image) : 1);
}

// Draws the scene inside the background, or inside the picture if there is none, into a new
// bitmap. downscale gives one pixel per point; otherwise scale applies, with verticalScale for the
// height if given. An empty area or a bitmap that cannot be made gives nullopt.
std::optional<QImage> AnnotationView::renderComposition(bool downscale, qreal scale,
                                                        std::optional<qreal> verticalScale)
{
    // Shapes held in caches for a drag would be composited from them: draw every one directly.
    m_shapeCanvas->settle();
    QRectF r;
    if (m_backgroundLayer)
        r = m_backgroundLayer->mapRectToScene(m_backgroundLayer->bounds());
    else if (m_imgLayer)
        r = m_imgLayer->mapRectToScene(m_imgLayer->bounds());
    if (r.isEmpty())
        return std::nullopt;
    const qreal sx = downscale ? 1 : scale;
    const qreal sy = downscale ? 1 : verticalScale.value_or(scale);
    if (m_imgLayer) {
        // The picture's corner falls on a whole pixel, so it is copied rather than resampled.
        const QPointF offset
            = m_imgLayer->mapToScene(QPointF(0, m_imgLayer->frame().height())) - r.topLeft();
        const QPointF corner(offset.x() * sx, offset.y() * sy);
        // With a corner at 5.2 points and a scale of 2 it would fall on pixel 10.4. Moving the
        // area by 0.4 / 2 = 0.2 points puts it on pixel 10.
        r.translate((corner.x() - std::floor(corner.x())) / sx,
                    (corner.y() - std::floor(corner.y())) / sy);
    }
    // Rounding up keeps a partly covered last row or column. The small amount taken off first
    // stops 800.0000001 from becoming 801.
    const QSize px(int(std::ceil(r.width() * sx - 1e-6)), int(std::ceil(r.height() * sy - 1e-6)));
    QImage out = makeOutputBitmap(px);
    if (out.isNull())
        return std::nullopt;
    {
        QPainter p(&out);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        // The target keeps its fractional size although the bitmap is rounded up, so the drawing
        // scale stays exactly sx and sy.
        m_scene->render(&p, QRectF(0, 0, r.width() * sx, r.height() * sy), r,
                        Qt::IgnoreAspectRatio);
    }
    // Set after the painter has ended, because it would change the painter's coordinates while
    // drawing.
    out.setDevicePixelRatio(sx);
    return out;
}

// ------------------------------------------------------------------------------------------
// Pointer

QPointF AnnotationView::toMainLayer(const QPointF &viewPoint) const
{
    // Two steps: the view's scale and scroll are undone first, then the scene's y-down point is
    // turned into the canvas's y-up one. fromMainLayer goes the same way back.
    return m_mainLayer->fromScene(viewportTransform().inverted().map(viewPoint));
}

QPointF AnnotationView::fromMainLayer(const QPointF &mainPoint) const
{
    return viewportTransform().map(m_mainLayer->toScene(mainPoint));
}

// Undo moves the shape back by the delta; its redo moves it again.
void AnnotationView::registerMoveUndo(AnnotationShape *shape, QPointF delta)
{
    QPointer<AnnotationShape> guard(shape);
    // During a drag this is called for each small move; the open undo group gathers them, so one
    // undo brings the shape back to where the drag began.
    registerUndo([this, guard, delta] {
        if (!guard)
            return;
        move(guard, false, -delta);
        shapeDidChange(guard);
        registerUndo([this, guard, delta] {
            if (!guard)
                return;
            move(guard, false, delta);
            shapeDidChange(guard);
        });
    });
}

// Undo takes the newly added shape off the canvas; its redo puts the same shape back.
void AnnotationView::registerAddUndo(AnnotationShape *shape)
{
    QPointer<AnnotationShape> guard(shape);
    registerUndo([this, guard] {
        if (!guard)
            return;
        if (m_selected == guard)
            select(nullptr);
        takeOffCanvas(guard);
        // A focus shape taken off takes its cut-out in the dimming with it.
        shapeDidChange(guard);
        registerUndo([this, guard] {
            if (guard)
                addShape(guard);
        });
    });
}

// Entry point for undoable edits in this class. It reports after each registration, since a new
// step can change what can be undone or redone.
void AnnotationView::registerUndo(std::function<void()> inverse)
{
    m_undo->registerUndo(std::move(inverse));
    reportUndoState();
}

void AnnotationView::reportUndoState()
{
    if (undoState)
        undoState(QVariantMap{{QStringLiteral("undo"), m_undo->canUndo()},
                              {QStringLiteral("redo"), m_undo->canRedo()}});
}

// Brings a newly selected shape forward, except for pixelated and blurred boxes, which would hide
// the drawings they should lie under. A shape without a parent, such as the pending one, is not
// moved by the stacking helpers.
void AnnotationView::restack(AnnotationShape *shape)
{
    const QString name = shape->name();
    if (name == QLatin1String("pixelate") || name == QLatin1String("blur")) {
        // Treated boxes stay below the drawings, just above the back-most box of their kind.
        for (QGraphicsItem *child : m_mainLayer->childItems()) {
            auto *other = dynamic_cast<AnnotationShape *>(child);
            if (other && other != shape && other->name() == name) {
                placeAbove(shape, other);
                return;
            }
        }
        if (m_insetLayer)
            placeAbove(shape, m_insetLayer);
        else if (m_imgLayer)
            placeAbove(shape, m_imgLayer);
        return;
    }
    raiseToTop(shape);
    shapeDidChange(shape);
}

// Makes a shape the current one, or clears the selection with null. It takes the selected mark off
// the previous shape but does not set it on the new one. The delete button is shown for a
// recording blur box and hidden for anything else.
void AnnotationView::select(AnnotationShape *shape)
{
    // With the crop tool active the previous shape keeps its mark.
    if (m_annotateType != AnnotationType::crop && m_selected && m_selected != shape)
        m_selected->setSelected(false);
    m_selected = shape;
    if (shape && !qobject_cast<shapes::CropAnnotation *>(shape))
        restack(shape);
    if (shape && qobject_cast<shapes::BlurRecorderAnnotation *>(shape))
        placeDeleteBlurButton(shape);
    else
        m_deleteBlurButton->hide();
}

// New pixelated and blurred boxes go just above the back-most one of their kind, or right below
// the focus overlay if there is none, so that its dimming covers them. The parent is set first
// because stacking works between siblings only.
void AnnotationView::insertBelowFocus(AnnotationShape *shape, const QString &name)
{
    shape->setParentItem(m_mainLayer);
    for (QGraphicsItem *child : m_mainLayer->childItems()) {
        auto *other = dynamic_cast<AnnotationShape *>(child);
        if (other && other != shape && other->name() == name) {
            placeAbove(shape, other);
            return;
        }
    }
    shape->stackBefore(m_focusLayer);
}

// Puts a shape on the canvas, both when it is first drawn and when undo or redo brings it back.
// Setting the parent gives ownership to the scene again.
void AnnotationView::addShape(AnnotationShape *shape)
{
    const QString name = shape->name();
    if (name == QLatin1String("pixelate") || name == QLatin1String("blur"))
        insertBelowFocus(shape, name);
    else
        shape->setParentItem(m_mainLayer);
    shapeDidChange(shape);
}

// Moves a shape by a canvas distance. shapeOnly is for moves that follow the picture, where boxes
// and lenses are told not to treat it as a move across the picture. A shape that is not movable is
// left alone, and no undo is registered here.
void AnnotationView::move(AnnotationShape *shape, bool shapeOnly, const QPointF &deltaIn)
{
    if (!shape || !shape->isMovable)
        return;
    QPointF delta = deltaIn;
    QRectF f = shape->frame().translated(delta);
    if (auto *crop = qobject_cast<shapes::CropAnnotation *>(shape)) {
        const QRectF o = focusFrame();
        // The crop box stops at the picture's edges. With the picture ending at 400 and the box
        // reaching 450, 50 is taken off the distance, so the box ends at 400 with its size kept.
        if (!o.contains(f)) {
            if (f.left() < o.left())
                delta.rx() += o.left() - f.left();
            if (f.right() > o.right())
                delta.rx() -= f.right() - o.right();
            if (f.top() < o.top())
                delta.ry() += o.top() - f.top();
            if (f.bottom() > o.bottom())
                delta.ry() -= f.bottom() - o.bottom();
            f = shape->frame().translated(delta);
            if (didChangeCropSize)
                didChangeCropSize(f.size(), f.size() == o.size());
        }
        crop->setFrame(f);
        updateCropMask(f);
        return;
    }
    auto *box = qobject_cast<shapes::ProcessedImageBox *>(shape);
    auto *lens = qobject_cast<shapes::MagnifyAnnotation *>(shape);
    if (shapeOnly && (box || lens)) {
        // The flag is up just for the moveBy call, so that a later drag by hand behaves normally
        // again.
        if (box)
            box->moveShapeOnly = true;
        if (lens)
            lens->moveShapeOnly = true;
        shape->moveBy(delta);
        if (box)
            box->moveShapeOnly = false;
        if (lens)
            lens->moveShapeOnly = false;
    } else {
        if (auto *logo = qobject_cast<shapes::LogoWatermarkAnnotation *>(shape))
            logo->moved = true;
        if (auto *text = qobject_cast<shapes::TextWatermarkAnnotation *>(shape))
            text->moved = true;
        shape->moveBy(delta);
    }
    // The button is a widget and does not move with the scene, so it is placed anew.
    if (qobject_cast<shapes::BlurRecorderAnnotation *>(shape))
        placeDeleteBlurButton(shape);
}

// Gives a shape the frame spanned by two points, a being the fixed one in most drags and b the one
// under the pointer. The anchor on the shape decides how it reads them, so it has to be set before
// the call.
void AnnotationView::resize(AnnotationShape *shape, const QPointF &a, const QPointF &b)
{
    if (!shape)
        return;
    QPointF oldA;
    QPointF oldB;
    if (auto *line = qobject_cast<shapes::LineAnnotation *>(shape)) {
        // The old points are read before the frame changes. A line is kept by its two ends, since
        // its frame does not tell which diagonal it runs along.
        oldA = line->start;
        oldB = line->end;
    } else {
        oldA = shape->frame().topLeft();
        oldB = shape->frame().bottomRight();
    }
    if (auto *logo = qobject_cast<shapes::LogoWatermarkAnnotation *>(shape))
        logo->moved = true;
    if (auto *text = qobject_cast<shapes::TextWatermarkAnnotation *>(shape))
        text->moved = true;
    shape->setFrame(shape->frame(a, b));
    shapeDidChange(shape);
    QPointer<AnnotationShape> guard(shape);
    const std::optional<shapes::Anchor> anchor = shape->resizeAnchor;
    registerUndo([this, guard, oldA, oldB, anchor] {
        if (!guard)
            return;
        // A line's ends go back by identity; other shapes span the old corners again.
        const std::optional<shapes::Anchor> was = guard->resizeAnchor;
        // With the end anchor a resize moves only the end, so the start is written directly first.
        // The resize call in turn registers the redo, and the anchor is put back because the undo
        // may run while another one is set.
        if (auto *line = qobject_cast<shapes::LineAnnotation *>(guard.data())) {
            guard->resizeAnchor = shapes::Anchor::end;
            line->start = oldA;
            resize(guard, oldA, oldB);
        } else {
            resize(guard, oldA, oldB);
        }
        guard->resizeAnchor = was;
        Q_UNUSED(anchor);
    });
}

// Builds the shape for the current tool at the pressed point, not yet on the canvas. joinsAtOnce
// is true for shapes complete after one click; others have zero size and wait for the drag. Null
// means that the tool draws nothing or lacks what it needs, such as a picture.
std::unique_ptr<AnnotationShape>
AnnotationView::makeShapeForTool(const QPointF &pt, Qt::KeyboardModifiers mods, bool &joinsAtOnce)
{
    joinsAtOnce = false;
    // Used for outlined shapes: they start with no size at the pressed point, and the bottom right
    // anchor lets the drag open them up.
    auto rectShape = [&](std::unique_ptr<AnnotationShape> s) {
        s->setFrame(QRectF(pt, QSizeF(0, 0)));
        s->resizeAnchor = shapes::Anchor::bottomRight;
        s->setColor(m_color);
        s->setStrokeColor(m_color);
        s->setLineWidth(m_lineWidth);
        return s;
    };
    switch (m_annotateType) {
    case AnnotationType::pencil: {
        auto s = std::make_unique<shapes::PencilAnnotation>(pt);
        s->setColor(m_color);
        s->setStrokeColor(m_color);
        s->setLineWidth(m_lineWidth);
        return s;
    }
    case AnnotationType::line:
    case AnnotationType::arrow:
    case AnnotationType::highlight: {
        std::unique_ptr<shapes::LineAnnotation> s;
        if (m_annotateType == AnnotationType::arrow) {
            auto arrow = std::make_unique<shapes::ArrowAnnotation>();
            arrow->center = pt;
            arrow->arrowShape = arrowShape;
            s = std::move(arrow);
        } else if (m_annotateType == AnnotationType::highlight) {
            s = std::make_unique<shapes::HighlightAnnotation>();
        } else {
            s = std::make_unique<shapes::LineAnnotation>();
        }
        s->start = pt;
        s->end = pt;
        s->resizeAnchor = shapes::Anchor::end;
        s->setColor(m_color);
        s->setLineWidth(m_lineWidth);
        return s;
    }
    case AnnotationType::square:
        return rectShape(std::make_unique<shapes::SquareAnnotation>());
    case AnnotationType::focusRectangle:
        return rectShape(std::make_unique<shapes::FocusSquareAnnotation>());
    case AnnotationType::circle:
        return rectShape(std::make_unique<shapes::CircleAnnotation>());
    case AnnotationType::focusCircle:
        return rectShape(std::make_unique<shapes::FocusCircleAnnotation>());
    case AnnotationType::filledSquare: {
        auto s = std::make_unique<shapes::FilledSquareAnnotation>();
        s->setFrame(QRectF(pt, QSizeF(0, 0)));
        s->resizeAnchor = shapes::Anchor::bottomRight;
        s->setColor(m_color);
        s->setLineWidth(m_lineWidth);
        return s;
    }
    case AnnotationType::blurRecord: {
        auto s = std::make_unique<shapes::BlurRecorderAnnotation>();
        s->setFrame(QRectF(pt, QSizeF(0, 0)));
        s->resizeAnchor = shapes::Anchor::bottomRight;
        s->setColor(Qt::transparent);
        s->setLineWidth(m_lineWidth);
        s->setRecordingStarted(recordingStarted);
        return s;
    }
    case AnnotationType::pixelate:
    case AnnotationType::blur: {
        if (!m_image || !m_imgLayer)
            return nullptr;
        const QImage treated = m_annotateType == AnnotationType::pixelate
            ? m_images->pixelateImage()
            : m_images->blurredImage();
        if (treated.isNull())
            return nullptr;
        std::unique_ptr<shapes::ProcessedImageBox> s;
        if (m_annotateType == AnnotationType::pixelate)
            s = std::make_unique<shapes::PixelateAnnotation>(treated, imageScale);
        else
            s = std::make_unique<shapes::BlurAnnotation>(treated, imageScale);
        s->setFrame(QRectF(pt, QSizeF(0, 0)));
        // The box shows the treated picture at the same place, so it is told where it lies in
        // picture coordinates and not on the canvas.
        s->setImage(treated, imageScale, m_imgLayer->mapFromItem(m_mainLayer, pt));
        // Holding Alt when the drag starts makes the box round.
        s->setCircular(mods.testFlag(Qt::AltModifier));
        s->resizeAnchor = shapes::Anchor::bottomRight;
        return s;
    }
    case AnnotationType::magnify: {
        if (!m_image || !m_imgLayer)
            return nullptr;
        // The lens is placed in picture coordinates, then laid over the canvas.
        const QPointF ip = m_imgLayer->mapFromItem(m_mainLayer, pt);
        shapes::MagnifyAnnotation *lens
            = shapes::MagnifyAnnotation::atPress(*m_image, imageScale, ip, m_color, m_lineWidth);
        if (!lens)
            return nullptr;
        std::unique_ptr<AnnotationShape> s(lens);
        // If the picture's corner is at (-200, -150), a press at (0, 0) is (200, 150) in the
        // picture, so the lens moves by (-200, -150) to lie under the pointer.
        const QPointF shift = pt - ip;
        lens->moveShapeOnly = true;
        lens->moveBy(shift);
        lens->moveShapeOnly = false;
        lens->setImage(*m_image, imageScale,
                       m_imgLayer->mapFromItem(m_mainLayer, lens->frame().topLeft()));
        joinsAtOnce = true;
        return s;
    }
    case AnnotationType::numbered: {
        // Without a free number no badge is made.
        const std::optional<int> n = m_shapeCanvas->nextBadgeNumber();
        if (!n)
            return nullptr;
        auto s = std::make_unique<shapes::NumberAnnotation>(QString::number(*n), pt);
        s->setColor(m_color);
        s->setLineWidth(m_lineWidth);
        joinsAtOnce = true;
        return s;
    }
    default:
        return nullptr;
    }
}

// Starts a gesture at a canvas point. A shape under the pointer is selected for moving or
// resizing; otherwise the text tool opens an editor and the drawing tools prepare a shape. m_start
// set means resizing or drawing from that point, and unset means moving.
void AnnotationView::pressAt(const QPointF &p, int clickCount, Qt::KeyboardModifiers mods)
{
    if (!allowsClicks)
        return;
    m_pressed = true;
    m_previous = p;
    m_start = p;
    if (!isMoveAllowed) {
        select(nullptr);
    } else if (AnnotationShape *hit = m_shapeCanvas->shapeAt(p)) {
        // The crop tool works on the crop box alone; other shapes do not react to it.
        if (m_annotateType == AnnotationType::crop && !qobject_cast<shapes::CropAnnotation *>(hit))
            return;
        // A click on a shape that is not text just closes the open editor, so the shape is neither
        // selected nor moved by it.
        if (m_textView && !qobject_cast<shapes::TextAnnotation *>(hit)) {
            endTextEditing();
            m_pressed = false;
            return;
        }
        hit->mouseDown(shapes::ShapeMouseEvent{hit->mapFromParent(p), clickCount, mods});
        // A double click is left to the shape's own mouseDown, which has had it by now.
        if (clickCount != 1)
            return;
        if (hit != m_selected)
            select(hit);
        const QPointF q = hit->mapFromParent(p);
        const std::optional<shapes::AnchorSet> set = hit->anchorSet(q);
        if (set) {
            hit->resizeAnchor = set->anchor;
            if (!qobject_cast<shapes::LineAnnotation *>(hit)
                && !qobject_cast<shapes::PencilAnnotation *>(hit)) {
                // The corner opposite to the grabbed one stays put: dragging the bottom right
                // handle measures the new frame from the top left corner. Lines and pencil strokes
                // do not span a rectangle and keep the pressed point.
                m_start = AnnotationShape::point(shapes::opposite(set->anchor), hit->frame());
            }
            if (handleCursor)
                viewport()->setCursor(cursor(fromMainLayer(p).toPoint()));
        } else {
            // Pressed away from a handle: dragTo will move the shape.
            m_start.reset();
        }
        endTextEditing();
        return;
    } else if (m_annotateType == AnnotationType::text
               && (m_textView || qobject_cast<shapes::TextAnnotation *>(m_selected.data()))) {
        // A second click ends the text rather than starting another.
        endTextEditing();
        if (m_selected)
            m_selected->setSelected(false);
        select(nullptr);
        m_pressed = false;
        // The crop tool matches none of these branches on an empty spot, so its box stays
        // selected.
        return;
    } else if (m_annotateType != AnnotationType::crop) {
        if (m_selected)
            m_selected->setSelected(false);
        select(nullptr);
    }
    endTextEditing();
    if (m_annotateType == AnnotationType::text) {
        beginTextEditing(fromMainLayer(p));
        m_pressed = false;
        return;
    }
    bool atOnce = false;
    std::unique_ptr<AnnotationShape> shape = makeShapeForTool(p, mods, atOnce);
    if (!shape)
        return;
    if (atOnce) {
        AnnotationShape *added = shape.release();
        added->setParentItem(m_mainLayer);
        shapeDidChange(added);
        registerAddUndo(added);
        // The shape is complete, and a drag without a start point would move and not stretch.
        m_start.reset();
        return;
    }
    // Held back until the first drag, so a click alone leaves neither a shape nor an undo step.
    // Until then the unique_ptr owns it.
    m_pendingShape = std::move(shape);
}

// Carries on the gesture with a new canvas point: it puts a pending shape on the canvas, then
// moves or resizes the selected one. Steps of one drag go into one undo group, which releaseAt
// closes. The crop box is kept out of the group.
void AnnotationView::dragTo(const QPointF &q)
{
    if (!m_pressed)
        return;
    if (m_pendingShape)
        select(m_pendingShape.get());
    AnnotationShape *shape = m_selected;
    if (!shape || !shape->isMovable)
        return;
    const bool isCrop = qobject_cast<shapes::CropAnnotation *>(shape) != nullptr;
    if (!isCrop && !m_isUndoGroup) {
        m_undo->beginUndoGrouping();
        m_isUndoGroup = true;
    }
    if (m_pendingShape) {
        // Done after the group was opened, so adding the shape and stretching it are undone
        // together.
        AnnotationShape *added = m_pendingShape.release();
        addShape(added);
        registerAddUndo(added);
    }
    // Lets the shape canvas draw the other shapes from caches during the drag; releaseAt ends this
    // with settle().
    m_shapeCanvas->holdStill(shape);
    if (!m_start) {
        const QPointF delta = q - m_previous;
        move(shape, false, delta);
        if (!isCrop)
            registerMoveUndo(shape, delta);
        // Moves are measured from the last point, so it has to advance with each one.
        m_previous = q;
    } else {
        const std::optional<AnnotationType> tool = annotationTypeOf(shape);
        if (tool == AnnotationType::pencil) {
            // Called for its effect on the stroke; the returned frame is not needed. m_start then
            // moves on, so each call covers one short piece from the last point to this one.
            shape->frame(*m_start, q);
            m_start = q;
            return;
        }
        if (tool == AnnotationType::line || tool == AnnotationType::arrow
            || tool == AnnotationType::highlight) {
            auto *line = qobject_cast<shapes::LineAnnotation *>(shape);
            if (!line)
                return;
            // Only the grabbed point of a line follows the pointer; the other one is passed in
            // unchanged. For an arrow grabbed in the middle, the pointer is given as the first
            // point with the present centre.
            const shapes::Anchor a = shape->resizeAnchor.value_or(shapes::Anchor::end);
            if (a == shapes::Anchor::end)
                resize(shape, line->start, q);
            else if (a == shapes::Anchor::start)
                resize(shape, q, line->end);
            else if (auto *arrow = qobject_cast<shapes::ArrowAnnotation *>(shape);
                     arrow && a == shapes::Anchor::center)
                resize(shape, q, arrow->center);
        } else if (isCrop) {
            // Without an anchor the press was not on a handle, so the crop box keeps its size.
            if (!shape->resizeAnchor)
                return;
            const QRectF o = focusFrame();
            // The pointer is held inside the picture, so the crop box cannot be pulled past its
            // edge.
            const QPointF c(std::clamp(q.x(), o.left(), o.right()),
                            std::clamp(q.y(), o.top(), o.bottom()));
            const QRectF rect = shape->frame(*m_start, c);
            updateCropMask(rect);
            shape->setFrame(rect);
            if (didChangeCropSize)
                didChangeCropSize(rect.size(), rect.size() == o.size());
        } else {
            resize(shape, *m_start, q);
        }
    }
    shapeDidChange(shape);
}

// Ends the gesture: caches are dropped, the undo group is closed, and the grabbed handle is
// forgotten. Without a press it returns at once, which covers clicks that closed a text and set
// m_pressed back.
void AnnotationView::releaseAt()
{
    if (!m_pressed)
        return;
    m_pressed = false;
    m_shapeCanvas->settle();
    AnnotationShape *shape = m_selected;
    if (!(shape && qobject_cast<shapes::CropAnnotation *>(shape))) {
        if (m_isUndoGroup)
            m_undo->endUndoGrouping();
        m_isUndoGroup = false;
    }
    if (shape)
        shape->resizeAnchor.reset();
    auto *recordBox = qobject_cast<shapes::BlurRecorderAnnotation *>(shape);
    if (shouldAutoHide && !recordBox) {
        for (AnnotationShape *s : shapes()) {
            if (!qobject_cast<shapes::BlurRecorderAnnotation *>(s))
                s->autohide(autoHideSecs);
        }
    }
    if (recordBox) {
        // A recording blur box must exceed 10 points both ways: 11 x 40 stays, 10 x 40 is thrown
        // away as an accidental click.
        if (recordBox->frame().width() > 10 && recordBox->frame().height() > 10) {
            recordBox->setSelected(recordBox->isSelected());
            m_deleteBlurButton->setVisible(recordBox->isSelected());
        } else {
            select(nullptr);
            recordBox->removeFromSuperlayer();
            shapeDidChange(recordBox);
            recordBox->deleteLater();
            m_deleteBlurButton->hide();
            shape = nullptr;
        }
    }
    // A shape that was just drawn is usually not marked as selected; it stops being the current
    // one here, so later colour or width changes do not reach it.
    if (shape && !shape->isSelected())
        select(nullptr);
    m_start.reset();
    // A click without a drag leaves its shape here, and this deletes it.
    m_pendingShape.reset();
    reportUndoState();
}

// Opens an editor over an existing text, or an empty one at viewPoint for a new text. An existing
// text must be the selected shape. A request while an editor is open only closes that editor and
// clears the selection.
void AnnotationView::beginTextEditing(const QPointF &viewPoint, bool existing,
                                      shapes::TextAnnotation *text, bool keepFlexible)
{
    if (existing) {
        if (!text)
            return;
        if (m_textView) {
            endTextEditing();
            select(nullptr);
            return;
        }
        if (m_selected != text) {
            select(nullptr);
            return;
        }
        // The editor opens over the text, with room up to the picture's right edge.
        const QRectF f = text->frame();
        // On the y-up canvas bottom() is the upper edge, so this is the text's top left corner in
        // the view.
        const QPointF o = fromMainLayer(QPointF(f.left(), f.bottom()));
        const qreal right = m_imgLayer
            ? fromMainLayer(m_imgLayer->mapRectToItem(m_mainLayer, m_imgLayer->bounds()).topRight())
                  .x()
            : o.x();
        // A text near the right edge still gets room: with 140 left to the edge the editor may be
        // 200 wide.
        const qreal maxWidth = std::max(200.0, right - o.x());
        // The editor widens with the typing only for a single line whose width was not fixed
        // before.
        const bool grows
            = keepFlexible && !text->string.contains(QLatin1Char('\n')) && !text->fixedWidth;
        shapes::TextAnnotationView *editor = shapes::TextAnnotationView::makeEditor(
            text, std::nullopt, maxWidth, false, grows, o.toPoint(), 1, viewport());
        if (!editor)
            return;
        editor->show();
        editor->setFocus();
        m_textView = editor;
        observeTextChanges();
        if (keyMonitor)
            keyMonitor(false);
        return;
    }
    endTextEditing();
    const shapes::TextAttributes attributes = shapes::textAttributes(textStyle, m_color, textSize);
    shapes::TextAnnotationView *editor = shapes::TextAnnotationView::makeEditor(
        nullptr, attributes, std::max(50.0, viewport()->width() - viewPoint.x()), false, true,
        viewPoint.toPoint(), m_contentScale, viewport());
    if (!editor)
        return;
    editor->show();
    editor->setFocus();
    m_textView = editor;
    observeTextChanges();
    if (shapes::TextAnnotation *text = editor->textAnnotation()) {
        text->textStyle = textStyle;
        restyleText(nullptr, textStyle, textStyle, m_color, textSize);
    }
    if (keyMonitor)
        keyMonitor(false);
}

// Closes the editor and puts its text on the canvas. A blank new text is dropped without an undo
// step. Nothing happens with no editor open, so callers can use it freely before other work.
void AnnotationView::endTextEditing()
{
    if (!m_textView)
        return;
    QPointer<shapes::TextAnnotationView> editor = m_textView;
    // Cleared before anything else, so that calls from below that end the editing again return at
    // once.
    m_textView = nullptr;
    shapes::TextAnnotation *shape = editor->textAnnotation();
    if (shape && shape->inUndoStack) {
        // A text edited again goes back where the editor was, on top, with the undo entry it
        // already has.
        shape->selectedRange.reset();
        const QPointF top = toMainLayer(QPointF(editor->pos()));
        const QSizeF size = shape->ShapeLayer::frame().size();
        shape->setParentItem(m_mainLayer);
        // The frame starts at its lower edge: a top at y = 200 and a height of 24 give y = 176.
        shape->setFrame(QRectF(top.x(), top.y() - size.height(), size.width(), size.height()));
        shape->isEditing = false;
        shape->isInverted = false;
        shape->setSelected(shape->isSelected());
        // The width is fixed once the typing is over. textViewEditing means the editor was closed
        // just for a zoom or resize and will open again, so the text may then still grow.
        if (!shape->fixedWidth && !textViewEditing)
            shape->fixedWidth = true;
        moveWatermarksToTop();
        shapeDidChange(shape);
        installStartEditing(shape);
    } else if (shape && !shape->parentItem() && !shape->string.trimmed().isEmpty()) {
        // The editor's top-left corner is the text's top-left corner on the canvas.
        const QPointF top = toMainLayer(QPointF(editor->pos()));
        const QSizeF size = shape->ShapeLayer::frame().size();
        shape->setParentItem(m_mainLayer);
        shape->setFrame(QRectF(top.x(), top.y() - size.height(), size.width(), size.height()));
        // Marks that this text has its undo entry, so that editing it again takes the branch above
        // and registers no second one.
        shape->inUndoStack = true;
        shape->isEditing = false;
        shape->isInverted = false;
        if (!shape->fixedWidth && !textViewEditing)
            shape->fixedWidth = true;
        shapeDidChange(shape);
        installStartEditing(shape);
        QPointer<AnnotationShape> guard(shape);
        registerUndo([this, guard] {
            if (!guard)
                return;
            if (m_selected == guard)
                select(nullptr);
            takeOffCanvas(guard);
            registerUndo([this, guard] {
                if (guard)
                    addShape(guard);
            });
        });
    }
    editor->hide();
    editor->deleteLater();
    if (keyMonitor)
        keyMonitor(true);
}

// Adds an emoji at the canvas origin, which is the middle of the background, with an undo step
// that takes it off and a redo that puts the same one back.
void AnnotationView::addEmoji(const QString &emoji)
{
    auto *shape = new shapes::EmojiAnnotation(emoji, QPointF(0, 0));
    shape->setParentItem(m_mainLayer);
    shapeDidChange(shape);
    QPointer<AnnotationShape> guard(shape);
    registerUndo([this, guard] {
        if (!guard)
            return;
        if (m_selected == guard)
            select(nullptr);
        takeOffCanvas(guard);
        registerUndo([this, guard] {
            if (guard)
                addShape(guard);
        });
    });
}

void AnnotationView::placeDeleteBlurButton(AnnotationShape *shape)
{
    if (!shape)
        return;
    // 10 points below the box, or above it when that would leave the view.
    const QRectF f = shape->frame();
    // The frame's top() is the lower edge on screen, because the canvas is y-up.
    const QPointF bottomLeft = fromMainLayer(QPointF(f.left(), f.top()));
    const QPointF topLeft = fromMainLayer(QPointF(f.left(), f.bottom()));
    QPoint at(int(bottomLeft.x()), int(bottomLeft.y() + 10));
    // The button is 30 high. In a view of 700, a box ending at 670 would put it from 680 to 710,
    // so it goes above the box instead, 10 points clear of its upper edge.
    if (at.y() + 30 > viewport()->height())
        at.setY(int(topLeft.y() - 10 - 30));
    m_deleteBlurButton->move(at);
}

// Removes the selected shape for good, without an undo step. deleteLater keeps the object alive
// while shapeDidChange still looks at its type.
void AnnotationView::deleteBlurHandler()
{
    AnnotationShape *shape = m_selected;
    if (!shape)
        return;
    select(nullptr);
    shape->removeFromSuperlayer();
    shapeDidChange(shape);
    shape->deleteLater();
    if (handleCursor)
        viewport()->setCursor(cursor(m_deleteBlurButton->geometry().topLeft()));
}

// Picks the cursor for a view point. The text editor and the delete button come first since they
// lie over the scene, then the shape under the pointer, then the current tool.
QCursor AnnotationView::cursor(const QPoint &viewPoint) const
{
    if (!handleCursor)
        return Qt::ArrowCursor;
    const bool overText = m_textView && m_textView->geometry().contains(viewPoint);
    if (overText)
        return Qt::IBeamCursor;
    if (m_deleteBlurButton->isVisible() && m_deleteBlurButton->geometry().contains(viewPoint))
        return Qt::PointingHandCursor;
    const QPointF p = toMainLayer(viewPoint);
    if (AnnotationShape *hit = m_shapeCanvas->shapeAt(p)) {
        if (m_annotateType == AnnotationType::crop && !qobject_cast<shapes::CropAnnotation *>(hit))
            return Qt::ArrowCursor;
        if (annotationInRecording && !blurMode)
            return drawingCursor.value_or(QCursor(Qt::ArrowCursor));
        // While a handle is held its cursor stays, even if the pointer slips off the handle during
        // the drag.
        if (hit->resizeAnchor) {
            for (const shapes::AnchorSet &set : hit->anchorSets()) {
                if (set.anchor == *hit->resizeAnchor && set.cursor)
                    return *set.cursor;
            }
        }
        if (hit->isSelected()) {
            const std::optional<shapes::AnchorSet> set = hit->anchorSet(hit->mapFromParent(p));
            if (set && set->cursor)
                return *set->cursor;
            return Qt::OpenHandCursor;
        }
        return Qt::PointingHandCursor;
    }
    switch (m_annotateType) {
    case AnnotationType::text:
        return m_textView ? Qt::ArrowCursor : Qt::IBeamCursor;
    case AnnotationType::crop:
        return Qt::ArrowCursor;
    case AnnotationType::blurRecord:
        return Qt::CrossCursor;
    default:
        return drawingCursor.value_or(QCursor(Qt::CrossCursor));
    }
}

void AnnotationView::updateCursor()
{
    QPointer<AnnotationView> self(this);
    // Waits for the event loop, so the cursor is set after the current tool change has run
    // through.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->handleCursor)
            return;
        self->viewport()->setCursor(self->drawingCursor.value_or(QCursor(Qt::ArrowCursor)));
    });
}

void AnnotationView::paintEvent(QPaintEvent *event)
{
    // A drag repaints strips along the selection's edges and the shapes' outlines; painted part
    // by part, a shape crossing one strip is not rasterized over the whole picture.
    qv::shapes::paintInParts(viewport(), event,
                             [this](QPaintEvent *e) { QGraphicsView::paintEvent(e); });
}

void AnnotationView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    pressAt(toMainLayer(event->position()), 1, event->modifiers());
    event->accept();
}

void AnnotationView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QGraphicsView::mouseDoubleClickEvent(event);
        return;
    }
    // A double click arrives as one press with a click count of 2, which pressAt passes to the
    // shape under it.
    pressAt(toMainLayer(event->position()), 2, event->modifiers());
    event->accept();
}

void AnnotationView::mouseMoveEvent(QMouseEvent *event)
{
    // With the button held the gesture gets the move; otherwise only the cursor follows the
    // pointer.
    if (m_pressed && (event->buttons() & Qt::LeftButton)) {
        dragTo(toMainLayer(event->position()));
    } else if (handleCursor) {
        viewport()->setCursor(cursor(event->position().toPoint()));
    }
    event->accept();
}

void AnnotationView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        releaseAt();
    event->accept();
}

void AnnotationView::leaveEvent(QEvent *event)
{
    if (handleCursor)
        viewport()->setCursor(Qt::ArrowCursor);
    QGraphicsView::leaveEvent(event);
}

void AnnotationView::resizeEvent(QResizeEvent *event)
{
    // The picture moves (and with a fitted zoom, scales) with the new size: an open text editor
    // is closed over its text and opened again where the text now is.
    // (A zoom that already closed it reopens it itself.)
    const bool typing = m_textView != nullptr;
    if (typing)
        suspendTextEditing();
    QGraphicsView::resizeEvent(event);
    frameDidChange();
    if (typing)
        resumeTextEditing();
}

void AnnotationView::keyPressEvent(QKeyEvent *event)
{
    // Escape ends the typing and gives the focus back to the view, so that the following keys
    // arrive here again.
    if (event->key() == Qt::Key_Escape && m_textView) {
        endTextEditing();
        select(nullptr);
        setFocus(Qt::OtherFocusReason);
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

// Runs after the view changed size. A fixed percentage stays as it is; only a fitted zoom is
// worked out again.
void AnnotationView::frameDidChange()
{
    layoutFocusOverlay();
    if (zoom == -1) {
        // The fit follows the new size.
        fitToVisibleArea(true);
    }
    updateSceneRect();
}

} // namespace qv::editor
