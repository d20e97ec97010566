/*
 * Runs a canvas of shapes and the view that displays it. The view turns mouse events into canvas
 * points and hands them to `ShapeCanvas`, where `press` picks and selects the front shape, `drag`
 * moves or resizes it in steps, and `release` ends the gesture. During a drag the other shapes are
 * painted from caches where these fit, and `settle` removes the caches again. Copy and paste pass
 * a shape's properties through the pasteboard. Painting splits a scattered damage region into
 * several passes, so that the space between distant areas is not worked on.
 */
#include "annotation/shapes/shapecanvas.h"

#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/lineshapes.h"
#include "annotation/shapes/shapefactory.h"
#include "annotation/shapes/shapelayer.h"
#include "annotation/shapes/stampshapes.h"
#include "annotation/shapes/textannotation.h"
#include "platform/pasteboard/pasteboard.h"

#include <QGraphicsPixmapItem>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>

#include <vector>

namespace qv::shapes {

ShapeCanvas::ShapeCanvas(CanvasLayer *canvas, QObject *parent)
    : QObject(parent)
    , m_canvas(canvas)
{ }

CanvasImages *ShapeCanvas::images() const
{
    return m_images;
}

void ShapeCanvas::setImages(CanvasImages *images)
{
    m_images = images;
}

void ShapeCanvas::addShape(AnnotationShape *shape)
{
    // Makes the canvas item the owner of the shape; among children of equal z value the newest
    // lies in front.
    shape->setParentItem(m_canvas);
}

std::optional<int> ShapeCanvas::nextBadgeNumber() const
{
    std::vector<int> numbers;
    for (AnnotationShape *shape : shapes()) {
        if (auto *badge = qobject_cast<NumberAnnotation *>(shape))
            numbers.push_back(badge->number());
    }
    // May hold nothing, which callers have to handle; `paste` gives up in that case.
    return NumberAnnotation::nextNumber(numbers);
}

std::vector<AnnotationShape *> ShapeCanvas::shapes() const
{
    std::vector<AnnotationShape *> out;
    // Without a canvas item the list is empty, so the loops in the other methods simply do
    // nothing.
    if (!m_canvas)
        return out;
    for (QGraphicsItem *child : m_canvas->childItems()) {
        // Graphics items are not `QObject`s in general, hence `dynamic_cast`; children that are
        // not shapes are passed over.
        if (auto *shape = dynamic_cast<AnnotationShape *>(child))
            out.push_back(shape);
    }
    return out;
}

void ShapeCanvas::select(AnnotationShape *shape)
{
    for (AnnotationShape *other : shapes()) {
        if (other != shape && other->isSelected())
            other->setSelected(false);
    }
    if (shape)
        shape->setSelected(true);
    // A shape may decline to be selected, so its state is read back rather than assumed.
    m_selected = shape && shape->isSelected() ? shape : nullptr;
}

AnnotationShape *ShapeCanvas::shapeAt(const QPointF &canvasPoint) const
{
    if (!m_canvas)
        return nullptr;
    // Children in paint order, frontmost last.
    QList<QGraphicsItem *> children = m_canvas->childItems();
    // Walks from front to back, so where shapes overlap the topmost one wins. Each shape tests the
    // point in its own coordinates, and hidden shapes cannot be hit.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto *shape = dynamic_cast<AnnotationShape *>(*it);
        if (shape && shape->isVisible() && shape->containsPoint(shape->mapFromParent(canvasPoint)))
            return shape;
    }
    return nullptr;
}

namespace {

// The device pixels an item's cache would hold in the views of its scene: its bounds where they
// fall in each view.
qint64 cachedPixels(const QGraphicsItem *item)
{
    qint64 pixels = 0;
    const QGraphicsScene *scene = item->scene();
    if (!scene)
        return 0;
    for (const QGraphicsView *view : scene->views()) {
        const QWidget *port = view->viewport();
        const QRect r = item->deviceTransform(view->viewportTransform())
                            .mapRect(item->boundingRect())
                            .toAlignedRect()
                            .adjusted(-1, -1, 1, 1)
                            .intersected(port->rect());
        const qreal ratio = port->devicePixelRatioF();
        // Bounds that land on 100 × 50 view pixels grow to 102 × 52 with the margin and count
        // 21,216 device pixels at a ratio of 2. An item outside the viewport counts 0.
        pixels += qint64(qreal(r.width()) * r.height() * ratio * ratio);
    }
    return pixels;
}

void collectPainted(QGraphicsItem *item, std::vector<QGraphicsObject *> &out)
{
    // Children of a hidden item are hidden with it, so the whole branch can be skipped.
    if (!item->isVisible())
        return;
    // Items that already have a cache mode are left out; `settle` resets every held item to no
    // cache and would otherwise wipe a mode that was not set here.
    if (!(item->flags() & QGraphicsItem::ItemHasNoContents)
        && item->cacheMode() == QGraphicsItem::NoCache) {
        // Only objects qualify, because `m_held` follows them through `QPointer`s.
        if (QGraphicsObject *object = item->toGraphicsObject())
            out.push_back(object);
    }
    // A cache holds an item's own painting but not that of its children, so each child is
    // collected separately.
    for (QGraphicsItem *child : item->childItems())
        collectPainted(child, out);
}

} // namespace

void ShapeCanvas::holdStill(AnnotationShape *moving)
{
    // `drag` calls this at every step; for the same shape the caches are already in place.
    if (moving && moving == m_moving)
        return;
    settle();
    if (!m_canvas || !moving)
        return;
    m_moving = moving;
    std::vector<QGraphicsObject *> painted;
    for (AnnotationShape *shape : shapes()) {
        // The moving shape is not cached, since it may repaint at every step while the others stay
        // the same.
        if (shape != moving)
            collectPainted(shape, painted);
    }
    // The caches share the application's pixmap cache; taking at most half of it leaves room
    // for everything else, and a cache that would not fit would be drawn afresh at every step.
    qint64 budget = qint64(QPixmapCache::cacheLimit()) * 1024 / 2;
    // The cache limit is in kilobytes: 10,240 gives a budget of 5 MiB. Each pixel takes 4 bytes.
    // An item too large for what is left is skipped, but smaller ones after it may still fit.
    for (QGraphicsObject *item : painted) {
        const qint64 bytes = cachedPixels(item) * 4;
        if (bytes == 0 || bytes > budget)
            continue;
        budget -= bytes;
        item->setCacheMode(QGraphicsItem::DeviceCoordinateCache);
        m_held.emplace_back(item);
    }
}

void ShapeCanvas::settle()
{
    // A cached item is composited from its own transparent picture, which may round a pixel
    // differently from drawing it in place: repaint each as drawn directly.
    for (const QPointer<QGraphicsObject> &item : m_held) {
        // An item may have been deleted since the drag began; its pointer is null by then.
        if (!item)
            continue;
        item->setCacheMode(QGraphicsItem::NoCache);
        item->update();
    }
    m_held.clear();
    m_moving = nullptr;
}

std::optional<QCursor> ShapeCanvas::press(const QPointF &canvasPoint, int clickCount,
                                          Qt::KeyboardModifiers modifiers)
{
    // Clears whatever an unfinished gesture left behind, so that an early return below cannot
    // leave a stale shape for `drag` to move.
    settle();
    m_pressed = nullptr;
    m_resizing = false;
    m_fixed.reset();
    m_last = canvasPoint;
    AnnotationShape *shape = shapeAt(canvasPoint);
    if (!shape) {
        select(nullptr);
        return std::nullopt;
    }
    const QPointF local = shape->mapFromParent(canvasPoint);
    for (AnnotationShape *other : shapes()) {
        if (other != shape && other->isSelected())
            other->setSelected(false);
    }
    // The shape itself decides what a press does to its selection, so `m_selected` is taken from
    // its state afterwards.
    shape->mouseDown(ShapeMouseEvent{local, clickCount, modifiers});
    m_selected = shape->isSelected() ? shape : nullptr;
    // `m_pressed` is still null here, so a fixed shape can be selected but later drags pass it by.
    if (!shape->isMovable)
        return std::nullopt;
    m_pressed = shape;
    const std::optional<AnchorSet> set = shape->anchorSet(local);
    if (!set) {
        shape->resizeAnchor.reset();
        return QCursor(Qt::ClosedHandCursor);
    }
    shape->resizeAnchor = set->anchor;
    m_resizing = true;
    // Remembers the corner opposite the grabbed one as it was at the press; it stays still however
    // far the pointer travels, even across it. Lines take their still end from `start` or `end`
    // instead.
    if (!qobject_cast<LineAnnotation *>(shape) && !qobject_cast<PencilAnnotation *>(shape))
        m_fixed = AnnotationShape::point(opposite(set->anchor), shape->frame());
    return set->cursor;
}

void ShapeCanvas::drag(const QPointF &p)
{
    AnnotationShape *shape = m_pressed;
    if (!shape || !shape->isMovable)
        return;
    holdStill(shape);
    if (!m_resizing) {
        // Moves by the distance since the last step, which is why `m_last` starts at the press
        // point and is renewed after each step.
        shape->moveBy(p - m_last);
    } else if (auto *line = qobject_cast<LineAnnotation *>(shape)) {
        switch (shape->resizeAnchor.value_or(Anchor::end)) {
        case Anchor::start:
            // `frame(from, to)` stores the new ends and `setFrame` then rebuilds the path from
            // them, so both are needed.
            shape->setFrame(shape->frame(p, line->end));
            break;
        case Anchor::center:
            // `ArrowAnnotation::frame` sees the centre anchor and takes only the first point as
            // the new middle; the second is passed merely to fill the parameter.
            shape->setFrame(shape->frame(p,
                                         qobject_cast<ArrowAnnotation *>(line)
                                             ? qobject_cast<ArrowAnnotation *>(line)->center
                                             : p));
            break;
        default:
            shape->setFrame(shape->frame(line->start, p));
            break;
        }
    } else if (auto *text = qobject_cast<TextAnnotation *>(shape)) {
        // The text lays itself out; only the moved edge's side of the frame follows.
        const QRectF r = text->frame(m_fixed.value_or(p), p);
        text->setFrame(QRectF(r.topLeft(), text->ShapeLayer::frame().size()));
    } else {
        shape->setFrame(shape->frame(m_fixed.value_or(p), p));
    }
    m_last = p;
    // Emitted after the shape has its new geometry, once per step rather than once per gesture.
    Q_EMIT shapeChanged(shape);
}

void ShapeCanvas::release()
{
    // A leftover centre anchor would make the next `ArrowAnnotation::frame` call move the middle
    // instead of the ends.
    if (m_pressed)
        m_pressed->resizeAnchor.reset();
    m_pressed = nullptr;
    m_resizing = false;
    m_fixed.reset();
    settle();
}

bool ShapeCanvas::copySelection()
{
    if (!m_selected)
        return false;
    qv::pasteboard::writeObjects(m_selected->properties().makeMimeData());
    return true;
}

AnnotationShape *ShapeCanvas::paste()
{
    const std::optional<QByteArray> data
        = qv::pasteboard::data(AnnotationShapeProperties::pasteboardType);
    // Nothing suitable on the pasteboard, an unreadable record or a shape that cannot be made each
    // end the paste with the canvas untouched.
    if (!data)
        return nullptr;
    const std::optional<AnnotationShapeProperties> record
        = AnnotationShapeProperties::decode(*data);
    if (!record)
        return nullptr;
    // The copy is shifted 20 points right and, with y pointing up, 20 down so that it does not
    // cover its source. The smart pointer frees the shape on the early returns below.
    std::unique_ptr<AnnotationShape> shape
        = shapeFromProperties(translated(*record, QPointF(20, -20)), m_images);
    if (!shape)
        return nullptr;
    if (auto *badge = qobject_cast<NumberAnnotation *>(shape.get())) {
        // A pasted badge counts on from the canvas's badges, like a new one.
        const std::optional<int> number = nextBadgeNumber();
        if (!number)
            return nullptr;
        badge->textlayer()->string = QString::number(*number);
    }
    // Ownership passes to the canvas item in the next step, so the smart pointer has to let go
    // first.
    AnnotationShape *added = shape.release();
    addShape(added);
    select(added);
    // Puts the shifted shape back on the pasteboard, so repeated pastes form a staircase: a shape
    // at (100, 100) is followed by copies at (120, 80) and (140, 60).
    qv::pasteboard::writeObjects(added->properties().makeMimeData());
    return added;
}

namespace {

// Groups a region's rectangles into parts: two parts join while the rectangle around both
// is not much larger than the two rectangles around each, so strips far apart stay apart.
std::vector<QRegion> partsOf(const QRegion &region)
{
    struct Part
    {
        QRegion region;
        QRect bounds;
    };
    std::vector<Part> parts;
    for (const QRect &r : region)
        parts.push_back({QRegion(r), r});
    const auto area = [](const QRect &r) { return qint64(r.width()) * r.height(); };
    // Rows and columns a pass costs beyond its pixels: joining near neighbours is cheaper than a
    // pass of their own.
    constexpr qint64 slack = 64 * 64;
    // Each join changes one part's bounds, so the search starts over; it ends because a join also
    // removes a part.
    for (bool joined = true; joined && parts.size() > 1;) {
        joined = false;
        for (std::size_t i = 0; i < parts.size() && !joined; ++i) {
            for (std::size_t j = i + 1; j < parts.size(); ++j) {
                const QRect both = parts[i].bounds | parts[j].bounds;
                // Two 10 × 10 squares 100 apart in a row span 1,100 pixels, below 200 + 4,096, and
                // join. Two 1000 × 10 strips 500 apart vertically span 510,000 against 24,096 and
                // stay separate.
                if (area(both) <= area(parts[i].bounds) + area(parts[j].bounds) + slack) {
                    // Only the damaged rectangles are gathered, not the space between them. The
                    // parts therefore do not overlap and together make up the original region.
                    parts[i].region += parts[j].region;
                    parts[i].bounds = both;
                    parts.erase(parts.begin() + std::ptrdiff_t(j));
                    joined = true;
                    break;
                }
            }
        }
    }
    std::vector<QRegion> out;
    out.reserve(parts.size());
    for (Part &p : parts)
        out.push_back(std::move(p.region));
    return out;
}

} // namespace

// Calls `paint` once per part with the clip narrowed to it, or once with the original event
// whenever splitting is not worthwhile or the clip cannot be reproduced exactly.
void paintInParts(QWidget *viewport, QPaintEvent *event,
                  const std::function<void(QPaintEvent *)> &paint)
{
    const QRegion region = event->region();
    // Past a dozen passes each one's own cost outweighs what it saves.
    constexpr std::size_t maxParts = 12;
    const std::vector<QRegion> parts
        = region.rectCount() < 2 ? std::vector<QRegion>{} : partsOf(region);
    QPaintEngine *engine = nullptr;
    if (parts.size() >= 2 && parts.size() <= maxParts) {
        // The painter serves only to reach the engine and ends with this block, since `paint`
        // opens one of its own on the same widget.
        QPainter probe(viewport);
        engine = probe.paintEngine();
    }
    if (!engine || engine->isActive() || engine->type() != QPaintEngine::Raster) {
        paint(event);
        return;
    }
    // The engine's clip is the event's region placed where the widget sits in the device, in
    // device pixels. Find that place, and go on only where every part's clip comes out exactly
    // as that part of it.
    const QRegion system = engine->systemClip();
    const qreal ratio = viewport->devicePixelRatioF();
    const QTransform scale = QTransform::fromScale(ratio, ratio);
    const QRect deviceBounds = system.boundingRect();
    // With the clip's corner at device pixel (40, 60), a ratio of 2 and the region's corner at (5,
    // 10), the offset is (20, 30) − (5, 10) = (15, 20).
    const QPoint offset = QPoint(qRound(deviceBounds.x() / ratio), qRound(deviceBounds.y() / ratio))
        - region.boundingRect().topLeft();
    const QRegion whole = region.translated(offset);
    bool exact = !system.isEmpty() && scale.map(whole) == system;
    for (std::size_t i = 0; exact && i < parts.size(); ++i) {
        const QRegion part = parts[i].translated(offset);
        // A trial run: the part is set in unscaled units and read back in device pixels. With a
        // fractional ratio, rounding could differ between the parts and the whole, which would
        // show as seams.
        engine->setSystemClip(part);
        exact = engine->systemClip() == scale.map(part);
    }
    // The trial leaves the last tested part as the clip, so the whole one is put back before
    // painting either way.
    engine->setSystemClip(whole);
    if (!exact || engine->systemClip() != system) {
        paint(event);
        return;
    }
    for (const QRegion &part : parts) {
        // Clip and event have to agree: the clip confines what reaches the pixels, and the event
        // tells the painting code which area to redraw.
        engine->setSystemClip(part.translated(offset));
        QPaintEvent partEvent(part);
        paint(&partEvent);
    }
    // The engine may be used for further painting after this, which must not stay confined to the
    // last part.
    engine->setSystemClip(whole);
}

CanvasView::CanvasView(QWidget *parent)
    : QGraphicsView(parent)
    , m_scene(new QGraphicsScene(this))
    , m_picture(new QGraphicsPixmapItem)
    , m_canvasLayer(new CanvasLayer)
    , m_shapes(nullptr)
    , m_images(new CanvasImages(this))
{
    setScene(m_scene);
    // Without an index the scene searches its items in order, but has nothing to update each time
    // a dragged shape moves.
    m_scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    // The picture is added before the canvas layer and so lies beneath it; the scene takes
    // ownership of both.
    m_scene->addItem(m_picture);
    m_scene->addItem(m_canvasLayer);
    m_shapes = new ShapeCanvas(m_canvasLayer, this);
    m_shapes->setImages(m_images);
    // Repaints only the areas that changed, which can yield the scattered regions that
    // `paintInParts` splits.
    setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    setOptimizationFlag(QGraphicsView::DontSavePainterState, false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setMouseTracking(true);
}

void CanvasView::setImage(const QImage &image)
{
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(image.devicePixelRatio());
    m_picture->setPixmap(pixmap);
    // Works in points rather than pixels: a picture of 2000 × 1000 pixels at a ratio of 2 gives a
    // canvas of 1000 × 500. Canvas layer and scene share this size, so shapes and picture line up.
    const QSizeF points = pixmap.deviceIndependentSize();
    m_canvasLayer->setSize(points);
    m_images->setSource(image, image.devicePixelRatio());
    m_scene->setSceneRect(QRectF(QPointF(0, 0), points));
}

void CanvasView::setBlankCanvas(const QSizeF &points)
{
    m_picture->setPixmap(QPixmap());
    m_canvasLayer->setSize(points);
    // A null source drops the previous picture, so that boxes made later do not show it.
    m_images->setSource(QImage(), 1);
    m_scene->setSceneRect(QRectF(QPointF(0, 0), points));
}

QPointF CanvasView::canvasPoint(const QPointF &viewPoint) const
{
    // Maps through the inverted transform in floating point, so the fraction of a high-resolution
    // pointer position is kept, and then from the scene into the canvas layer's space.
    return m_canvasLayer->fromScene(viewportTransform().inverted().map(viewPoint));
}

void CanvasView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const std::optional<QCursor> cursor
        = m_shapes->press(canvasPoint(event->position()), 1, event->modifiers());
    // The cursor changes only if the press took hold of something movable; the release handler
    // undoes it.
    if (cursor)
        viewport()->setCursor(*cursor);
}

void CanvasView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Qt delivers this event in place of the second press, so it starts a full gesture of its own
    // with a click count of 2.
    m_shapes->press(canvasPoint(event->position()), 2, event->modifiers());
}

void CanvasView::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        m_shapes->drag(canvasPoint(event->position()));
}

void CanvasView::paintEvent(QPaintEvent *event)
{
    // Each part goes to the base class's painting directly; calling this override again would
    // split without end.
    paintInParts(viewport(), event, [this](QPaintEvent *e) { QGraphicsView::paintEvent(e); });
}

void CanvasView::mouseReleaseEvent(QMouseEvent *event)
{
    // Letting go of another button must not end a drag that the left button still holds.
    if (event->button() != Qt::LeftButton)
        return;
    m_shapes->release();
    viewport()->unsetCursor();
}

} // namespace qv::shapes
