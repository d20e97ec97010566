#pragma once

// The confetti celebration as a pure model: particle specs, emitter behaviours, the timelines
// that drive them, and a simulation stepped by time. Nothing here needs a display; the widget in
// confettiview.h only draws what the model holds.
//
// Coordinates are the widget's (origin top left, y down). Figures that the celebration states
// with y pointing up (gravity, wave force, the attractor's offset) are flipped once where the
// behaviour or cell is made.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <map>
#include <optional>
#include <random>
#include <vector>

// The description of one kind of confetti square, as an emitter releases it.
struct ConfettiEmitterCell
{
    QColor color;
    QImage contents; // a square of particleSize filled with color
    QString name;
    double particleSize = 0;
    double beginTime = 0.1;
    double birthRate = 100; // squares per second at an emitter birth rate of 1
    double lifetime = 3.0;
    double velocity = 0;
    double velocityRange = 0;
    double yAcceleration = -200; // y up: negative falls
    double spin = 4;
    double spinRange = 8;
    double scale = 1;
    double scaleRange = 0.3;
    double scaleSpeed = -0.1;
    QString particleType = QStringLiteral("plane");
    double orientationRange = 0;
    double orientationLongitude = 0;
    double orientationLatitude = 0;
};

class ConfettiParticleGenerator
{
public:
    ConfettiParticleGenerator(double particleSize, QString particleID);

    double particleSize;
    QString particleID;

    // One cell per palette colour, in a new random order at each call.
    std::vector<ConfettiEmitterCell> makeEmitterCells(double velocityFactor) const;
    // The seven colours of the confetti: red, blue, pink, green, orange, purple and yellow.
    static const std::vector<QColor> &palette();
    // Replaces the random source of the shuffle (tests); a seed of 0 restores a fresh source.
    static void seedRandom(unsigned seed);
};

// One value over time: a basic animation (from, to) or a keyframe animation, with the timing
// curve applied to the progress of the whole animation. While it runs it overrides the property
// it is keyed to; afterwards the property shows its own value again.
struct ConfettiAnimation
{
    enum class Timing { Linear, EaseOut };
    QString keyPath;
    double duration = 0;
    Timing timing = Timing::Linear;
    std::vector<double> keyTimes; // fractions of the duration, ascending
    std::vector<double> values; // one per key time

    static ConfettiAnimation basic(const QString &keyPath, double duration, double from, double to);
    // The value at local time t (seconds since the animation was added), or none once it ended.
    std::optional<double> valueAt(double t) const;
};

// Something that carries animatable properties on its own clock (an emitter, or the view's layer).
class ConfettiAnimatable
{
public:
    virtual ~ConfettiAnimatable() = default;
    // Adds (or replaces) the animation under the key; it starts at the target's current time.
    void addAnimation(const ConfettiAnimation &animation, const QString &key);
    bool hasAnimation(const QString &key) const { return m_animations.count(key) > 0; }
    // The presented value of a property: the running animation keyed to it, else the own value.
    double presentedValue(const QString &keyPath, double ownValue) const;
    double localTime() const { return m_time; }
    void advanceTime(double dt) { m_time += dt; }
    // Whether any animation still runs.
    bool isAnimating() const;

private:
    struct Running
    {
        ConfettiAnimation animation;
        double start;
    };
    std::map<QString, Running> m_animations;
    double m_time = 0;
};

// An emitter behaviour: waves, an attractor or drag.
struct ConfettiBehavior
{
    QString type; // "wave", "attractor", "drag"
    QString name;
    // wave
    double forceX = 0, forceY = 0, forceZ = 0; // y up
    double frequency = 0;
    // attractor
    double falloff = 0;
    double radius = 0;
    double stiffness = 0;
    double zPosition = 0;
    QPointF position;
    // drag
    double drag = 0;
};

struct ConfettiEmitter;

class ConfettiBehaviorManager
{
public:
    // Whether the behaviour facility is present; when it is not, every behaviour is none and the
    // confetti flies on gravity alone. On by default.
    static void setBehaviorsAvailable(bool available);
    static bool behaviorsAvailable();

    std::optional<ConfettiBehavior> behavior(const QString &type) const;
    std::optional<ConfettiBehavior> wave(double x, double y, double z, double frequency) const;
    std::optional<ConfettiBehavior> attractor(const ConfettiEmitter &emitter, bool isRight) const;
    std::optional<ConfettiBehavior> drag() const;
    // Wave 1, wave 2, the attractor and drag, leaving out any that was not made.
    std::vector<ConfettiBehavior> behaviors(const ConfettiEmitter &emitter, bool isRight) const;
};

struct ConfettiEmitter : ConfettiAnimatable
{
    QPointF position;
    QSizeF size{100, 80};
    double birthRate = 0;
    std::vector<ConfettiEmitterCell> cells;
    std::vector<ConfettiBehavior> behaviors;
    std::vector<double> pending; // per cell: fraction of a square owed
    bool isRight = false;

    const ConfettiBehavior *behaviorNamed(const QString &name) const;
    double presentedBirthRate() const
    {
        return presentedValue(QStringLiteral("birthRate"), birthRate);
    }
};

// The layer animations of the celebration.
class ConfettiAnimationManager
{
public:
    static const QString stiffnessKey; // "emitterBehaviors.attractor.stiffness"
    static const QString dragKey; // "emitterBehaviors.drag.drag"

    // 80 to 5 with ease-out, key times 0 and 0.4 of 3 s.
    void addAttractorStiffnessAnimation(ConfettiAnimatable &layer) const;
    // The emitter's birth rate from 1 to 0 over 0.15 s.
    void addBirthRateAnimation(ConfettiAnimatable &layer) const;
    // The drag from 0 to 10 over 0.35 s.
    void addDragAnimation(ConfettiAnimatable &layer) const;
    // Opacity 1, 1, 0 at key times 0, 0.7, 1 of 3 s; the layer's own opacity becomes 0, so it
    // stays invisible afterwards.
    void addFadeOut(ConfettiAnimatable &layer, double &ownOpacity) const;
};

struct ConfettiParticle
{
    QPointF position;
    QPointF velocity;
    QColor color;
    double size = 0; // side at scale 1
    double age = 0;
    double lifetime = 0;
    double angle = 0;
    double spin = 0;
    double scale = 1;
    double scaleSpeed = 0;
    double flip = 0; // turn of the paper about its own axis, for the plane look
    double phase = 0; // wave phase of this square
    double yAcceleration = 0; // y down
    int emitter = 0;
};

// The view's layer with its emitters and the squares in flight.
class ConfettiModel : public ConfettiAnimatable
{
public:
    explicit ConfettiModel(unsigned seed = std::random_device{}());

    double opacity = 1; // the layer's own opacity
    double presentedOpacity() const { return presentedValue(QStringLiteral("opacity"), opacity); }

    // Adds an emitter; it starts on the model's clock now. Returns its index.
    int addEmitter(ConfettiEmitter emitter);
    std::vector<ConfettiEmitter> &emitters() { return m_emitters; }
    const std::vector<ConfettiEmitter> &emitters() const { return m_emitters; }
    const std::vector<ConfettiParticle> &particles() const { return m_particles; }

    // Moves everything forward by dt seconds, in sub-steps of at most 1/120 s.
    void step(double dt);
    // Nothing more will move: no square in flight, no emitter emitting, no animation running.
    bool isIdle() const;
    // Squares released so far by each emitter.
    int emittedCount(int emitter) const { return m_emitted.at(static_cast<size_t>(emitter)); }

private:
    void substep(double dt);
    void emitFrom(size_t index, double dt);

    std::vector<ConfettiEmitter> m_emitters;
    std::vector<int> m_emitted;
    std::vector<ConfettiParticle> m_particles;
    std::mt19937 m_random;
};
