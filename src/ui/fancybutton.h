/*
 * Keeps two layers of data: stored values for each look, and the shown values that are painted.
 * Setters write the stored layer and sometimes the shown one; updateAppearance() recomputes the
 * shown colours from state, pointer position and optional colour generators. The title frame is
 * cached as well and must be laid out again when anything it depends on changes. Code that adds a
 * colour has to cover both layers and the choice between them.
 */
#pragma once

// FancyButton: a push button drawn entirely in code. Text, border and background each have a
// normal, an active (state on, which is the pressed look) and a hover colour; the shadow has a
// normal and an active variant. A press flips the state and the release flips it back and sends
// clicked() when it ends inside. Disabled buttons are drawn at 60 % and cannot be pressed.

#include "ui/buttonstate.h"
#include "ui/cursors.h"

#include <QAbstractButton>
#include <QColor>
#include <QHash>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

// Mouse handling replaces that of QAbstractButton rather than extending it, so the press is
// described by isMouseDown and state(), not by isDown().
class FancyButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(int state READ state WRITE setState)
    Q_PROPERTY(qreal titleBaselineOffset READ titleBaselineOffset WRITE setTitleBaselineOffset)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius)

public:
    explicit FancyButton(QWidget *parent = nullptr);
    FancyButton(const QString &title, qreal radius, const QPointF &center,
                QWidget *parent = nullptr);
    ~FancyButton() override;

    // True from a left press until the release or until the pointer leaves, whichever comes first.
    // The mouse handlers write both flags, and the hover setters and updateAppearance() read
    // isMouseInside, so changing them from outside alters the next choice of colours.
    bool isMouseDown = false;
    bool isMouseInside = false;

    int state() const { return m_state; }
    // Stores the state and repaints with the colours already chosen; updateAppearance() is what
    // selects those of the new state.
    void setState(int state)
    {
        m_state = state;
        update();
    }
    QString title() const { return text(); }
    void setTitle(const QString &title);
    // Use this and setEnabled() on the FancyButton type: they hide non-virtual QWidget methods and
    // add the title layout and the opacity.
    void setFont(const QFont &font);
    void setEnabled(bool enabled);
    qreal alphaValue() const { return m_alpha; }

// Declares a getter with its body and a setter without one. The getter returns m_ followed by the
// name, so the field must be spelled that way, and each setter needs a definition in the source
// file.
#define QV_FANCY_COLOR(name, setter)                                                               \
    QColor name() const                                                                            \
    {                                                                                              \
        return m_##name;                                                                           \
    }                                                                                              \
    void setter(const QColor &c);
    QV_FANCY_COLOR(textColor, setTextColor)
    QV_FANCY_COLOR(activeTextColor, setActiveTextColor)
    QV_FANCY_COLOR(hoverTextColor, setHoverTextColor)
    QV_FANCY_COLOR(borderColor, setBorderColor)
    QV_FANCY_COLOR(activeBorderColor, setActiveBorderColor)
    QV_FANCY_COLOR(hoverBorderColor, setHoverBorderColor)
    QV_FANCY_COLOR(backgroundColor, setBackgroundColor)
    QV_FANCY_COLOR(activeBackgroundColor, setActiveBackgroundColor)
    QV_FANCY_COLOR(hoverBackgroundColor, setHoverBackgroundColor)
    QV_FANCY_COLOR(shadowColor, setShadowColor)
#undef QV_FANCY_COLOR
    std::optional<QColor> activeShadowColor() const
    {
        return m_activeShadowColor;
    }
    // An empty optional means no separate active shadow colour; the normal one then serves the on
    // state too.
    void setActiveShadowColor(const std::optional<QColor> &c);

    qreal titleBaselineOffset() const
    {
        return m_titleBaselineOffset;
    }
    // Positive values raise the title: an offset of 2 puts it 2 higher than centred.
    void setTitleBaselineOffset(qreal v);
    qreal cornerRadius() const
    {
        return m_cornerRadius;
    }
    void setCornerRadius(qreal v);
    bool hasContinuousCorners() const
    {
        return m_hasContinuousCorners;
    }
    void setHasContinuousCorners(bool v)
    {
        m_hasContinuousCorners = v;
    }
    qreal borderWidth() const
    {
        return m_borderWidth;
    }
    void setBorderWidth(qreal v);
    qreal shadowRadius() const
    {
        return m_shadowRadius;
    }
    void setShadowRadius(qreal v);
    qreal activeShadowRadius() const
    {
        return m_activeShadowRadius;
    }
    // Passing -1 marks the value as unset, as it does for the active opacity.
    void setActiveShadowRadius(qreal v);
    double shadowOpacity() const
    {
        return m_shadowOpacity;
    }
    void setShadowOpacity(double v);
    double activeShadowOpacity() const
    {
        return m_activeShadowOpacity;
    }
    void setActiveShadowOpacity(double v);

    using ColorGenerator = std::function<QColor()>;
    // Returns an empty function if none is set for the property, so test it before calling.
    ColorGenerator colorGenerator(const QByteArray &property) const;
    // The property is the getter's name, such as "hoverTextColor". The generator is called on the
    // fly and its colour is not written back to the stored field.
    void setColorGenerator(const QByteArray &property, ColorGenerator generator);

    // Never null; the button keeps ownership, so callers must not delete it.
    TrackingArea *trackingArea();

    // Painted state.
    QColor shownBackgroundColor() const
    {
        return m_layerBackground;
    }
    QColor shownBorderColor() const
    {
        return m_layerBorder;
    }
    QColor shownTextColor() const
    {
        return m_layerText;
    }
    QColor shownShadowColor() const
    {
        return m_layerShadow;
    }
    qreal shownShadowRadius() const
    {
        return m_layerShadowRadius;
    }
    double shownShadowOpacity() const
    {
        return m_layerShadowOpacity;
    }
    QRectF titleFrame() const
    {
        return m_titleFrame;
    }

    // Call this after changing the state or whatever a generator depends on; nothing here watches
    // for such changes.
    void updateAppearance();
    // Needs a call after any change to text, font, size or baseline offset; the methods of this
    // class that change these already make it.
    void layoutTitleLayer();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    // Stands in for enter and leave events while a button is held, when Qt sends the moves to the
    // pressed widget.
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void setupLayers();
    void mouseEntered();
    void mouseExited();
    QColor generated(const char *property, const QColor &stored) const;

    // Flipped in pairs by press and release or press and exit, so a finished or cancelled press
    // restores the earlier value.
    int m_state = ControlState::off;
    qreal m_titleBaselineOffset = 0;
    QColor m_textColor;
    QColor m_activeTextColor;
    QColor m_hoverTextColor;
    qreal m_cornerRadius = 0;
    bool m_hasContinuousCorners = true;
    qreal m_borderWidth = 0;
    QColor m_borderColor = Qt::transparent;
    QColor m_activeBorderColor = Qt::transparent;
    QColor m_hoverBorderColor;
    QColor m_backgroundColor = Qt::transparent;
    QColor m_activeBackgroundColor = Qt::transparent;
    QColor m_hoverBackgroundColor = Qt::transparent;
    qreal m_shadowRadius = 0;
    // -1 stands for unset here and in m_activeShadowOpacity, which leaves 0 usable as a real
    // value.
    qreal m_activeShadowRadius = -1;
    double m_shadowOpacity = 0;
    double m_activeShadowOpacity = -1;
    QColor m_shadowColor = Qt::transparent;
    std::optional<QColor> m_activeShadowColor;
    // Opacity of the whole drawing, 1.0 or 0.6; only setEnabled() changes it.
    qreal m_alpha = 1.0;
    // Keyed by property name; setColorGenerator() removes an entry rather than storing an empty
    // function.
    QHash<QByteArray, ColorGenerator> m_colorGenerators;
    // Null until trackingArea() is first called.
    std::unique_ptr<TrackingArea> m_trackingArea;

    // The shown colours start out invalid and get their first values from setupLayers() in the
    // constructor.
    QColor m_layerBackground;
    QColor m_layerBorder;
    QColor m_layerText;
    QColor m_layerShadow;
    qreal m_layerShadowRadius = 0;
    double m_layerShadowOpacity = 0;
    // Top-left corner and size of the title in widget coordinates; paintEvent() derives the
    // baseline from it.
    QRectF m_titleFrame;
};
