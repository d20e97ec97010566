#pragma once

// The layers that annotation shapes, overlays and their decorations are made of. Each layer is
// one QGraphicsItem: Qt gives z-order, transforms, hit testing and rendering. Geometry inside a
// canvas is y-up ("top" is the larger y): a CanvasLayer flips its children once, so every layer
// below it works in y-up points, with its frame given in its parent's space and its own bounds
// starting at (0, 0).

#include <QColor>
#include <QGraphicsObject>
#include <QPainterPath>
#include <QPen>
#include <QRectF>

#include <optional>
#include <vector>

namespace qv::shapes {

// A drawn layer: a frame, an optional path filled and stroked, an optional background, an
// optional drop shadow. Painting uses the layer's own y-up coordinates.
class ShapeLayer : public QGraphicsObject
{
    Q_OBJECT

public:
    explicit ShapeLayer(QGraphicsItem *parent = nullptr);

    // The layer's kind ("line", "crop", ...); empty when it has none.
    QString name() const { return objectName(); }
    void setName(const QString &name) { setObjectName(name); }

    // The frame in the parent's space; the bounds are the same size at (0, 0).
    QRectF frame() const { return m_frame; }
    virtual void setFrame(const QRectF &frame);
    QRectF bounds() const { return QRectF(QPointF(0, 0), m_frame.size()); }

    const std::optional<QPainterPath> &path() const { return m_path; }
    virtual void setPath(const std::optional<QPainterPath> &path);
    // Sets only the drawn path, without what a subclass's setPath() adds.
    void setLayerPath(const std::optional<QPainterPath> &path);

    virtual qreal lineWidth() const { return m_lineWidth; }
    virtual void setLineWidth(qreal width);
    // The width the stroke is drawn with (what lineWidth() would give without overrides).
    qreal layerLineWidth() const { return m_lineWidth; }

    QColor fillColor() const { return m_fill; }
    void setFillColor(const QColor &c);
    QColor strokeColor() const { return m_stroke; }
    void setStrokeColor(const QColor &c);
    QColor backgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor &c);
    // Rounds the corners of the background.
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);
    Qt::PenCapStyle lineCap() const { return m_cap; }
    void setLineCap(Qt::PenCapStyle cap);
    Qt::PenJoinStyle lineJoin() const { return m_join; }
    void setLineJoin(Qt::PenJoinStyle join);
    qreal miterLimit() const { return m_miterLimit; }
    void setMiterLimit(qreal limit);
    const std::vector<qreal> &lineDashPattern() const { return m_dash; }
    void setLineDashPattern(const std::vector<qreal> &dash);
    Qt::FillRule fillRule() const { return m_fillRule; }
    void setFillRule(Qt::FillRule rule);
    bool antialiased() const { return m_antialiased; }
    void setAntialiased(bool on);

    // Drop shadow of what the layer draws (not of its children).
    QColor shadowColor() const { return m_shadowColor; }
    void setShadowColor(const QColor &c);
    qreal shadowOpacity() const { return m_shadowOpacity; }
    void setShadowOpacity(qreal o);
    qreal shadowRadius() const { return m_shadowRadius; }
    void setShadowRadius(qreal r);
    QPointF shadowOffset() const { return m_shadowOffset; }
    void setShadowOffset(const QPointF &o);
    bool castsShadow() const;

    bool isHidden() const { return !isVisible(); }
    void setHidden(bool hidden) { setVisible(!hidden); }

    // Converts between this layer's space and another's (any two layers of one scene, or of one
    // tree outside a scene).
    QPointF convertPoint(const QPointF &p, const QGraphicsItem *from) const;
    QRectF convertRect(const QRectF &r, const QGraphicsItem *from) const;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // A thin outline layer of a shape that is resized on every drag step: its canvas paints it
    // (see CanvasLayer::outlinePainter) and, when told, repaints only the strips along the
    // segments it drew before and draws now, never its whole rectangle. Without a canvas above
    // it the layer paints itself as any other.
    void setPaintedByCanvas(bool on);
    bool isPaintedByCanvas() const { return m_paintedByCanvas; }
    // Repaints the strips of the outline as last drawn and as it is now (scene coordinates).
    void repaintStrips();
    // Repaints the strips as last drawn and forgets them (before the layer leaves its scene).
    void forgetStrips();
    // What the canvas calls to paint a layer it paints.
    void paintOutline(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget);

protected:
    // What the layer paints beyond path and background (a subclass's own picture).
    virtual void paintContents(QPainter *painter, const QRectF &exposed);
    // Extra room the subclass paints outside bounds and path.
    virtual QRectF contentsRect() const { return {}; }
    void geometryChanged();
    QPen strokePen(const QColor &color, qreal extraWidth = 0) const;

private:
    QRectF m_frame;
    std::optional<QPainterPath> m_path;
    qreal m_lineWidth = 1;
    QColor m_fill = Qt::black;
    QColor m_stroke = Qt::transparent;
    QColor m_background = Qt::transparent;
    qreal m_cornerRadius = 0;
    Qt::PenCapStyle m_cap = Qt::FlatCap;
    Qt::PenJoinStyle m_join = Qt::MiterJoin;
    qreal m_miterLimit = 10;
    std::vector<qreal> m_dash;
    Qt::FillRule m_fillRule = Qt::WindingFill;
    bool m_antialiased = true;
    QColor m_shadowColor = Qt::black;
    qreal m_shadowOpacity = 0;
    qreal m_shadowRadius = 3;
    QPointF m_shadowOffset{0, -3};
    mutable std::optional<QRectF> m_boundingRect;
    bool m_paintedByCanvas = false;
    std::vector<QRectF> m_strips;
};

// A layer that never takes a hit: clicks pass through it and through the area it covers.
class ClickThroughLayer : public ShapeLayer
{
    Q_OBJECT

public:
    explicit ClickThroughLayer(QGraphicsItem *parent = nullptr);

    bool contains(const QPointF &point) const override;
    QPainterPath shape() const override;
};

// The root of a canvas: children live in y-up points over a picture `height` points tall whose
// top-left corner is the scene's (0, 0). It draws nothing and takes no hit.
class CanvasLayer : public ShapeLayer
{
    Q_OBJECT

public:
    explicit CanvasLayer(const QSizeF &size = {}, QGraphicsItem *parent = nullptr);
    QSizeF size() const { return frame().size(); }
    void setSize(const QSizeF &size);
    void setFrame(const QRectF &frame) override;

    bool contains(const QPointF &point) const override;
    QPainterPath shape() const override;

    // The item above every shape that paints the canvas's outline layers (created on first use).
    QGraphicsItem *outlinePainter();

    // Scene (y-down) and canvas (y-up) coordinates of one point.
    QPointF fromScene(const QPointF &scenePoint) const { return mapFromScene(scenePoint); }
    QPointF toScene(const QPointF &canvasPoint) const { return mapToScene(canvasPoint); }

    class OutlinePainter;

private:
    OutlinePainter *m_outlinePainter = nullptr;
};

} // namespace qv::shapes
