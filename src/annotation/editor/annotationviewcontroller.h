#pragma once

// The editor window's content: the canvas (an AnnotationView, itself the scrolling view), the
// spinner shown while the output image is rendered and the crop message. It keeps the toolbar's
// current selections and passes each change on to the canvas, carries the callbacks the window
// installs, loads images, coalesces styling previews and renders the output image.

#include "annotation/editor/annotationview.h"
#include "annotation/editor/stylingsource.h"
#include "annotation/shapes/linethicknesspicker.h"
#include "annotation/shapes/textoptions.h"

#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;

namespace qv::editor {

class AnnotationViewController : public QWidget
{
    Q_OBJECT

public:
    explicit AnnotationViewController(QWidget *parent = nullptr);
    ~AnnotationViewController() override;

    AnnotationView *annotationView() const { return m_annotationView; }
    // The spinner's container, shown while rendering or downloading.
    QWidget *spinner() const { return m_spinner; }
    QWidget *cropMessage() const { return m_cropMessage; }

    // Busy: rendering the output image, or the window downloading the image to edit.
    bool isDownloading() const { return m_isDownloading; }
    void setIsDownloading(bool downloading);

    // --- Toolbar selections -----------------------------------------------------------------
    AnnotationType annotationType() const { return m_annotationType; }
    void setAnnotationType(AnnotationType type);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    // Percent; -1 fits.
    int zoom() const { return m_zoom; }
    void setZoom(int zoom);
    bool animateZoom = false;
    // Stored only: the window writes the matching canvas field alongside.
    shapes::AnnotateLineOptView::Thickness thickness = shapes::AnnotateLineOptView::Thickness::five;
    shapes::ArrowShapes arrowShape = shapes::ArrowShapes::standard;
    shapes::TextSizeRange textSize = shapes::TextSizeRange::medium;
    shapes::TextStyle textStyle = shapes::TextStyle::standard;
    QColor textOutline = Qt::black;
    bool hasCheckerBackground() const { return m_hasCheckerBackground; }
    void updateScrollBackground();

    // --- Callbacks passed on to the canvas ----------------------------------------------------
    void setCropDone(std::function<void(AnnotationType)> callback);
    void setWatermarkRemoved(std::function<void()> callback);
    void setKeyMonitor(std::function<void(bool)> callback);
    void setDidScaled(std::function<void(int)> callback);
    void setDidChangeCropSize(std::function<void(QSizeF, bool)> callback);

    // --- Operations -----------------------------------------------------------------------------
    // Commits the crop shape's rectangle with an undo step.
    void applyCrop();
    // On a later turn: the output image at full pixel resolution (none when nothing could be
    // rendered); the spinner shows until the completion has run.
    void renderAnnotatedImage(std::function<void(std::optional<QImage>)> completion);
    // Loads an image (device pixel ratio = pixels per point) fitted to the available points.
    void loadImage(const QImage &image, qreal availableWidth, qreal availableHeight);
    // One layout preview per event-loop turn, with the last preset asked for.
    void scheduleLayoutPreview(std::shared_ptr<PresetSource> preset);
    bool isLayoutPreviewScheduled() const { return m_isLayoutPreviewScheduled; }

    // Sensitive-text findings of the last detection: box and kind (filled by the redaction).
    std::vector<std::pair<QRectF, int>> redactionDisplayResults;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyPendingLayoutPreview();

    AnnotationView *m_annotationView;
    QWidget *m_spinner;
    QWidget *m_cropMessage;
    bool m_isDownloading = false;
    AnnotationType m_annotationType = AnnotationType::arrow;
    QColor m_color{253, 52, 110};
    int m_zoom = 100;
    bool m_hasCheckerBackground = false;
    std::shared_ptr<PresetSource> m_pendingLayoutPreviewPreset;
    bool m_isLayoutPreviewScheduled = false;
};

} // namespace qv::editor
