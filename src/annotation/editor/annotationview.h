#pragma once

// The annotation editor's canvas: a graphics view over a scene whose `mainLayer` holds the
// styled composition (background, shadow, inset band with the image, focus overlay, crop
// dimming) and one layer per annotation shape. `mainLayer` is y-up with its origin at the centre
// of the composition, in image points; zooming scales the view, never the layers, so what is
// shown at any zoom is what is exported at the image's own pixel density.

#include "annotation/editor/compositionlayers.h"
#include "annotation/editor/stylingsource.h"
#include "annotation/shapes/annotationshape.h"
#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/lineshapes.h"
#include "annotation/shapes/textannotation.h"
#include "annotation/shapes/textannotationview.h"
#include "annotation/shapes/watermarks.h"

#include <QCursor>
#include <QGraphicsView>
#include <QImage>
#include <QPointer>
#include <QSizeF>

class QKeyEvent;
class QTimer;

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

class QPushButton;

namespace qv::shapes {
class AnnotationFocusOverlay;
class CanvasLayer;
class CropAnnotation;
class ShapeCanvas;
} // namespace qv::shapes

namespace qv::editor {

class UndoManager;

// The tool; its raw value is also the layer name of the shapes it makes.
enum class AnnotationType {
    none,
    pencil,
    line,
    arrow,
    square,
    watermark,
    filledSquare,
    circle,
    text,
    pixelate,
    blur,
    blurRecord,
    emoji,
    magnify,
    highlight,
    focusCircle,
    focusRectangle,
    numbered,
    crop
};

QString rawValue(AnnotationType type);
// None for a text that names no tool ("highlighter" names `highlight`).
std::optional<AnnotationType> annotationTypeFromRaw(const QString &raw);
// The tool that makes a shape (by its layer name); none for other layers.
std::optional<AnnotationType> annotationTypeOf(const shapes::AnnotationShape *shape);

class AnnotationView : public QGraphicsView
{
    Q_OBJECT

public:
    explicit AnnotationView(QWidget *parent = nullptr);
    ~AnnotationView() override;

    // --- Callbacks the host installs -------------------------------------------------------
    std::function<void()> watermarkRemoved;
    // Crop mode ended; the argument is the tool to return to.
    std::function<void(AnnotationType)> cropDone;
    std::function<void(bool)> keyMonitor;
    // The zoom in percent after a zoom or fit.
    std::function<void(int)> didScaled;
    // The crop rectangle's size and whether it is the whole picture.
    std::function<void(QSizeF, bool)> didChangeCropSize;
    // {"undo": bool, "redo": bool}
    std::function<void(const QVariantMap &)> undoState;

    // --- Styling (read by the composition) --------------------------------------------------
    double backgroundPadding = 0;
    double backgroundInset = 0;
    double cornerRadiusImage = 0;
    double shadowImage = 0;
    AlignmentPosition imagePosition = AlignmentPosition::center;
    AlignmentPosition prevImagePosition = AlignmentPosition::center;
    double prevImagePadding = 0;
    double prevImageInset = 0;
    bool autoBalance = false;
    bool prevAutoBalance = false;
    QSizeF backgroundRatioSize{0, 0};
    QSizeF prevBackgroundRatioSize{0, 0};
    qint32 currPresetID = -1;
    qint32 prevPresetID = -1;
    std::optional<QImage> backgroundImage;
    std::optional<QColor> backgroundColor;
    std::optional<QColor> backgroundInsetColor;
    QString waterMarkText = QStringLiteral("Captured With Quorvella");

    // --- Watermark --------------------------------------------------------------------------
    std::optional<WatermarkSettings> watermarkSelf;
    WatermarkSettings::Mode watermarkMode = WatermarkSettings::Mode::logo;
    bool showWatermark = false;
    QString waterMarkImage;
    bool waterMarkImageDefault = false;
    // Distance of the watermark from the picture's edges (5 % of its larger side).
    qreal logoPadding = 0;
    shapes::TextWatermarkAnnotation *textWaterMark() const { return m_textWaterMark; }
    shapes::LogoWatermarkAnnotation *logoWaterMark() const { return m_logoWaterMark; }
    QColor logoColor() const { return m_logoColor; }
    double logoOpacity() const { return m_logoOpacity; }
    double logoShadow() const { return m_logoShadow; }
    void setLogoColor(const QColor &color);
    void setLogoOpacity(double opacity);
    void setLogoShadow(double shadow);
    // New settings from the window; the watermark is rebuilt when what it shows changed.
    void applyWatermark(const std::optional<WatermarkSettings> &settings);
    void rebuildWatermark(const std::optional<WatermarkSettings> &settings);
    // Places a fresh watermark near the picture's corner (a moved one keeps its place).
    void layoutWatermark();

    // --- Crop state --------------------------------------------------------------------------
    // Last committed crop rectangle, `mainLayer` coordinates.
    QRectF cropRect;
    QPointF lastAppliedCropShapeDelta;
    // A crop has been committed since the image was loaded (its shape offset may be zero).
    bool hasCommittedCrop = false;
    QRectF committedCropRectInImageSpace;
    std::optional<QImage> committedCroppedWorkingImage;
    bool isCropping = false;

    // --- Images and scales ---------------------------------------------------------------
    // Pixels per point of the working image; 0 asks for recomputation at the next install.
    qreal imageScale = 1;
    // Full-size width / working image width.
    qreal documentToOriginalScale = 1;
    std::optional<QImage> originalImage;
    std::optional<QImage> unCroppedImage;
    std::optional<QImage> autoBalanceImage;
    // Margin around the background when sizing and fitting.
    qreal padding = 20;
    qreal scaleUnit() const { return m_scaleUnit; }

    // --- Tool settings --------------------------------------------------------------------
    qreal textSize = 24;
    QColor textOutline = Qt::black;
    shapes::TextStyle prevTextStyle = shapes::TextStyle::standard;
    shapes::TextStyle textStyle = shapes::TextStyle::standard;
    bool animateZoom = false;
    // Requested zoom in percent; -1 asks for fitting.
    int zoom = 100;
    bool textViewEditing = false;
    bool isMoveAllowed = true;
    int autoHideSecs = 3;
    bool shouldAutoHide = false;
    shapes::ArrowShapes arrowShape = shapes::ArrowShapes::standard;
    std::optional<QCursor> drawingCursor;
    bool handleCursor = true;

    // --- Recording use -----------------------------------------------------------------------
    bool annotationInRecording = false;
    bool recordingStarted = false;
    bool blurMode = false;
    bool allowsClicks = true;
    // Frames of the recording blur boxes in the view's coordinates, in stacking order.
    std::vector<QRectF> blurRecordingRects;
    // Set by the recording window: told the boxes as a region list in screen coordinates each
    // time they change (an empty list: nothing to blur).
    std::function<void(const std::vector<QRect> &)> blurMaskChanged;
    // Told whether there is no recording blur box.
    std::function<void(bool)> hideBlurMessage;
    std::vector<QRect> recordingBlurRegions() const;
    // Hands the region list to the recording window (nothing without one).
    void updateBlurMask();
    void removeRecordingBlurBoxes();
    // The boxes' outline and halo hide while a recording runs (`recordingStarted`).
    void updateBlurShapesForRecording();

    // --- Layers ---------------------------------------------------------------------------
    shapes::CanvasLayer *mainLayer() const { return m_mainLayer; }
    shapes::ImageLayer *imgLayer() const { return m_imgLayer; }
    BackgroundLayer *backgroundLayer() const { return m_backgroundLayer; }
    shapes::ShapeLayer *insetLayer() const { return m_insetLayer; }
    shapes::ShapeLayer *shadowLayer() const { return m_shadowLayer; }
    shapes::AnnotationFocusOverlay *focusLayer() const { return m_focusLayer; }
    CropFillLayer *fillLayer() const { return m_fillLayer; }
    shapes::CanvasImages *canvasImages() const { return m_images; }
    shapes::ShapeCanvas *shapeCanvas() const { return m_shapeCanvas; }
    UndoManager *undoManager() const { return m_undo; }
    QPushButton *deleteBlurButton() const { return m_deleteBlurButton; }

    // The first crop shape in `mainLayer`.
    shapes::CropAnnotation *cropAnnotation() const;
    // Every annotation shape in `mainLayer`, back to front.
    std::vector<shapes::AnnotationShape *> shapes() const;
    shapes::AnnotationShape *selectedLayer() const { return m_selected; }
    shapes::AnnotationShape *newShape() const { return m_pendingShape.get(); }

    // The composition's size times the zoom plus the padding; empty without a background.
    QSizeF intrinsicContentSize() const;
    qreal contentScale() const { return m_contentScale; }
    void setContentScale(qreal scale);

    // --- Tool ------------------------------------------------------------------------------
    AnnotationType annotateType() const { return m_annotateType; }
    AnnotationType oldAnnotateType() const { return m_oldAnnotateType; }
    // Runs toolDidChange() with the incoming tool, then stores it.
    void setAnnotateType(AnnotationType type);

    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    // Applies the colour to the selected shape (the host calls it after setColor()).
    void colorDidChange();
    qreal lineWidth() const { return m_lineWidth; }
    // Stores the width; a selected shape takes it as one undo step.
    void setLineWidth(qreal width);
    // Gives an arrow another head style as one undo step.
    void changeArrowShape(shapes::ArrowAnnotation *arrow, shapes::ArrowShapes shape);

    // --- Text settings ----------------------------------------------------------------------
    // Run after the window stores `textSize` / `textStyle`: the edited or selected text takes the
    // new size or style (a selected text as one undo step).
    void textSizeDidChange();
    void textStyleDidChange();
    // Stores the outline colour; the edited or selected text takes it.
    void setTextOutline(const QColor &color);

    // The three attributes that carry a text's look.
    enum class TextAttribute { font, foregroundColor, strokeColor };
    using TextAttributeValue = std::variant<shapes::TextFont, QColor>;
    // Sets one attribute on the open text editor, else on `shape`.
    void applyTextAttribute(TextAttribute key, const TextAttributeValue &value,
                            shapes::TextAnnotation *shape);
    // As applyTextAttribute(), and a change of a committed text is one undo step.
    void setTextAttribute(TextAttribute key, const TextAttributeValue &value,
                          shapes::TextAnnotation *shape);
    // Gives the edited text (else the selected one) the look of style `to` in `color` (else the
    // colour it has under style `from`) at `size`; `target` is where the colour is read from.
    void restyleText(shapes::TextAnnotation *target, shapes::TextStyle from, shapes::TextStyle to,
                     const std::optional<QColor> &color, qreal size);
    // The box behind the boxed styles: corner radius and fill of `shape` (else the edited text,
    // else the selected one).
    void updateTextBox(shapes::TextStyle style, shapes::TextAnnotation *shape, const QColor &color,
                       qreal size);

    // Keys the canvas acts on itself; true when it took the key. The arrow keys move the
    // selected shape by 5 points (30 with Shift); presses less than a second apart are one
    // undo step.
    // Delete removes the selected shape (one undo step puts it back); a watermark is turned off
    // instead. In the recording window only Delete acts.
    bool handleKeyDown(QKeyEvent *event);
    void closeKeyUndoGroup();
    // Ends text editing and any open undo group, then undoes or redoes one step.
    void performUndo(bool undo);
    // Drops the typed text, the crop state, every shape (the recording blur boxes only when
    // asked), the picture and the undo history.
    void clearCanvas(bool includingRecordingBlur);

public Q_SLOTS:
    // The edit commands (reached by name from the focused canvas).
    void undo();
    void redo();
    // Puts the selected shape on the clipboard.
    void copy();
    // Adds the shape on the clipboard, 20 points right of and below where it was copied, as one
    // undo step; the clipboard then holds the new shape, so the next paste lands further on.
    void paste();

public:
    // --- Image ------------------------------------------------------------------------------
    const std::optional<QImage> &image() const { return m_image; }
    // Installs a working image (device pixel ratio = pixels per point) and composes it.
    void setImage(const std::optional<QImage> &image);
    // Installs a full-resolution image at zoom 100, reduced by documentToOriginalScale.
    void setDocumentImage(const QImage &image);
    // Drops the cut found for the picture (a new picture or a crop); finds it again while
    // auto-balance is on.
    void resetAutoBalance();
    // On: finds (or takes the kept) cut and installs it. Off: the whole picture comes back.
    void updateAutoBalance(bool recompute);
    // The cut auto-balance keeps, in the picture's points from its top-left corner: every side
    // keeps the narrowest of the four uniform borders; the whole picture when there is none.
    static QRectF balancedContentRect(const QImage &image);
    // The cut last found, in points of the whole picture from its top-left corner.
    std::optional<QRectF> croppingRect;

    // --- Composition --------------------------------------------------------------------------
    void applyPreset(const PresetSource &preset);
    // Moves the existing layers to the preset's layout; no layer is rebuilt, no shape moves.
    void previewLayout(const PresetSource &preset);
    void layoutEditingEnded();
    void composeLayers(const std::optional<QImage> &backgroundImage,
                       const std::optional<QColor> &backgroundColor,
                       const std::optional<QColor> &insetColor, bool autoBalance,
                       AlignmentPosition position, double padding, double inset,
                       double cornerRadius, double shadow, QSizeF ratio);
    void reapplyStyling(bool wasCropping);
    void fitToVisibleArea(bool reportZoom);
    void layoutFocusOverlay();
    void updateFocusCutouts();
    void shapeDidChange(shapes::AnnotationShape *shape);
    // Records the layout reference; moves shapes along with a layout change unless recordOnly.
    void followLayout(qint32 presetID, bool autoBalance, AlignmentPosition position,
                      bool recordOnly, double padding, double inset, QSizeF ratio);
    void recordLayoutReference();

    // Background size and band frame of the composition for an image layer of `imageSize`.
    struct CompositionGeometry
    {
        QRectF background; // mainLayer coordinates, centred on (0, 0)
        QRectF band; // inset band, mainLayer coordinates
    };
    static CompositionGeometry compositionGeometry(const QSizeF &imageSize, double padding,
                                                   double inset, QSizeF ratio,
                                                   AlignmentPosition position);
    // Shadow radius, opacity and y offset for a strength of 0-50.
    struct ShadowLook
    {
        qreal radius;
        qreal opacity;
        qreal offsetY;
    };
    static ShadowLook shadowLook(double strength);

    // --- Zoom and crop ----------------------------------------------------------------------
    void applyZoom();
    void scheduleLayoutRefresh();
    void updateCropMask(const QRectF &cropRectInMainLayer);
    void performCropWithUndo();
    void cancelCrop();
    // Commits the crop of `image` to `rect` (mainLayer coordinates); answers the displacement
    // given to the shapes ((0, 0) when nothing was done).
    QPointF commitCrop(const QImage &image, const QPointF &delta, bool useRectOrigin,
                       const QRectF &rect);
    void cropFullResolution(const QRectF &rectInImagePoints);
    void shiftShapes(const QPointF &delta);
    void removeCropOverlay();
    // Escape in crop mode: the crop overlay goes and the picture is shown as before.
    void leaveCropMode();

    // --- Output -------------------------------------------------------------------------------
    // The finished composition at full pixel resolution (device pixel ratio = pixels per point).
    std::optional<QImage> renderOutputImage();
    // Pixels per point across and, when they differ, down.
    std::optional<QImage> renderComposition(bool downscale, qreal scale,
                                            std::optional<qreal> verticalScale = std::nullopt);

    // --- Pointer --------------------------------------------------------------------------------
    void select(shapes::AnnotationShape *shape);
    void addShape(shapes::AnnotationShape *shape);
    void move(shapes::AnnotationShape *shape, bool shapeOnly, const QPointF &delta);
    void resize(shapes::AnnotationShape *shape, const QPointF &from, const QPointF &to);
    void addEmoji(const QString &emoji);
    // The cursor for a point in viewport coordinates.
    QCursor cursor(const QPoint &viewPoint) const;
    void updateCursor();
    // The mouse in mainLayer coordinates (what the events call; also for tests).
    void pressAt(const QPointF &mainPoint, int clickCount = 1, Qt::KeyboardModifiers mods = {});
    void dragTo(const QPointF &mainPoint);
    void releaseAt();
    // Opens the in-place text editor at a viewport point with the current text settings, or,
    // with `existing`, over the selected text `text` (its width may grow when `keepFlexible` and
    // the text is a single line).
    void beginTextEditing(const QPointF &viewPoint, bool existing = false,
                          shapes::TextAnnotation *text = nullptr, bool keepFlexible = false);
    // Puts a typed text on the canvas (one undo step) and closes the editor; an empty text
    // leaves nothing.
    void endTextEditing();
    shapes::TextAnnotationView *textView() const { return m_textView; }
    void deleteBlurHandler();

    // Removes every redaction box and covers each finding (a rectangle in image points, origin at
    // the image's bottom-left corner) with an opaque box in the current colour, as one undo step.
    // A finding that covers nothing of the picture (off it, or without area) gets no box. Returns
    // the number of boxes placed.
    int replaceRedactionBoxes(const std::vector<std::pair<QRectF, int>> &findings);

    // Converts between viewport and mainLayer coordinates.
    QPointF toMainLayer(const QPointF &viewPoint) const;
    QPointF fromMainLayer(const QPointF &mainPoint) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    // Escape while a text is typed ends the typing, keeping the text (the typing field leaves
    // the key unused, so it comes here).
    void keyPressEvent(QKeyEvent *event) override;

private:
    void toolDidChange(AnnotationType incoming);
    void imageDidChange();
    void makeShadowLayer();
    void updateShadow(const std::array<qreal, 4> &radii, double shadow, const QRectF &frame);
    void updateSceneRect();
    QRectF coveredRect(double inset) const;
    void applyScale(qreal newScale);
    void zoomDidFinish();
    void frameDidChange();
    void registerUndo(std::function<void()> inverse);
    void registerMoveUndo(shapes::AnnotationShape *shape, QPointF delta);
    void registerAddUndo(shapes::AnnotationShape *shape);
    // What a restyle changes on a committed text, for its undo step.
    struct TextLook
    {
        shapes::TextAttributes attributes;
        shapes::TextStyle style = shapes::TextStyle::standard;
        QColor background;
        qreal radius = 0;
        QRectF frame;
    };
    static TextLook lookOf(const shapes::TextAnnotation *text);
    void setLook(shapes::TextAnnotation *text, const TextLook &look);
    void registerTextLookUndo(shapes::TextAnnotation *text, const TextLook &before);
    shapes::TextAnnotation *editedText() const;
    shapes::TextAnnotation *selectedText() const;
    void restyleText(shapes::TextAnnotation *target, shapes::TextStyle from, shapes::TextStyle to,
                     const std::optional<QColor> &color, qreal size,
                     std::optional<TextLook> before);
    void observeTextChanges();
    shapes::TextWatermarkAnnotation *makeTextWatermark(const QString &text, bool atBottom,
                                                       const QPointF &anchor);
    shapes::LogoWatermarkAnnotation *makeLogoWatermark(bool atBottom, const QPointF &anchor);
    void createLogoWatermarkShape();
    void styleTextWatermark(const std::optional<WatermarkSettings> &settings);
    void applyWatermarkLook(const std::optional<WatermarkSettings> &settings);
    void scheduleWatermarkRebuild();
    void refreshRecordingBlur(shapes::AnnotationShape *changed);
    // Around a zoom: the typed text is committed and selected, then its editor opens again at
    // the text's new place.
    void suspendTextEditing();
    void resumeTextEditing();
    void applyAutoBalance(int generation);
    // Installs a balanced (or the whole) picture; the shapes stay on what they mark.
    void setWorkingImage(const QImage &image, bool balanced, const QRectF &content);
    // Lets a committed text open the editor on itself again (its double click).
    void installStartEditing(shapes::TextAnnotation *text);
    bool deleteSelectedShape();
    void reportUndoState();
    QRectF focusFrame() const;
    void insertBelowFocus(shapes::AnnotationShape *shape, const QString &name);
    void moveWatermarksToTop();
    int placeRedactionBoxes(const std::vector<std::pair<QRectF, int>> &findings);
    void placeDeleteBlurButton(shapes::AnnotationShape *shape);
    void restack(shapes::AnnotationShape *shape);
    std::unique_ptr<shapes::AnnotationShape>
    makeShapeForTool(const QPointF &pt, Qt::KeyboardModifiers mods, bool &joinsAtOnce);

    QGraphicsScene *m_scene;
    shapes::CanvasLayer *m_mainLayer;
    QPointer<shapes::ImageLayer> m_imgLayer;
    QPointer<BackgroundLayer> m_backgroundLayer;
    QPointer<shapes::ShapeLayer> m_insetLayer;
    QPointer<shapes::ShapeLayer> m_shadowLayer;
    shapes::AnnotationFocusOverlay *m_focusLayer;
    CropFillLayer *m_fillLayer;
    shapes::CanvasImages *m_images;
    shapes::ShapeCanvas *m_shapeCanvas;
    UndoManager *m_undo;
    QPushButton *m_deleteBlurButton;

    std::optional<QImage> m_image;
    qreal m_scaleUnit = 1;
    qreal m_contentScale = 1;
    AnnotationType m_annotateType = AnnotationType::pencil;
    AnnotationType m_oldAnnotateType = AnnotationType::pencil;
    QColor m_color{253, 52, 110};
    qreal m_lineWidth = 5;

    // Pointer state.
    QPointF m_previous;
    std::optional<QPointF> m_start;
    std::unique_ptr<shapes::AnnotationShape> m_pendingShape;
    // Shapes taken off the canvas (deleted or undone) wait here for a redo or an undo that puts
    // them back; whatever is still off the canvas when the view goes is deleted with it.
    QList<QPointer<shapes::AnnotationShape>> m_offCanvas;
    void takeOffCanvas(shapes::AnnotationShape *shape);
    QPointer<shapes::AnnotationShape> m_selected;
    QPointer<shapes::TextAnnotationView> m_textView;
    QPointer<shapes::TextWatermarkAnnotation> m_textWaterMark;
    QPointer<shapes::LogoWatermarkAnnotation> m_logoWaterMark;
    QColor m_logoColor = Qt::transparent;
    double m_logoOpacity = 0;
    double m_logoShadow = 0;
    QTimer *m_watermarkTimer = nullptr;
    QTimer *m_watermarkStyleTimer = nullptr;
    int m_autoBalanceGeneration = 0;
    // The balanced picture is installed; the whole picture it was cut from.
    bool m_balanced = false;
    std::optional<QImage> m_balanceSource;
    bool m_isUndoGroup = false;
    QTimer *m_keyUndoTimer = nullptr;
    bool m_pressed = false;

    // The layout the shapes were last placed for (mainLayer coordinates of the image's origin).
    QPointF m_refImageOrigin;
    bool m_hasLayoutReference = false;
    // While above zero, compositions record the layout without moving shapes (a new picture,
    // or a crop that places the shapes itself).
    int m_followSuppressed = 0;
};

} // namespace qv::editor
