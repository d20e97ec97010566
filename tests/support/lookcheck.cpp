/*
 * Checks how a window looks: text or widgets cut off, characters the font lacks, and controls that
 * stand out too little from their background. The text checks render widgets onto a
 * RecordingDevice, whose RecordingEngine paints nothing and keeps the text runs with their place,
 * font and clip. The contrast check grabs the window as an image and counts its colours instead.
 * The list functions return one readable entry per finding, so an empty list means that nothing
 * was found.
 */
#include "lookcheck.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace qvtest {

namespace {

// Draws nothing; keeps the text runs.
class RecordingEngine : public QPaintEngine
{
public:
    // Claiming every feature keeps QPainter from emulating what an engine lacks, which could turn
    // text into something else before drawTextItem() sees it.
    RecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    { }
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        const QPaintEngine::DirtyFlags dirty = state.state();
        // The transform is taken before the clip, because clipTo() maps the clip's logical
        // coordinates with m_transform and both may change in one update.
        if (dirty & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
        // The clip, as a rectangle in device coordinates: a text drawn into a rectangle too
        // small for it is clipped there, inside its widget.
        const auto clipTo = [this, &state](const QRectF &area) {
            const QRectF mapped = m_transform.mapRect(area);
            // Clips narrow each other only when intersecting: 0,0 100x20 followed by 50,0 100x20
            // leaves 50,0 50x20. Any other operation replaces the old clip. For a path or a region
            // of several parts only the bounding rectangle is kept.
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
        // The point given is on the baseline, so the box starts one ascent above it: at y 20 with
        // ascent 12 and descent 4 it reaches from 8 to 24.
        const QRectF run(at.x(), at.y() - item.ascent(), item.width(),
                         item.ascent() + item.descent());
        // The same run goes into both lists: drawnTexts() needs the font, cutOffParts() needs the
        // clip.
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

// A paint device without pixels: it reports a size and a resolution so that widgets can lay out
// and paint, and hands QPainter the recording engine.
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
            // 25.4 mm to the inch at 96 dots, in whole numbers: 96 pixels give 96 * 254 / 960 = 25
            // mm. It has to agree with the 96 dpi reported below.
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
            // A ratio of 1 in Qt's fixed-point form, so that recorded coordinates are the widget's
            // own pixels.
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    QSize m_size;
    // Mutable because paintEngine() is const but must return an engine that QPainter can change.
    mutable RecordingEngine m_engine;
};

} // namespace

QList<DrawnText> drawnTexts(QWidget *widget)
{
    // At least 1x1, so that a widget with an empty size still gets a device that can be painted
    // on.
    RecordingDevice device(widget->size().expandedTo(QSize(1, 1)));
    // Children are painted too, so the list covers the whole widget tree, with positions relative
    // to this widget.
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
    // A scroll area's content is a child of the viewport, which in turn is a child of the area,
    // hence the two steps up.
    const QWidget *parent = w->parentWidget();
    const auto *area
        = parent ? qobject_cast<const QAbstractScrollArea *>(parent->parentWidget()) : nullptr;
    return area && area->viewport() == parent;
}

} // namespace

// Looks at the window and its visible descendants one at a time, first at the widget's place in
// its parent, then at the text it paints itself. One widget can give several entries.
QStringList cutOffParts(QWidget *window)
{
    QStringList out;
    QList<QWidget *> widgets{window};
    for (QWidget *child : window->findChildren<QWidget *>()) {
        if (child->isVisibleTo(window) && !child->isWindow())
            widgets.append(child);
    }
    // Text metrics are fractional, so a run may stick out by up to this many pixels before it
    // counts as cut off.
    constexpr double slack = 1.5;
    for (QWidget *w : widgets) {
        if (w->width() <= 0 || w->height() <= 0)
            continue;
        // The window is left out because it may have no parent, and scrolled content because it is
        // meant to be larger than its viewport.
        if (w != window && !isScrolledContent(w)) {
            const QRect inParent(w->pos(), w->size());
            // One pixel over the edge is tolerated: a child at x -1 passes, one at x -2 is
            // reported.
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
        // Without DrawChildren, so that each run belongs to the widget being looked at and is
        // measured against that widget's own size.
        w->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
        const QRectF bounds
            = QRectF(QPointF(), QSizeF(w->size())).adjusted(-slack, -slack, slack, slack);
        // QRectF::contains() is false for a rectangle without width or height, so such a run is
        // tested by its corners instead.
        for (const auto &[text, run, clip] : device.engine().runs) {
            // A run with no width (a lone variation selector after an emoji) is only a place.
            const bool inside = run.width() > 0 && run.height() > 0
                ? bounds.contains(run)
                : bounds.contains(run.topLeft()) && bounds.contains(run.bottomRight());
            // Nothing shows of a text drawn under an empty clip.
            if (text.trimmed().isEmpty() || (clip && clip->isEmpty()))
                continue;
            // The run fits the widget but not its clip: 80 pixels of text under a clip 60 wide
            // exceed the 63 allowed with slack on both sides. Run and clip are both in device
            // coordinates, so they compare directly.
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
        // Goes by code points rather than UTF-16 units, so that an emoji is looked up as one
        // character and not as two surrogates. Spaces, control and format characters are passed
        // over, since they need no glyph to show.
        for (const char32_t c : drawn.text.toUcs4()) {
            if (QChar::isSpace(c) || QChar::category(c) == QChar::Other_Control
                || QChar::category(c) == QChar::Other_Format)
                continue;
            if (!metrics.inFontUcs4(c)) {
                out << QStringLiteral("%1 (U+%2)")
                           .arg(drawn.text)
                           .arg(uint(c), 4, 16, QLatin1Char('0'));
                // One entry per drawn text is enough, so only its first missing character is
                // named.
                break;
            }
        }
    }
    return out;
}

// The WCAG contrast ratio, the same whichever colour comes first: 1 for equal colours, and (1 +
// 0.05) / (0 + 0.05) = 21 for black and white. Alpha is ignored, so callers should pass colours as
// they appear on screen.
double contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
            + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

// Whether the button's picture is a filled shape covering most of its own square (a colour dot,
// a background's thumbnail) rather than a symbol drawn in lines.
bool isSwatch(const QAbstractButton *button)
{
    const QImage picture = button->icon()
                               .pixmap(button->iconSize())
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
    if (picture.isNull())
        return false;
    qsizetype opaque = 0;
    for (int y = 0; y < picture.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            opaque += qAlpha(line[x]) >= 128 ? 1 : 0;
    }
    // More than three fifths, in whole numbers: a 20x20 picture has 400 pixels, so 241 opaque ones
    // make a swatch and 240 do not.
    return opaque * 5 > qsizetype(picture.width()) * picture.height() * 3;
}

} // namespace

// For each control that shows ink, takes the commonest colour of its visible part as the
// background and one of the colours farthest from it as the ink, then reports the pair if their
// contrast is below `least`. It reads real pixels, so the window must be shown and laid out first,
// or the visible regions are empty and nothing is checked.
QStringList lowContrastControls(QWidget *window, double least)
{
    QStringList out;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || w->isWindow() || !w->isEnabled() || w->width() <= 2
            || w->height() <= 2)
            continue;
        // Ink is a button's text or icon, a label's text when it has no pixmap, or the placeholder
        // of an empty line edit. Other widgets, and text typed into a field, are passed over.
        bool inked = false;
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            inked = !button->text().isEmpty() || !button->icon().isNull();
        else if (auto *label = qobject_cast<QLabel *>(w))
            inked = !label->text().trimmed().isEmpty() && label->pixmap().isNull();
        else if (auto *field = qobject_cast<QLineEdit *>(w))
            inked = field->text().isEmpty() && !field->placeholderText().isEmpty();
        if (!inked)
            continue;
        // Only what shows: a control mostly scrolled away, or under a sibling that covers it
        // whole (a picture over the initials standing in for it), is not seen.
        const QRect shown = w->visibleRegion().boundingRect();
        // At least three fifths must show in each direction: a control 100 wide with 59 visible is
        // skipped, with 60 it is checked.
        if (shown.width() * 5 < w->width() * 3 || shown.height() * 5 < w->height() * 3)
            continue;
        bool covered = false;
        if (QWidget *parent = w->parentWidget()) {
            const QObjectList &siblings = parent->children();
            // Qt keeps siblings in stacking order, so only those after this widget in the list can
            // lie on top of it.
            for (qsizetype i = siblings.indexOf(w) + 1; i < siblings.size() && !covered; ++i) {
                auto *above = qobject_cast<QWidget *>(siblings.at(i));
                covered = above && !above->isWindow() && above->isVisibleTo(window)
                    && above->geometry().contains(w->geometry());
            }
        }
        if (covered)
            continue;
        // Grabbed from the window and not from the control, so that a control without a background
        // of its own is seen on what its parents paint behind it.
        const QImage picture = window->grab(QRect(w->mapTo(window, shown.topLeft()), shown.size()))
                                   .toImage()
                                   .convertToFormat(QImage::Format_ARGB32);
        QHash<QRgb, int> counts;
        std::vector<QRgb> pixels;
        pixels.reserve(size_t(picture.width()) * size_t(picture.height()));
        for (int y = 0; y < picture.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                // The see-through part of a translucent window has no colour of its own; a
                // panel it paints nearly opaque counts as its colour.
                if (qAlpha(line[x]) < 128)
                    continue;
                // Alpha is set to full so that a colour painted at slightly different opacities is
                // counted by its RGB value alone.
                const QRgb rgb = line[x] | 0xff000000u;
                ++counts[rgb];
                pixels.push_back(rgb);
            }
        }
        // Too few pixels to tell ink from background. This also keeps pixels.front() and the size
        // minus one below valid.
        if (pixels.size() < 16)
            continue;
        QRgb background = pixels.front();
        int most = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > most) {
                most = it.value();
                background = it.key();
            }
        }
        std::vector<std::pair<double, QRgb>> contrasts;
        contrasts.reserve(pixels.size());
        for (QRgb rgb : pixels)
            contrasts.emplace_back(contrastRatio(QColor(rgb), QColor(background)), rgb);
        // A few pixels must reach it: the edge of a border or a lone bright dot is no ink.
        const size_t k = std::min(contrasts.size() - 1, std::max<size_t>(3, pixels.size() / 150));
        // Puts the pixel with the (k+1)-th highest contrast at k without sorting the rest. With
        // 3000 pixels k is 3000 / 150 = 20, so 20 stronger pixels are passed over; with 300 the
        // quotient is 2 and the minimum of 3 applies.
        std::nth_element(contrasts.begin(), contrasts.begin() + long(k), contrasts.end(),
                         [](const auto &a, const auto &b) { return a.first > b.first; });
        const double ratio = contrasts[k].first;
        const QRgb ink = contrasts[k].second;
        // A button without a title whose picture fills most of its square is a colour swatch:
        // its colour is what it shows, not an ink on it.
        if (auto *button = qobject_cast<QAbstractButton *>(w);
            button && button->text().isEmpty() && isSwatch(button))
            continue;
        if (ratio < least)
            out << describe(w)
                    + QStringLiteral(": %1:1, %2 on %3")
                          .arg(ratio, 0, 'f', 1)
                          .arg(QColor(ink).name(), QColor(background).name());
    }
    return out;
}

} // namespace qvtest
