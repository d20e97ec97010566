#pragma once

// CustomButton: the program's most used button. Background, border, corners and shadow are painted
// state; colours come in a normal and an active set (the active set while the state is on) plus a
// hover background, and colour changes are animated. While disabled (isEnabled false or isDisabled
// true) it is drawn at half opacity and lets clicks through to the widgets behind it.

#include "ui/buttonstate.h"
#include "ui/cursors.h"

#include <QAbstractButton>
#include <QColor>
#include <QCursor>
#include <QFont>
#include <QHash>
#include <QIcon>

#include <functional>
#include <memory>
#include <optional>

class CustomButton : public QAbstractButton
{
    Q_OBJECT
    Q_PROPERTY(int state READ state WRITE setState)
    Q_PROPERTY(qreal imagePaddingLeft MEMBER imagePaddingLeft)
    Q_PROPERTY(qreal textPaddingLeft MEMBER textPaddingLeft)
    Q_PROPERTY(qreal textPaddingTop MEMBER textPaddingTop)
    Q_PROPERTY(qreal widthInset MEMBER widthInset)
    Q_PROPERTY(bool shouldAnimate MEMBER shouldAnimate)
    Q_PROPERTY(bool autoWidth MEMBER autoWidth)
    Q_PROPERTY(bool updateImageOnHover MEMBER updateImageOnHover)
    Q_PROPERTY(qreal titleBaselineOffset READ titleBaselineOffset WRITE setTitleBaselineOffset)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius)
    Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(
        QColor activeBackgroundColor READ activeBackgroundColor WRITE setActiveBackgroundColor)
    Q_PROPERTY(QColor hoverBackgroundColor READ hoverBackgroundColor WRITE setHoverBackgroundColor)
    Q_PROPERTY(bool isDisabled READ isDisabled WRITE setDisabled)

public:
    explicit CustomButton(QWidget *parent = nullptr);
    // A round button of `radius` centred on `center`, with a font of 2 × radius ÷ 3.
    CustomButton(const QString &title, qreal radius, const QPointF &center,
                 QWidget *parent = nullptr);
    ~CustomButton() override;

    std::function<void(bool)> didMouseChange;
    bool isMouseInside = false;
    qreal imagePaddingLeft = 0;
    qreal textPaddingLeft = 0;
    qreal textPaddingTop = 0;
    qreal widthInset = 0;
    bool shouldAnimate = true;
    bool autoWidth = false;
    bool updateImageOnHover = false;

    int state() const { return m_state; }
    void setState(int state);

    QString title() const { return text(); }
    void setTitle(const QString &title);
    void setFont(const QFont &font);
    // The alternate image, shown in place of the image while hovered when updateImageOnHover is on.
    QIcon alternateImage() const { return m_alternateImage; }
    void setAlternateImage(const QIcon &icon) { m_alternateImage = icon; }

    qreal titleBaselineOffset() const { return m_titleBaselineOffset; }
    void setTitleBaselineOffset(qreal v);
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor &c);
    std::optional<QColor> activeTextColor() const { return m_activeTextColor; }
    void setActiveTextColor(const std::optional<QColor> &c);
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal v);
    bool hasContinuousCorners() const { return m_hasContinuousCorners; }
    void setHasContinuousCorners(bool v);
    qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal v);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &c);
    std::optional<QColor> activeBorderColor() const { return m_activeBorderColor; }
    void setActiveBorderColor(const std::optional<QColor> &c);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor &c);
    QColor activeBackgroundColor() const { return m_activeBackgroundColor; }
    void setActiveBackgroundColor(const QColor &c);
    QColor hoverBackgroundColor() const { return m_hoverBackgroundColor; }
    void setHoverBackgroundColor(const QColor &c) { m_hoverBackgroundColor = c; }
    qreal shadowRadius() const { return m_shadowRadius; }
    void setShadowRadius(qreal v);
    qreal activeShadowRadius() const { return m_activeShadowRadius; }
    void setActiveShadowRadius(qreal v);
    double shadowOpacity() const { return m_shadowOpacity; }
    void setShadowOpacity(double v);
    double activeShadowOpacity() const { return m_activeShadowOpacity; }
    void setActiveShadowOpacity(double v);
    QColor shadowColor() const { return m_shadowColor; }
    void setShadowColor(const QColor &c);
    std::optional<QColor> activeShadowColor() const { return m_activeShadowColor; }
    void setActiveShadowColor(const std::optional<QColor> &c);

    // The button's own enabled flag: the widget itself stays enabled, so a disabled button is shown
    // by alpha and by letting clicks through.
    bool isEnabled() const { return m_isEffectivelyEnabled; }
    void setEnabled(bool enabled);
    bool isEffectivelyEnabled() const { return m_isEffectivelyEnabled; }
    bool isDisabled() const { return m_isDisabled; }
    void setDisabled(bool disabled);
    qreal alphaValue() const { return m_alpha; }

    QCursor cursorType() const { return m_cursorType; }
    void setCursorType(const QCursor &c) { m_cursorType = c; }

    // A colour function read in place of the stored colour of the named property by the colour
    // update ("backgroundColor", "activeBackgroundColor", "hoverBackgroundColor", "borderColor",
    // "activeBorderColor", "shadowColor").
    using ColorGenerator = std::function<QColor()>;
    ColorGenerator colorGenerator(const QByteArray &property) const;
    void setColorGenerator(const QByteArray &property, ColorGenerator generator);

    TrackingArea *trackingArea();

    // The colours the button shows now (animated values).
    QColor shownBackgroundColor() const { return m_layerBackground->value(); }
    QColor shownBorderColor() const { return m_layerBorder->value(); }
    QColor shownShadowColor() const { return m_layerShadow->value(); }
    QColor shownTextColor() const { return m_titleColor; }
    qreal shownShadowRadius() const { return m_layerShadowRadius; }
    double shownShadowOpacity() const { return m_layerShadowOpacity; }
    bool hasShadowPath() const { return m_hasShadowPath; }

    // Shows the title in `color` until the next title update rebuilds it from the text colours.
    void setDisplayedTitleColor(const QColor &color);

    void updateTitle();
    void updateShadow();
    void applyAppearance();
    void updateColors();
    void resetMouseState();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    bool isOn() const { return m_state == ControlState::on; }
    bool reacts() const { return m_isEffectivelyEnabled && !m_isDisabled; }
    QColor generated(const char *property, const QColor &stored) const;
    void mouseStateChanged();
    void applyDisabledLook();
    QPainterPath shapePath() const;

    int m_state = ControlState::off;
    qreal m_titleBaselineOffset = 0;
    QColor m_textColor;
    std::optional<QColor> m_activeTextColor;
    qreal m_cornerRadius = 0;
    bool m_hasContinuousCorners = true;
    qreal m_borderWidth = 0;
    QColor m_borderColor = Qt::transparent;
    std::optional<QColor> m_activeBorderColor;
    QColor m_backgroundColor = Qt::transparent;
    QColor m_activeBackgroundColor = Qt::transparent;
    QColor m_hoverBackgroundColor = Qt::transparent;
    qreal m_shadowRadius = 0;
    qreal m_activeShadowRadius = -1;
    double m_shadowOpacity = 0;
    double m_activeShadowOpacity = -1;
    QColor m_shadowColor = Qt::transparent;
    std::optional<QColor> m_activeShadowColor;
    bool m_isEffectivelyEnabled = true;
    bool m_isDisabled = false;
    qreal m_alpha = 1.0;
    QCursor m_cursorType = Qt::PointingHandCursor;
    QIcon m_alternateImage;
    QHash<QByteArray, ColorGenerator> m_colorGenerators;
    std::unique_ptr<TrackingArea> m_trackingArea;

    // Painted state ("layer" values).
    AnimatedColor *m_layerBackground;
    AnimatedColor *m_layerBorder;
    AnimatedColor *m_layerShadow;
    qreal m_layerShadowRadius = 0;
    double m_layerShadowOpacity = 0;
    qreal m_layerBorderWidth = 0;
    qreal m_layerCornerRadius = 0;
    bool m_hasShadowPath = false;
    QColor m_titleColor;
};
