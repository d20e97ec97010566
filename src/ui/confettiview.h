#pragma once

// The confetti celebration on screen: a transparent widget that lets every click through and
// draws the squares of a ConfettiModel, stepped by a frame timer while anything moves, the
// controller that fires the three bursts, and the window over the main screen that hosts them.

#include "ui/confetti.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

class ConfettiView : public QWidget
{
    Q_OBJECT
public:
    explicit ConfettiView(QWidget *parent = nullptr);

    ConfettiModel &model() { return m_model; }
    // Starts the frame timer when it is not running (called after the model gained emitters).
    void animate();
    // Whether the frame timer runs.
    bool isAnimating() const { return m_timer.isActive(); }
    // Moves the model forward by dt seconds and repaints (the frame timer calls it too).
    void advance(double dt);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void tick();

    ConfettiModel m_model;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

class ConfettiViewController : public QObject
{
    Q_OBJECT
public:
    explicit ConfettiViewController(QObject *parent = nullptr);
    // Uses the given frame in place of the main screen's (a window host that covers another
    // screen, and tests).
    explicit ConfettiViewController(const QRect &screenFrame, QObject *parent = nullptr);
    ~ConfettiViewController() override;

    // The view, made on first use with the main screen's frame (zero without a screen).
    ConfettiView *view();
    ConfettiParticleGenerator *particleGenerator() const { return m_particleGenerator.get(); }
    ConfettiAnimationManager animationManager;
    ConfettiBehaviorManager behaviorManager;

    // A burst now, a half-size one after 0.1 s and one at the corners after 0.3 s, and the fade.
    void startConfetti();

private:
    QRect screenFrame() const;
    void loadView();
    void burst(double dx, double dy);
    void emitterPair(const QPointF &left, const QPointF &right);

    std::unique_ptr<ConfettiParticleGenerator> m_particleGenerator;
    QPointer<ConfettiView> m_view;
    std::optional<QRect> m_screenFrame;
};

// The transparent window over the main screen that hosts the confetti: borderless, clear, above
// the other windows, on every desktop, and every click and drag passes through it to what lies
// below. A recording
// window keeps one for its lifetime and shows it for each burst.
class ConfettiWindowController : public QObject
{
    Q_OBJECT
public:
    explicit ConfettiWindowController(QObject *parent = nullptr);
    ~ConfettiWindowController() override;

    // The main screen's frame, or the zero rectangle when there is no screen.
    static QRect mainScreenFrame();

    QWidget *window() const { return m_window.get(); }
    ConfettiViewController *confettiVC() const { return m_confettiVC; }
    // Shows the window (without taking the focus) and closes it.
    void showWindow();
    void close();

private:
    static std::unique_ptr<QWidget> makeWindow(const QRect &frame);

    std::unique_ptr<QWidget> m_window;
    ConfettiViewController *m_confettiVC = nullptr;
};
