#pragma once

// The translucent dark layer over a picture with holes cut where the user's focus shapes (or a
// capture's selection) are: everything outside the holes is dimmed and, once a black-and-white
// copy of the picture is given, shown in black and white. It never takes a hit. Its owners hand
// it the hole lists in its own (y-up) space whenever they change.

#include "annotation/shapes/shapelayer.h"

#include <QFont>
#include <QImage>

#include <array>
#include <optional>
#include <vector>

namespace qv::shapes {

class AnnotationFocusOverlay : public ClickThroughLayer
{
    Q_OBJECT

public:
    explicit AnnotationFocusOverlay(QGraphicsItem *parent = nullptr);

    // evenOdd: one even-odd path (holes apart); merged: overlapping holes merged into one cut.
    // evenOdd: one even-odd path (holes apart); merged: overlapping holes merged into one cut.
    enum class MaskKind { none, evenOdd, merged };

    qreal overlayOpacity() const { return m_overlayOpacity; }
    void setOverlayOpacity(qreal opacity);
    bool isMonochrome() const { return m_isMonochrome; }
    void setMonochrome(bool on);
    const QImage &monoImage() const { return m_monoImage; }
    void setMonoImage(const QImage &image) { m_monoImage = image; }
    // Pixels per point of the picture under the overlay (the screen's scale); at least 1.
    qreal contentsScale() const { return m_contentsScale; }
    void setContentsScale(qreal scale);

    std::optional<std::vector<QRectF>> storedRects;
    std::optional<std::vector<QRectF>> storedEllipses;
    // Corner radii of the overlay's outline: top-left (minX, maxY), top-right, bottom-right,
    // bottom-left (y-up).
    std::array<qreal, 4> storedCornerRadii{0, 0, 0, 0};
    bool skipsSelectionUpdate = false;

    void updateFocus(const std::optional<std::vector<QRectF>> &rects,
                     const std::optional<std::vector<QRectF>> &ellipses);
    void updateFrame(const QRectF &frame, const std::array<qreal, 4> &cornerRadii);
    void setFrame(const QRectF &frame) override;
    void rebuildMask();
    void updateDim();
    void layoutMonochrome();

    // A black-and-white copy of a picture; none for no picture.
    static std::optional<QImage> monochromeImage(const QImage &image);

    // What is drawn now.
    MaskKind maskKind() const { return m_maskKind; }
    const QPainterPath &maskPath() const { return m_maskPath; }
    bool hasDimLayer() const { return m_hasDim; }
    QColor dimColor() const { return m_dimColor; }
    bool isMonoLayerShown() const { return m_monoShown; }
    int maskRebuilds() const { return m_maskRebuilds; }

protected:
    void paintContents(QPainter *painter, const QRectF &exposed) override;
    QRectF contentsRect() const override { return bounds(); }

private:
    QPainterPath outline() const;
    bool holesOverlap(const std::vector<QRectF> &rects, const std::vector<QRectF> &ellipses) const;

    qreal m_overlayOpacity = 0.52;
    bool m_isMonochrome = false;
    QImage m_monoImage;
    qreal m_contentsScale = 1;
    MaskKind m_maskKind = MaskKind::none;
    QPainterPath m_maskPath;
    bool m_hasDim = false;
    QColor m_dimColor = Qt::transparent;
    bool m_monoShown = false;
    int m_maskRebuilds = 0;
    qint64 m_monoKey = 0;
    QRectF m_lastHoleArea;
    QRectF m_lastMaskBounds;
    std::vector<QRectF> m_lastRects;
    std::vector<QRectF> m_lastEllipses;
};

// A text layer that draws its text moved by an inset (right and up, y-up) and never takes a hit.
class InsetTextLayer : public ClickThroughLayer
{
    Q_OBJECT

public:
    explicit InsetTextLayer(QGraphicsItem *parent = nullptr);

    QSizeF textInset;
    QString string;
    QFont font;
    QColor foregroundColor = Qt::white;
    Qt::Alignment alignment = Qt::AlignLeft;
    bool wrapped = false;

protected:
    void paintContents(QPainter *painter, const QRectF &exposed) override;
    QRectF contentsRect() const override;
};

} // namespace qv::shapes
