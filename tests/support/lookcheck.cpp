#include "lookcheck.h"

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <QWidget>

#include <optional>

namespace qvtest {

namespace {

// Draws nothing; keeps the text runs.
class RecordingEngine : public QPaintEngine
{
public:
    RecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    { }
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        const QPaintEngine::DirtyFlags dirty = state.state();
        if (dirty & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
        // The clip, as a rectangle in device coordinates: a text drawn into a rectangle too
        // small for it is clipped there, inside its widget.
        const auto clipTo = [this, &state](const QRectF &area) {
            const QRectF mapped = m_transform.mapRect(area);
            m_clip = state.clipOperation() == Qt::IntersectClip && m_clip
                ? m_clip->intersected(mapped)
                : mapped;
        };
        if (dirty & QPaintEngine::DirtyClipRegion) {
            if (state.clipOperation() == Qt::NoClip)
                m_clip.reset();
            else
                clipTo(state.clipRegion().boundingRect());
        }
        if (dirty & QPaintEngine::DirtyClipPath) {
            if (state.clipOperation() == Qt::NoClip)
                m_clip.reset();
            else
                clipTo(state.clipPath().boundingRect());
        }
        if ((dirty & QPaintEngine::DirtyClipEnabled) && !state.isClipEnabled())
            m_clip.reset();
    }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { }
    void drawTextItem(const QPointF &at, const QTextItem &item) override
    {
        const QRectF run(at.x(), at.y() - item.ascent(), item.width(),
                         item.ascent() + item.descent());
        texts.append({item.text(), item.font(), m_transform.mapRect(run)});
        runs.append({item.text(), m_transform.mapRect(run), m_clip});
    }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { }
    void drawPath(const QPainterPath &) override { }
    Type type() const override { return QPaintEngine::User; }

    QList<DrawnText> texts;
    struct Run
    {
        QString text;
        QRectF bounds; // device coordinates
        std::optional<QRectF> clip; // the clip it was drawn under, if any
    };
    QList<Run> runs;
    QTransform m_transform;
    std::optional<QRectF> m_clip;
};

class RecordingDevice : public QPaintDevice
{
public:
    explicit RecordingDevice(const QSize &size)
        : m_size(size)
    { }
    QPaintEngine *paintEngine() const override { return &m_engine; }
    RecordingEngine &engine() { return m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() * 254 / 960;
        case PdmHeightMM:
            return m_size.height() * 254 / 960;
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    QSize m_size;
    mutable RecordingEngine m_engine;
};

} // namespace

QList<DrawnText> drawnTexts(QWidget *widget)
{
    RecordingDevice device(widget->size().expandedTo(QSize(1, 1)));
    widget->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
    return device.engine().texts;
}

namespace {

QString describe(const QWidget *w)
{
    return QStringLiteral("%1 (%2)").arg(w->objectName(),
                                         QString::fromLatin1(w->metaObject()->className()));
}

// Whether the widget is the content of a scroll area (it may be larger than its viewport).
bool isScrolledContent(const QWidget *w)
{
    const QWidget *parent = w->parentWidget();
    const auto *area
        = parent ? qobject_cast<const QAbstractScrollArea *>(parent->parentWidget()) : nullptr;
    return area && area->viewport() == parent;
}

} // namespace

QStringList cutOffParts(QWidget *window)
{
    QStringList out;
    QList<QWidget *> widgets{window};
    for (QWidget *child : window->findChildren<QWidget *>()) {
        if (child->isVisibleTo(window) && !child->isWindow())
            widgets.append(child);
    }
    constexpr double slack = 1.5;
    for (QWidget *w : widgets) {
        if (w->width() <= 0 || w->height() <= 0)
            continue;
        if (w != window && !isScrolledContent(w)) {
            const QRect inParent(w->pos(), w->size());
            const QRect room = w->parentWidget()->rect();
            if (!room.adjusted(-1, -1, 1, 1).contains(inParent))
                out << describe(w)
                        + QStringLiteral(": at %1,%2 %3x%4 outside its parent's %5x%6")
                              .arg(inParent.x())
                              .arg(inParent.y())
                              .arg(inParent.width())
                              .arg(inParent.height())
                              .arg(room.width())
                              .arg(room.height());
        }
        RecordingDevice device(w->size());
        w->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
        const QRectF bounds
            = QRectF(QPointF(), QSizeF(w->size())).adjusted(-slack, -slack, slack, slack);
        for (const auto &[text, run, clip] : device.engine().runs) {
            // A run with no width (a lone variation selector after an emoji) is only a place.
            const bool inside = run.width() > 0 && run.height() > 0
                ? bounds.contains(run)
                : bounds.contains(run.topLeft()) && bounds.contains(run.bottomRight());
            // Nothing shows of a text drawn under an empty clip.
            if (text.trimmed().isEmpty() || (clip && clip->isEmpty()))
                continue;
            if (inside && clip && !clip->adjusted(-slack, -slack, slack, slack).contains(run)) {
                out << describe(w)
                        + QStringLiteral(": \"%1\" needs %2x%3, is clipped to %4x%5 at %6,%7")
                              .arg(text)
                              .arg(run.width(), 0, 'f', 0)
                              .arg(run.height(), 0, 'f', 0)
                              .arg(clip->width(), 0, 'f', 0)
                              .arg(clip->height(), 0, 'f', 0)
                              .arg(clip->x(), 0, 'f', 0)
                              .arg(clip->y(), 0, 'f', 0);
                continue;
            }
            if (inside)
                continue;
            out << describe(w)
                    + QStringLiteral(": \"%1\" needs %2x%3 at %4,%5, has %6x%7")
                          .arg(text)
                          .arg(run.width(), 0, 'f', 0)
                          .arg(run.height(), 0, 'f', 0)
                          .arg(run.x(), 0, 'f', 0)
                          .arg(run.y(), 0, 'f', 0)
                          .arg(w->width())
                          .arg(w->height());
        }
    }
    return out;
}

QStringList unshowableTexts(QWidget *widget)
{
    QStringList out;
    for (const DrawnText &drawn : drawnTexts(widget)) {
        const QFontMetrics metrics(drawn.font);
        for (const char32_t c : drawn.text.toUcs4()) {
            if (QChar::isSpace(c) || QChar::category(c) == QChar::Other_Control
                || QChar::category(c) == QChar::Other_Format)
                continue;
            if (!metrics.inFontUcs4(c)) {
                out << QStringLiteral("%1 (U+%2)")
                           .arg(drawn.text)
                           .arg(uint(c), 4, 16, QLatin1Char('0'));
                break;
            }
        }
    }
    return out;
}

} // namespace qvtest
