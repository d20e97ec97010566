#pragma once

// A row of page dots: one round knob per page, the selected page marked with an inner dot, the
// knob under the pointer ringed, and a click on a knob selecting its page and sending the
// control's action.

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

class QGraphicsOpacityEffect;

class PGPageControlKnobView : public QWidget
{
    Q_OBJECT
public:
    enum class Status { hover, selected, inactive };

    explicit PGPageControlKnobView(const QRectF &frame, QWidget *parent = nullptr);

    QColor circleBackgroundColor = QColor::fromRgbF(0.92f, 0.92f, 0.92f);
    double circleBorderWidth = 0.75;
    QColor circleBorderColor = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    QColor circleSelectedColor = QColor::fromRgbF(0.306f, 0.824f, 0.341f);
    QColor circleSelectedBorderColor = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    QColor circleHoverBorderColor = QColor(Qt::red);
    double circleInsetPercent = 10;
    int id = 0;

    Status currentStatus() const { return m_status; }
    void setCurrentStatus(Status status);
    bool isClickable() const { return m_clickable; }
    void setClickable(bool clickable);
    // The knob's frame in its control, in points (the widget covers it on whole pixels).
    QRectF frame() const { return m_frame; }
    // Shows the pointing hand over the knob while it is clickable and enabled.
    void resetCursorRects();

Q_SIGNALS:
    // A press on the knob; the control decides what it means.
    void pressed(PGPageControlKnobView *knob);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QRectF m_frame;
    Status m_status = Status::inactive;
    bool m_clickable = false;
};

class PGPageControlView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(double distanceBetweenKnobs READ distanceBetweenKnobs WRITE setDistanceBetweenKnobs)
    Q_PROPERTY(double insetKnobHeight READ insetKnobHeight WRITE setInsetKnobHeight)
    Q_PROPERTY(
        QColor circleBackgroundColor READ circleBackgroundColor WRITE setCircleBackgroundColor)
    Q_PROPERTY(double circleBorderWidth READ circleBorderWidth WRITE setCircleBorderWidth)
    Q_PROPERTY(QColor circleBorderColor READ circleBorderColor WRITE setCircleBorderColor)
    Q_PROPERTY(QColor circleSelectedColor READ circleSelectedColor WRITE setCircleSelectedColor)
    Q_PROPERTY(QColor circleSelectedBorderColor READ circleSelectedBorderColor WRITE
                   setCircleSelectedBorderColor)
    Q_PROPERTY(
        QColor circleHoverBorderColor READ circleHoverBorderColor WRITE setCircleHoverBorderColor)
    Q_PROPERTY(double circleInsetPercent READ circleInsetPercent WRITE setCircleInsetPercent)
    Q_PROPERTY(QColor viewBorderColor READ viewBorderColor WRITE setViewBorderColor)
    Q_PROPERTY(double viewBorderWidth READ viewBorderWidth WRITE setViewBorderWidth)
    Q_PROPERTY(QColor viewBackgroundColor READ viewBackgroundColor WRITE setViewBackgroundColor)
    Q_PROPERTY(double viewCornerRadius READ viewCornerRadius WRITE setViewCornerRadius)
    Q_PROPERTY(int numberOfPages READ numberOfPages WRITE setNumberOfPages)
    Q_PROPERTY(int selectedPage READ selectedPage WRITE setSelectedPage)
    Q_PROPERTY(bool distributeHorizontaly READ distributeHorizontaly WRITE setDistributeHorizontaly)
public:
    explicit PGPageControlView(QWidget *parent = nullptr);

    double distanceBetweenKnobs() const { return m_distanceBetweenKnobs; }
    void setDistanceBetweenKnobs(double value);
    double insetKnobHeight() const { return m_insetKnobHeight; }
    void setInsetKnobHeight(double value);
    QColor circleBackgroundColor() const { return m_circleBackgroundColor; }
    void setCircleBackgroundColor(const QColor &value);
    double circleBorderWidth() const { return m_circleBorderWidth; }
    void setCircleBorderWidth(double value);
    QColor circleBorderColor() const { return m_circleBorderColor; }
    void setCircleBorderColor(const QColor &value);
    QColor circleSelectedColor() const { return m_circleSelectedColor; }
    void setCircleSelectedColor(const QColor &value);
    QColor circleSelectedBorderColor() const { return m_circleSelectedBorderColor; }
    void setCircleSelectedBorderColor(const QColor &value);
    QColor circleHoverBorderColor() const { return m_circleHoverBorderColor; }
    void setCircleHoverBorderColor(const QColor &value);
    double circleInsetPercent() const { return m_circleInsetPercent; }
    void setCircleInsetPercent(double value);
    QColor viewBorderColor() const { return m_viewBorderColor; }
    void setViewBorderColor(const QColor &value);
    double viewBorderWidth() const { return m_viewBorderWidth; }
    void setViewBorderWidth(double value);
    QColor viewBackgroundColor() const { return m_viewBackgroundColor; }
    void setViewBackgroundColor(const QColor &value);
    double viewCornerRadius() const { return m_viewCornerRadius; }
    void setViewCornerRadius(double value);
    int numberOfPages() const { return m_numberOfPages; }
    void setNumberOfPages(int value);
    int selectedPage() const { return m_selectedPage; }
    // Stored modulo the page count; nothing changes on screen until the knobs are rebuilt.
    void setSelectedPage(int value);
    bool distributeHorizontaly() const { return m_distributeHorizontaly; }
    void setDistributeHorizontaly(bool value);

    // The control's own enabled flag: shown at alpha 0.7 and ignoring clicks while off. The
    // widget itself stays enabled.
    bool isEnabled() const { return m_isEnabled; }
    void setEnabled(bool enabled);
    double alphaValue() const { return m_isEnabled ? 1.0 : 0.7; }

    // The action sent after a click on a knob has selected its page.
    using Action = std::function<void(PGPageControlView *)>;
    void setAction(Action action);
    bool hasAction() const { return static_cast<bool>(m_action); }

    // The page of the first selected knob, or -1 (selectedPage follows it).
    int indexOfSelectedItem();
    // Marks the knob of that page (no action is sent).
    void setIndexOfSelectedItem(int value);

    const std::vector<PGPageControlKnobView *> &pages() const { return m_pages; }

    // What an interface file's loading does once every property is set.
    void awakeFromNib();
    virtual void rebuildKnobs();
    virtual void updateKnobs();
    virtual void updateViewStyle();

Q_SIGNALS:
    // Sent together with the action.
    void actionSent();

protected:
    void paintEvent(QPaintEvent *event) override;
    // The knobs are laid out for the control's size: a new size lays them out again.
    void resizeEvent(QResizeEvent *event) override;
    virtual void aKnobHasBeenSelected(PGPageControlKnobView *sender);

private:
    void markSelected(int id);

    double m_distanceBetweenKnobs = 6;
    double m_insetKnobHeight = 25;
    QSize m_knobsLaidOutFor; // the size the knobs were last laid out for
    QColor m_circleBackgroundColor = QColor::fromRgbF(0.92f, 0.92f, 0.92f);
    double m_circleBorderWidth = 0.75;
    QColor m_circleBorderColor = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    QColor m_circleSelectedColor = QColor::fromRgbF(0.306f, 0.824f, 0.341f);
    QColor m_circleSelectedBorderColor = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    QColor m_circleHoverBorderColor = QColor::fromRgbF(0.75f, 0.75f, 0.75f);
    double m_circleInsetPercent = 10;
    QColor m_viewBorderColor = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    double m_viewBorderWidth = 0.75;
    QColor m_viewBackgroundColor = QColor(Qt::transparent);
    double m_viewCornerRadius = 5;
    int m_numberOfPages = 5;
    int m_selectedPage = 0;
    bool m_distributeHorizontaly = true;
    std::vector<PGPageControlKnobView *> m_pages;
    bool m_isEnabled = true;
    Action m_action;
    QGraphicsOpacityEffect *m_opacity = nullptr;
};
