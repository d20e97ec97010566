/*
 * Hosts the annotation canvas in a widget and mediates between it and the editor window. Setters
 * for tool, color and zoom keep a copy here and write the canvas too, so both sides must change
 * together. Loading a picture first normalises its pixels, then shrinks a working copy if needed,
 * and hands that to the canvas after the old crop state is gone. Rendering and layout previews are
 * put off to the event loop with zero-length timers, which hold the controller through a QPointer.
 */
#include "annotation/editor/annotationviewcontroller.h"

#include "annotation/editor/undomanager.h"
#include "annotation/shapes/cropannotation.h"
#include "annotation/shapes/focusoverlay.h"
#include "annotation/shapes/imageshapes.h"
#include "ui/imagecatalogue.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace qv::editor {

namespace {

// The checker pattern behind the picture in crop mode.
QBrush checkerBrush()
{
    // Two lighter 8x8 squares on the diagonal of a dark 16x16 tile; repeated by the brush, they
    // form the checker pattern.
    QImage tile(16, 16, QImage::Format_RGB32);
    tile.fill(QColor(60, 60, 60));
    QPainter p(&tile);
    p.fillRect(0, 0, 8, 8, QColor(90, 90, 90));
    p.fillRect(8, 8, 8, 8, QColor(90, 90, 90));
    p.end();
    return QBrush(tile);
}

// A picture without an alpha channel whose fourth bytes hold something else than 0xff (an X
// server hands back whatever the drawing program left there) is shown as opaque on the screen,
// but copied into the transparent export as it stands. The bytes are set, so that the export is
// what the canvas shows.
QImage withOpaqueFourthBytes(const QImage &image)
{
    if (image.format() != QImage::Format_RGB32)
        return image;
    // Shares its pixels with the input until the first scanLine() call detaches it, so a picture
    // that is already opaque costs no copy.
    QImage out = image;
    for (int y = 0; y < out.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const int w = out.width();
        int x = 0;
        // Finds the first pixel that needs a write. With fourth bytes ff, ff, 00, ff in a row of
        // four, x stops at 2 and only pixels 2 and 3 are set below.
        while (x < w && qAlpha(in[x]) == 255)
            ++x;
        if (x == w)
            continue;
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (; x < w; ++x)
            line[x] |= 0xff000000u;
    }
    return out;
}

} // namespace

AnnotationViewController::AnnotationViewController(QWidget *parent)
    : QWidget(parent)
    , m_annotationView(new AnnotationView(this))
    , m_spinner(new QWidget(this))
    , m_cropMessage(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_annotationView);
    // The window's keys (undo, redo, copy, paste) reach the canvas through the host's focus.
    setFocusProxy(m_annotationView);

    // The spinner: an indeterminate bar on a dark rounded container over the canvas.
    m_spinner->setObjectName(QStringLiteral("spinnerContainer"));
    m_spinner->setStyleSheet(QStringLiteral(
        "#spinnerContainer { background: rgba(0, 0, 0, 120); border-radius: 8px; }"));
    auto *spinLayout = new QVBoxLayout(m_spinner);
    auto *bar = new QProgressBar(m_spinner);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    spinLayout->addWidget(bar);
    // The spinner is in no layout: its size is fixed here and resizeEvent() centres it.
    m_spinner->resize(120, 40);
    m_spinner->hide();

    // The crop message stays transparent until something shows it.
    m_cropMessage->setStyleSheet(QStringLiteral(
        "background: rgb(47, 118, 255); border-radius: 3px; color: white; padding: 4px;"));
    m_cropMessage->setWindowOpacity(0);
    m_cropMessage->hide();

    // The canvas gets the same starting values as the members here, since their initialisers do
    // not reach it.
    m_annotationView->setAnnotateType(AnnotationType::arrow);
    m_annotationView->setColor(m_color);
    updateScrollBackground();
}

// The child widgets go with their Qt parent, so nothing is deleted by hand.
AnnotationViewController::~AnnotationViewController() = default;

void AnnotationViewController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

void AnnotationViewController::setIsDownloading(bool downloading)
{
    // One flag serves both rendering and downloading and is not counted: the last call decides.
    m_isDownloading = downloading;
    m_spinner->setVisible(downloading);
    if (downloading)
        m_spinner->raise();
}

void AnnotationViewController::setAnnotationType(AnnotationType type)
{
    m_annotationType = type;
    m_annotationView->setAnnotateType(type);
    // Set before the background is refreshed, which reads this flag.
    m_hasCheckerBackground = type == AnnotationType::crop;
    updateScrollBackground();
}

void AnnotationViewController::setColor(const QColor &color)
{
    m_color = color;
    m_annotationView->setColor(color);
    m_annotationView->colorDidChange();
}

void AnnotationViewController::setZoom(int zoom)
{
    m_zoom = zoom;
    // Written before applyZoom(), which takes no percentage of its own.
    m_annotationView->zoom = zoom;
    m_annotationView->applyZoom();
    m_annotationView->scheduleLayoutRefresh();
}

void AnnotationViewController::updateScrollBackground()
{
    if (m_hasCheckerBackground)
        m_annotationView->setBackgroundBrush(checkerBrush());
    else
        m_annotationView->setBackgroundBrush(QColor(30, 30, 30));
}

void AnnotationViewController::setCropDone(std::function<void(AnnotationType)> callback)
{
    // As with the setters below, the new callback replaces the previous one and lives in the
    // canvas only.
    m_annotationView->cropDone = std::move(callback);
}

void AnnotationViewController::setWatermarkRemoved(std::function<void()> callback)
{
    m_annotationView->watermarkRemoved = std::move(callback);
}

void AnnotationViewController::setKeyMonitor(std::function<void(bool)> callback)
{
    m_annotationView->keyMonitor = std::move(callback);
}

void AnnotationViewController::setDidScaled(std::function<void(int)> callback)
{
    m_annotationView->didScaled = std::move(callback);
}

void AnnotationViewController::setDidChangeCropSize(std::function<void(QSizeF, bool)> callback)
{
    m_annotationView->didChangeCropSize = std::move(callback);
}

void AnnotationViewController::applyCrop()
{
    m_annotationView->performCropWithUndo();
}

void AnnotationViewController::renderAnnotatedImage(
    std::function<void(std::optional<QImage>)> completion)
{
    // Shown now and rendered from a timer, so that control returns to the event loop before the
    // rendering starts.
    setIsDownloading(true);
    QPointer<AnnotationViewController> self(this);
    QTimer::singleShot(0, this, [self, completion = std::move(completion)] {
        if (!self) {
            if (completion)
                completion(std::nullopt);
            return;
        }
        std::optional<QImage> image = self->m_annotationView->renderOutputImage();
        // Cleared before the completion runs, so that a completion which sets the busy state again
        // is not overruled.
        self->setIsDownloading(false);
        if (completion)
            completion(std::move(image));
    });
}

void AnnotationViewController::loadImage(const QImage &given, qreal availableWidth,
                                         qreal availableHeight)
{
    const QImage image = withOpaqueFourthBytes(given);
    AnnotationView *view = m_annotationView;
    view->originalImage = image;
    view->resetAutoBalance();
    view->unCroppedImage = image;
    const QSizeF size = image.deviceIndependentSize();
    // Sizes are in points, not pixels. A 3000x2000 pixel picture at ratio 2 is 1500x1000 points;
    // in 750x600 points the factor is min(0.6, 0.5) = 0.5. An empty picture gets 1, which avoids
    // dividing by zero.
    const qreal factor = size.isEmpty()
        ? 1
        : std::min(availableHeight / size.height(), availableWidth / size.width());
    view->imageScale = 0;
    QImage working = image;
    view->documentToOriginalScale = 1;
    // Pictures are only shrunk; one that fits is used at its own size. In the example above the
    // copy is 1500x1000 pixels, or 750x500 points, and documentToOriginalScale becomes 2.
    if (factor < 1) {
        const qreal dpr = image.devicePixelRatio();
        const QSize px = (size * factor * dpr).toSize();
        // A very thin picture can round to nothing: 4x4000 at factor 0.1 gives 0x400. The
        // full-size picture is then kept, with a scale of 1.
        QImage copy = px.isEmpty()
            ? QImage()
            : image.scaled(px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!copy.isNull()) {
            copy.setDevicePixelRatio(dpr);
            // Taken from the copy's real width, which was rounded to whole pixels, rather than
            // from 1 / factor. It needs the ratio set just above.
            view->documentToOriginalScale = size.width() / copy.deviceIndependentSize().width();
            working = copy;
        }
    }
    // This crop state belongs to the previous picture and is dropped before the canvas receives
    // the new one.
    view->hasCommittedCrop = false;
    view->lastAppliedCropShapeDelta = QPointF();
    view->cropRect = QRectF();
    view->committedCroppedWorkingImage.reset();
    view->setImage(working);
    if (view->backgroundPadding > 0) {
        view->zoom = -1;
        view->applyZoom();
    }
}

void AnnotationViewController::scheduleLayoutPreview(std::shared_ptr<PresetSource> preset)
{
    // Replaced even when a preview is already scheduled: requests for A, B and C in one turn lead
    // to a single preview, of C.
    m_pendingLayoutPreviewPreset = std::move(preset);
    if (m_isLayoutPreviewScheduled)
        return;
    m_isLayoutPreviewScheduled = true;
    QPointer<AnnotationViewController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->applyPendingLayoutPreview();
    });
}

void AnnotationViewController::applyPendingLayoutPreview()
{
    // Cleared before the preview, so that a request made while it runs schedules another turn
    // instead of being swallowed.
    m_isLayoutPreviewScheduled = false;
    // The local pointer keeps the preset alive during the preview, even if a new request fills the
    // member meanwhile.
    std::shared_ptr<PresetSource> preset = std::move(m_pendingLayoutPreviewPreset);
    m_pendingLayoutPreviewPreset.reset();
    if (!preset)
        return;
    m_annotationView->previewLayout(*preset);
    preset->setHasChanges(true);
}

} // namespace qv::editor
