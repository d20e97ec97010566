#pragma once

// Styled text on a canvas: the eight text looks, the text attributes (font, colours, paragraph
// style), the layout shared by the shape and its editing view, and the text shape itself. The
// shape keeps a text rectangle inside its frame, separated from it by an inset that follows the
// font size; dragging a side edge re-flows the text at a new width, dragging the top or bottom
// edge scales the font so the text fills the new height.

#include "annotation/shapes/annotationshape.h"

#include <QFont>
#include <QTimer>

#include <optional>
#include <utility>

class QTextLayout;

namespace qv::shapes {

enum class TextStyle {
    standard,
    rounded,
    outlined,
    inverseOutlined,
    mono,
    box,
    monoBox,
    roundedBox
};

QString rawValue(TextStyle style);
std::optional<TextStyle> textStyleFromRaw(const QString &raw);
std::vector<TextStyle> allTextStyles();
// The name of the style's font.
QString fontName(TextStyle style);
// The style's toolbar image: "text-style-" + raw value + "-toolbar".
QString imageName(TextStyle style);
// The outline colour of the style for a chosen colour (clear: no outline).
QColor outlineColor(TextStyle style, const QColor &color);
bool isBoxStyle(TextStyle style);

// A font by name at a size in canvas points. The name is what a copy record keeps.
struct TextFont
{
    QString name;
    QFont font;

    // None when the name is not one the program knows or its family is missing.
    static std::optional<TextFont> make(const QString &name, qreal size);
    // The style's font, or the system's bold face when that font is missing.
    static TextFont forStyle(TextStyle style, qreal size);
    qreal size() const;
    TextFont withSize(qreal size) const;
    qreal capHeight() const;
    // Cap height × 1.6937: the line height of every text of the program.
    qreal lineHeight() const { return capHeight() * 1.6937; }
    bool operator==(const TextFont &other) const
    {
        return name == other.name && size() == other.size();
    }
};

struct ParagraphStyle
{
    qreal minimumLineHeight = 0;
    qreal maximumLineHeight = 0;
    qreal lineSpacing = 0;
    Qt::Alignment alignment = Qt::AlignLeft;
    bool operator==(const ParagraphStyle &) const = default;
};

// The editing view's paragraph style: a fixed line height, left alignment, line spacing 0.5.
ParagraphStyle paragraphStyle(qreal lineHeight);

struct TextAttributes
{
    std::optional<TextFont> font;
    std::optional<QColor> foregroundColor;
    // The outline; a positive stroke width strokes the glyphs without filling them.
    std::optional<QColor> strokeColor;
    std::optional<QColor> backgroundColor;
    std::optional<ParagraphStyle> paragraphStyle;
    std::optional<qreal> kern;
    std::optional<qreal> strokeWidth;
    bool operator==(const TextAttributes &) const = default;
};

// The attributes a new text in a style starts with: the style's font at `size`, its outline
// colour for `color`, and `color` (its contrasting shade for the inverse outline) as text colour.
TextAttributes textAttributes(TextStyle style, const QColor &color, qreal size);

// The attributes with `font`, and a fixed line height (when they have a paragraph style) of its
// line height.
TextAttributes withFont(TextAttributes a, const TextFont &font);

// The inset between a text's frame and its text for a font size: (⌊s ÷ 10 + 8⌋, ⌊s ÷ 10 + 4⌋).
QSizeF containerInsetFor(qreal fontSize);

// Lines of a text laid out at a width (none or not positive: unbounded), top down: each line
// has its text range and width; lines are one line height apart (the paragraph style's fixed
// height when it has one) plus the style's line spacing.
struct TextLayoutResult
{
    struct Line
    {
        int start = 0;
        int length = 0;
        qreal width = 0;
    };
    std::vector<Line> lines;
    qreal lineHeight = 0;
    qreal lineSpacing = 0;
    // The widest line and the height of all lines.
    QSizeF used;
};
TextLayoutResult layoutText(const QString &text, const TextAttributes &attributes,
                            std::optional<qreal> width);

// The largest size (in canvas points, about half a point under the limit) at which the text in
// the font fits a box, searched from `start`; 7.5 when even 8 points do not fit.
qreal fittingSize(const QString &text, const TextFont &font, qreal start, qreal width,
                  qreal height);

// Draws a text into a y-down rectangle, laid out at its width from its top: filled in the
// foreground colour, or only stroked when the stroke width is positive (a percentage of the
// point size, in the stroke colour), with the selection highlighted.
void drawAttributedText(QPainter *painter, const QString &text, const TextAttributes &attributes,
                        const QRectF &rect,
                        const std::optional<std::pair<int, int>> &selection = std::nullopt);

class TextAnnotation : public AnnotationShape
{
    Q_OBJECT

public:
    explicit TextAnnotation(QGraphicsItem *parent = nullptr);
    // A text whose attributes are stored without re-fitting (the editing view's factory).
    TextAnnotation(const TextAttributes &attributes, QGraphicsItem *parent = nullptr);

    TextStyle textStyle = TextStyle::standard;
    int textPadding = 12;
    QColor watermarkBackgroundColor = Qt::transparent;
    bool shouldDrawTextShadow = true;
    QSizeF containerInset{0, 0};
    float logoShadowOpacity = 0.3F;
    QRectF textRect;
    // The editing view's selection (start, length), drawn highlighted.
    std::optional<std::pair<int, int>> selectedRange;
    bool inUndoStack = false;
    bool isWaterMark = false;
    bool moved = false;
    QString string;
    bool isInverted = true;
    bool updatingFrame = false;
    bool isEditing = true;
    bool fixedWidth = false;
    // Installed by the editor: asks it to open the editing view on this shape again.
    std::function<void(bool)> startEditing;

    const TextAttributes &attributes() const { return m_attributes; }
    // Re-fits for a new font, stores, then re-flows the height at the current width.
    void setAttributes(const TextAttributes &attributes);

    void updateCornerRadius(qreal fontSize);
    TextAttributes attributes(const TextFont &font) const;
    // The frame a drag of one of the four edge anchors to `point` gives (see frame(from, to)).
    QRectF resize(const QPointF &point);
    // Puts the font's line height back into the paragraph style after a resize.
    void reapplyLineHeight();

    std::vector<AnchorSet> anchorSets() const override;
    AnnotationShapeProperties properties() const override;
    void mouseDown(const ShapeMouseEvent &event) override;
    using AnnotationShape::frame;
    // Ignores the start point: the resize to the end point.
    QRectF frame(const QPointF &from, const QPointF &to) override;
    void setFrame(const QRectF &frame) override;

    // Draws the text (box, shadow, outline, glyphs) into a y-down painter whose origin is the
    // top-left corner of the bounds.
    void drawText(QPainter *painter) const;

protected:
    void paintContents(QPainter *painter, const QRectF &exposed) override;
    QRectF contentsRect() const override;

private:
    void applyFontAttributes(const TextAttributes &incoming);
    void updateTextRect();
    void configure();

    TextAttributes m_attributes;
    QTimer m_frameTimer;
};

} // namespace qv::shapes
