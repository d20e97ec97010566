/*
 * Turns kind names and copy records into shapes that the caller owns, with null standing for any
 * record that cannot be rebuilt. Kinds that need more than a name, such as text, picture boxes and
 * strokes, are built first from their own fields. The rest go through the name table and then take
 * their width, colour and geometry from the record. A record is shifted in canvas space before it
 * is rebuilt, not the finished shape after.
 */
#include "annotation/shapes/shapefactory.h"

#include "annotation/shapes/boxshapes.h"
#include "annotation/shapes/cropannotation.h"
#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/lineshapes.h"
#include "annotation/shapes/stampshapes.h"
#include "annotation/shapes/textannotation.h"

namespace qv::shapes {

// Names match exactly, case included. Text, pencil, emoji, numbered, blur and pixelate are missing
// here because shapeFromProperties handles them before it asks this table.
std::unique_ptr<AnnotationShape> makeShape(const QString &name)
{
    if (name == QLatin1String("line"))
        return std::make_unique<LineAnnotation>();
    if (name == QLatin1String("arrow"))
        return std::make_unique<ArrowAnnotation>();
    if (name == QLatin1String("highlighter"))
        return std::make_unique<HighlightAnnotation>();
    if (name == QLatin1String("square"))
        return std::make_unique<SquareAnnotation>();
    if (name == QLatin1String("circle"))
        return std::make_unique<CircleAnnotation>();
    if (name == QLatin1String("focusRectangle"))
        return std::make_unique<FocusSquareAnnotation>();
    if (name == QLatin1String("focusCircle"))
        return std::make_unique<FocusCircleAnnotation>();
    if (name == QLatin1String("filledSquare"))
        return std::make_unique<FilledSquareAnnotation>();
    if (name == QLatin1String("crop"))
        return std::make_unique<CropAnnotation>(true, false, QRectF());
    return nullptr;
}

namespace {

std::unique_ptr<AnnotationShape> textFromProperties(const AnnotationShapeProperties &p)
{
    // The style is the one text field without a fallback; if it is not recognised the whole record
    // is refused.
    const std::optional<TextStyle> style = textStyleFromRaw(p.textStyle.value_or(QString()));
    if (!style)
        return nullptr;
    const qreal size = p.textsize.value_or(24);
    std::optional<TextFont> font;
    if (p.textFontName)
        font = TextFont::make(*p.textFontName, size);
    // The style's own font steps in both when the record names no font and when the named one
    // cannot be made.
    if (!font)
        font = TextFont::forStyle(*style, size);
    TextAttributes a;
    a.font = font;
    a.foregroundColor = p.color;
    a.strokeColor = p.outlineColor.value_or(QColor(Qt::white));
    a.paragraphStyle = paragraphStyle(font->lineHeight());
    a.kern = 0;
    auto text = std::make_unique<TextAnnotation>(a);
    text->textStyle = *style;
    text->string = p.text.value_or(QString());
    text->isEditing = false;
    text->isInverted = false;
    text->fixedWidth = true;
    text->setColor(p.color);
    text->setFrame(p.frame);
    // The text rectangle is relative to the shape's frame, so its fallback starts at the inset for
    // this font size and not at the frame's position.
    const QRectF r = p.textRect.value_or(
        QRectF(QPointF(containerInsetFor(size).width(), containerInsetFor(size).height()),
               p.frame.size()));
    text->textRect = r;
    // The inset is read back from the rectangle so that the two agree whichever source the
    // rectangle came from.
    text->containerInset = QSizeF(r.left(), r.top());
    text->updateCornerRadius(size);
    return text;
}

std::unique_ptr<AnnotationShape> boxFromProperties(const AnnotationShapeProperties &p,
                                                   CanvasImages *images)
{
    if (!images || images->source().isNull())
        return nullptr;
    std::unique_ptr<ProcessedImageBox> box;
    if (p.name == QLatin1String("blur")) {
        const QImage image = images->blurredImage();
        if (image.isNull())
            return nullptr;
        box = std::make_unique<BlurAnnotation>(image, images->scale());
    } else {
        // Every name but blur lands here, so the caller must let only the two box kinds through.
        const QImage image = images->pixelateImage();
        if (image.isNull())
            return nullptr;
        box = std::make_unique<PixelateAnnotation>(image, images->scale());
    }
    if (p.lineWidth)
        box->setLineWidth(*p.lineWidth);
    box->setColor(p.color);
    box->setCircular(p.circularBlur);
    box->setFrame(p.frame);
    // The constructor knew no position, so the picture is set again with the frame's corner once
    // the frame is known.
    box->setImage(box->image(), box->scale(), p.frame.topLeft());
    return box;
}

} // namespace

std::unique_ptr<AnnotationShape> shapeFromProperties(const AnnotationShapeProperties &p,
                                                     CanvasImages *images)
{
    if (p.name == QLatin1String("text"))
        return textFromProperties(p);
    if (p.name == QLatin1String("blur") || p.name == QLatin1String("pixelate"))
        return boxFromProperties(p, images);
    if (p.name == QLatin1String("pencil")) {
        auto pencil = std::make_unique<PencilAnnotation>(p.points.value_or(std::vector<QPointF>{}));
        if (p.lineWidth)
            pencil->setLineWidth(*p.lineWidth);
        pencil->setColor(p.color);
        pencil->setFrame(p.frame);
        if (pencil->path())
            pencil->setPath(pencil->path()); // stroked again at the record's width
        return pencil;
    }
    if (p.name == QLatin1String("emoji")) {
        auto emoji = std::make_unique<EmojiAnnotation>(p.text.value_or(QString()), QPointF());
        emoji->setColor(p.color);
        emoji->setFrame(p.frame);
        return emoji;
    }
    if (p.name == QLatin1String("numbered")) {
        // The label starts as 1 whatever the record holds; nothing here reads a number from it.
        auto badge = std::make_unique<NumberAnnotation>(QStringLiteral("1"), p.frame.center());
        if (p.lineWidth)
            badge->setLineWidth(*p.lineWidth);
        badge->setColor(p.color);
        badge->setFrame(p.frame);
        return badge;
    }
    std::unique_ptr<AnnotationShape> shape = makeShape(p.name);
    if (!shape)
        return nullptr;
    // The cast also catches kinds derived from a line, arrows among them. They all need both ends,
    // and a record lacking either is refused.
    if (auto *line = qobject_cast<LineAnnotation *>(shape.get())) {
        if (!p.start || !p.end)
            return nullptr;
        if (auto *arrow = qobject_cast<ArrowAnnotation *>(line)) {
            arrow->arrowShape = arrowShapeFromRaw(p.arrowShape.value_or(QString()));
            arrow->center = p.center.value_or(QPointF());
        }
        if (p.lineWidth)
            shape->setLineWidth(*p.lineWidth);
        shape->setColor(p.color);
        line->start = *p.start;
        line->end = *p.end;
        // The frame comes from the ends, not from the record's frame. Ends (10, 50) and (40, 20)
        // give a corner at (10, 20) and a size of 30 by 30.
        shape->setFrame(QRectF(
            QPointF(std::min(p.start->x(), p.end->x()), std::min(p.start->y(), p.end->y())),
            QPointF(std::max(p.start->x(), p.end->x()), std::max(p.start->y(), p.end->y()))));
        return shape;
    }
    if (p.lineWidth)
        shape->setLineWidth(*p.lineWidth);
    shape->setColor(p.color);
    shape->setFrame(p.frame);
    return shape;
}

// Works on its own copy, so the caller's record keeps its place. Absent points stay absent, and
// the text rectangle is left alone because it is relative to the frame.
AnnotationShapeProperties translated(AnnotationShapeProperties p, const QPointF &delta)
{
    p.frame.translate(delta);
    if (p.start)
        *p.start += delta;
    if (p.end)
        *p.end += delta;
    if (p.center)
        *p.center += delta;
    return p;
}

} // namespace qv::shapes
