/*
 * Connects the editor window's surface interface to the real canvas: calls go to the view
 * controller or straight to its annotation view, and the canvas's reports come back through the
 * interface's callbacks. The constructor wires those reports first and then applies the stored
 * tool choices, mostly through the same setters the window uses later. Several choices are held by
 * both the controller and the view, so the setters keep the two in step. Zoom is converted in both
 * directions, because the canvas may show a reduced copy of the picture.
 */
#include "annotation/editor/editorsurfacehost.h"

#include "annotation/editor/annotationviewcontroller.h"
#include "annotation/editor/undomanager.h"
#include "annotation/shapes/shapeproperties.h"
#include "platform/foundation/userdefaults.h"

#include <QKeyEvent>

#include <algorithm>
#include <cmath>

using qv::editor::AnnotationType;
using qv::editor::AnnotationView;
using qv::editor::AnnotationViewController;

CanvasHostSurface::CanvasHostSurface()
    : m_host(new AnnotationViewController)
{
    // The zoom the window shows and asks for is the picture's own: the canvas may hold a reduced
    // working copy of a large picture, which it shows at its own scale.
    m_host->setDidScaled([this](int) {
        // The percentage the canvas reports is ignored, as it refers to the working copy;
        // shownZoom() works out the picture's own. Each callback is tested when it fires, so the
        // window may set it after construction or not at all.
        if (scaleChanged)
            scaleChanged(shownZoom());
    });
    m_host->setDidChangeCropSize([this](QSizeF size, bool revertHidden) {
        if (cropSizeChanged)
            cropSizeChanged(revertHidden, size.width(), size.height());
    });
    m_host->setCropDone([this](AnnotationType) {
        if (cropCompleted)
            cropCompleted();
    });
    // Off while a text is typed on the canvas, on again when it is done.
    m_host->setKeyMonitor([this](bool on) {
        if (keyMonitorChanged)
            keyMonitorChanged(on);
    });
    // The tools start from the stored choices.
    auto &defaults = qv::UserDefaults::standard();
    const QVariant colour = defaults.object(QStringLiteral("annotationcolor"));
    // A missing or unreadable colour leaves the canvas with the one it already has.
    if (colour.typeId() == QMetaType::QByteArray)
        if (auto c = qv::shapes::unarchivedColor(colour.toByteArray()))
            m_host->setColor(*c);
    const qint64 width = defaults.integerForKey(QStringLiteral("annotationthickness"));
    // The check stands here because setThickness() passes the width on to the view even when it
    // matches no known thickness.
    if (qv::shapes::AnnotateLineOptView::thickness(int(width)))
        setThickness(int(width));
    setArrowShape(int(qv::shapes::arrowShapeFromRaw(
        defaults.object(QStringLiteral("annotationArrowShape")).toString())));
    const auto size = qv::shapes::textSizeRange(
        int(defaults.integerForKey(QStringLiteral("annotationtextsize"))));
    // A stored size outside the known ranges falls back to 20, just as an unknown style falls back
    // to outlined below.
    setTextProperty({{QStringLiteral("size"), size ? int(*size) : 20}});
    const auto style = qv::shapes::textStyleFromRaw(
        defaults.object(QStringLiteral("annotationtextstyle")).toString());
    setTextProperty({{QStringLiteral("style"),
                      qv::shapes::rawValue(style.value_or(qv::shapes::TextStyle::outlined))}});
    // The text outline contrasts with the colour: black on white, white on anything else.
    const QColor outline = m_host->annotationView()->color() == QColor(Qt::white)
        ? QColor(Qt::black)
        : QColor(Qt::white);
    // This comes after the stored colour is applied, because the outline is chosen from the colour
    // the view now holds.
    setTextProperty({{QStringLiteral("outline"), outline}});
}

// Once the host has a parent, Qt deletes it with that parent, and deleting it here too would free
// it twice. The host's parent is read here, so the host must still exist when this runs.
CanvasHostSurface::~CanvasHostSurface()
{
    // The window's layout owns the host once it is shown; a host never placed goes here.
    if (!m_host->parent())
        delete m_host;
}

QWidget *CanvasHostSurface::view()
{
    return m_host;
}

bool CanvasHostSurface::hasImage() const
{
    return m_host->annotationView()->image().has_value();
}

bool CanvasHostSurface::hasSelectedShape() const
{
    return m_host->annotationView()->selectedLayer() != nullptr;
}

bool CanvasHostSurface::hasChanges() const
{
    return m_host->annotationView()->undoManager()->canUndo();
}

void CanvasHostSurface::loadImage(const QImage &image, const QSizeF &fitting, double scale)
{
    QImage scaled = image;
    // A scale of 2 makes a 2880 by 1800 pixel image 1440 by 900 points. With 0, for unknown, the
    // image keeps the ratio it came with. The change is made on a copy, so the caller's image
    // stays as it was.
    if (scale > 0)
        scaled.setDevicePixelRatio(scale);
    m_host->loadImage(scaled, fitting.width(), fitting.height());
    m_host->annotationView()->imageScale = scale;
}

void CanvasHostSurface::clearCanvas()
{
    m_host->annotationView()->clearCanvas(true);
}

double CanvasHostSurface::padding() const
{
    return m_host->annotationView()->padding;
}

QSizeF CanvasHostSurface::backgroundSize() const
{
    return m_host->annotationView()->intrinsicContentSize();
}

void CanvasHostSurface::setContentScale(double scale)
{
    m_host->annotationView()->setContentScale(scale);
}

void CanvasHostSurface::renderAnnotatedImage(std::function<void(const QImage &)> completion)
{
    // The interface promises a null image where the canvas has none, so an empty optional is
    // turned into one. The completion is called without a test and must not be empty.
    m_host->renderAnnotatedImage(
        [completion](std::optional<QImage> image) { completion(image.value_or(QImage())); });
}

QImage CanvasHostSurface::annotatedImageNow()
{
    // Asks the view directly and returns in the same call, without waiting for the main loop.
    return m_host->annotationView()->renderOutputImage().value_or(QImage());
}

void CanvasHostSurface::setDownloading(bool downloading)
{
    m_host->setIsDownloading(downloading);
}

void CanvasHostSurface::setTool(const QString &tool)
{
    // A name that matches no tool is ignored, and the current tool stays.
    if (const auto type = qv::editor::annotationTypeFromRaw(tool))
        m_host->setAnnotationType(*type);
}

void CanvasHostSurface::setColor(const QColor &color)
{
    m_host->setColor(color);
}

void CanvasHostSurface::setThickness(int width)
{
    // The controller holds one of the known thicknesses and changes only on a match, while the
    // view takes the plain width in either case.
    if (const auto thickness = qv::shapes::AnnotateLineOptView::thickness(width))
        m_host->thickness = *thickness;
    m_host->annotationView()->setLineWidth(width);
}

void CanvasHostSurface::setArrowShape(int shape)
{
    m_host->arrowShape = qv::shapes::ArrowShapes(shape);
    AnnotationView *view = m_host->annotationView();
    // The shape is stored in both places for arrows drawn later, and a selected arrow changes at
    // once. The cast gives null when nothing or another kind of shape is selected, and then no
    // existing arrow changes.
    view->arrowShape = m_host->arrowShape;
    if (auto *arrow = qobject_cast<qv::shapes::ArrowAnnotation *>(view->selectedLayer()))
        view->changeArrowShape(arrow, m_host->arrowShape);
}

void CanvasHostSurface::setTextProperty(const QVariantMap &property)
{
    AnnotationView *view = m_host->annotationView();
    // Each key is handled on its own, so a map may carry just one of them and the other settings
    // stay as they are. The constructor relies on this when it sends size, style and outline one
    // at a time.
    if (property.contains(QStringLiteral("size"))) {
        const int size = property.value(QStringLiteral("size")).toInt();
        // The controller keeps the range the size falls into, the view the exact number. A size
        // outside the ranges changes neither.
        if (const auto range = qv::shapes::textSizeRange(size)) {
            m_host->textSize = *range;
            view->textSize = size;
            view->textSizeDidChange();
        }
    }
    if (property.contains(QStringLiteral("style"))) {
        if (const auto style
            = qv::shapes::textStyleFromRaw(property.value(QStringLiteral("style")).toString())) {
            m_host->textStyle = *style;
            view->textStyle = *style;
            view->textStyleDidChange();
        }
    }
    const QVariant outline = property.value(QStringLiteral("outline"));
    // Only a real QColor is accepted. A missing key gives an invalid variant and a colour name
    // gives a string, and both leave the outline alone.
    if (outline.typeId() == QMetaType::QColor) {
        m_host->textOutline = outline.value<QColor>();
        view->setTextOutline(m_host->textOutline);
    }
}

void CanvasHostSurface::setEmoji(const QString &emoji)
{
    m_host->annotationView()->addEmoji(emoji);
}

void CanvasHostSurface::applyCrop(bool apply)
{
    // Declining the crop takes the same path as revertCrop().
    if (apply)
        m_host->applyCrop();
    else
        m_host->annotationView()->cancelCrop();
}

void CanvasHostSurface::revertCrop()
{
    m_host->annotationView()->cancelCrop();
}

void CanvasHostSurface::undoRedo(bool undo)
{
    m_host->annotationView()->performUndo(undo);
}

void CanvasHostSurface::setZoom(int percent)
{
    // The factor says how much larger the original is than the working copy. At 2, a request for
    // 50 per cent of the picture becomes 100 per cent of the copy. The floor of 1 keeps a smaller
    // or unset factor from shrinking the request.
    const double reduced = std::max(1.0, m_host->annotationView()->documentToOriginalScale);
    // Zero and negative values, such as -1 for fitting the window, are commands rather than sizes
    // and pass through unscaled.
    m_host->setZoom(percent > 0 ? int(std::lround(percent * reduced)) : percent);
}

int CanvasHostSurface::shownZoom() const
{
    const AnnotationView *view = m_host->annotationView();
    // The inverse of setZoom(): a canvas scale of 1 with factor 2 is shown as 50. Both must use
    // the same floor of 1, which here also prevents a division by zero. Rounding still agrees: 33
    // at factor 2.5 is set as 83, and 83 / 2.5 = 33.2 is shown as 33.
    return int(std::lround(view->scaleUnit() / std::max(1.0, view->documentToOriginalScale) * 100));
}

bool CanvasHostSurface::handleKeyDown(QKeyEvent *event)
{
    return m_host->annotationView()->handleKeyDown(event);
}

std::vector<std::pair<QRectF, int>> &CanvasHostSurface::redactionDisplayResults()
{
    // The list is the controller's own, in place of the one in the base class, so changes through
    // the reference reach the canvas's side directly. The reference is valid only as long as the
    // host exists.
    return m_host->redactionDisplayResults;
}

int CanvasHostSurface::replaceRedactionBoxes(const std::vector<std::pair<QRectF, int>> &findings)
{
    // The boxes follow the findings passed in; the list returned by redactionDisplayResults() is
    // neither read nor changed here.
    return m_host->annotationView()->replaceRedactionBoxes(findings);
}
