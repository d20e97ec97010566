/*
 * Simulates confetti in small time steps. The generator makes one cell per palette colour, the
 * behaviour manager makes the forces, and the animation manager puts timelines on an emitter or on
 * the model's layer. Each step releases squares from the emitters, applies gravity and forces,
 * moves and ages the squares, and drops the expired ones. Emitters and the model keep separate
 * clocks, advanced together, and a timeline overrides a property only while it runs on the object
 * it was added to. An emitter needs its cells before addEmitter, and its position before its
 * behaviours are made.
 */
#include "ui/confetti.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

std::mt19937 &shuffleSource()
{
    // One source serves the shuffles of all generators, without a lock. The model draws from its
    // own generator, so seeding one does not fix the other.
    static std::mt19937 source{std::random_device{}()};
    return source;
}

double easeOut(double u)
{
    // The standard ease-out curve: a cubic Bezier through (0,0), (0,0), (0.58,1), (1,1).
    // Solve x(s) = u for s by bisection, then return y(s).
    auto bez = [](double p1, double p2, double s) {
        // The end points 0 and 1 are built in, so only the two middle control values are passed.
        const double r = 1 - s;
        return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
    };
    // Bisection works because x(s) rises steadily from 0 to 1. Forty halvings leave an interval of
    // about 1e-12.
    double lo = 0, hi = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        if (bez(0.0, 0.58, mid) < u)
            lo = mid;
        else
            hi = mid;
    }
    // For u = 0.5, s settles near 0.626 and the result is about 0.685, so the curve runs ahead of
    // linear time.
    return bez(0.0, 1.0, (lo + hi) / 2);
}

} // namespace

// ---- particle generator

ConfettiParticleGenerator::ConfettiParticleGenerator(double particleSize, QString particleID)
    : particleSize(particleSize)
    , particleID(std::move(particleID))
{ }

const std::vector<QColor> &ConfettiParticleGenerator::palette()
{
    static const std::vector<QColor> colours{
        QColor(255, 59, 48), // red
        QColor(0, 122, 255), // blue
        QColor(255, 45, 85), // pink
        QColor(52, 199, 89), // green
        QColor(255, 149, 0), // orange
        QColor(175, 82, 222), // purple
        QColor(Qt::yellow),
    };
    return colours;
}

void ConfettiParticleGenerator::seedRandom(unsigned seed)
{
    shuffleSource().seed(seed != 0 ? seed : std::random_device{}());
}

std::vector<ConfettiEmitterCell>
ConfettiParticleGenerator::makeEmitterCells(double velocityFactor) const
{
    // A copy, because the shuffle reorders in place and the palette is shared.
    std::vector<QColor> colours = palette();
    std::shuffle(colours.begin(), colours.end(), shuffleSource());
    // Rounds up to whole pixels, so a size of 7.2 gives an 8-pixel image; the cell still keeps
    // 7.2. A size of zero or less leaves the image null.
    const int side = std::max(0, static_cast<int>(std::ceil(particleSize)));
    std::vector<ConfettiEmitterCell> cells;
    cells.reserve(colours.size());
    for (const QColor &colour : colours) {
        ConfettiEmitterCell cell;
        cell.color = colour;
        if (side > 0) {
            cell.contents = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
            cell.contents.fill(colour);
        }
        cell.name = particleID;
        cell.particleSize = particleSize;
        cell.beginTime = 0.1;
        cell.birthRate = 100;
        cell.lifetime = 3.0;
        cell.velocity = 0;
        cell.velocityRange = velocityFactor * 100;
        // Still y up here; emitFrom negates it when it creates a square.
        cell.yAcceleration = -200;
        cell.spin = 4;
        cell.spinRange = 8;
        cell.scale = 1;
        cell.scaleRange = 0.3;
        cell.scaleSpeed = -0.1;
        cell.particleType = QStringLiteral("plane");
        cell.orientationRange = std::numbers::pi;
        cell.orientationLongitude = std::numbers::pi / 2;
        cell.orientationLatitude = std::numbers::pi / 2;
        cells.push_back(std::move(cell));
    }
    return cells;
}

// ---- animations

ConfettiAnimation ConfettiAnimation::basic(const QString &keyPath, double duration, double from,
                                           double to)
{
    ConfettiAnimation a;
    a.keyPath = keyPath;
    a.duration = duration;
    a.keyTimes = {0.0, 1.0};
    a.values = {from, to};
    return a;
}

std::optional<double> ConfettiAnimation::valueAt(double t) const
{
    // The end is exclusive: at t equal to duration the animation is already over. Only `values` is
    // tested for emptiness, so keyTimes must have an entry whenever values does.
    if (values.empty() || t < 0 || t >= duration)
        return std::nullopt;
    double u = duration > 0 ? t / duration : 1.0;
    // Easing bends the progress of the whole animation before the key times are looked up. The
    // stiffness key time 0.4 is therefore reached after about 0.8 s of its 3 s, not 1.2 s.
    if (timing == Timing::EaseOut)
        u = easeOut(u);
    if (u <= keyTimes.front())
        return values.front();
    for (size_t i = 1; i < keyTimes.size() && i < values.size(); ++i) {
        if (u <= keyTimes[i]) {
            const double span = keyTimes[i] - keyTimes[i - 1];
            // In the fade-out at 2.55 s, u is 0.85, halfway from 0.7 to 1.0, so f is 0.5 and the
            // opacity 0.5. Two equal key times jump to the later value.
            const double f = span > 0 ? (u - keyTimes[i - 1]) / span : 1.0;
            return values[i - 1] + (values[i] - values[i - 1]) * f;
        }
    }
    // Past the last key time the last value holds until the animation ends.
    return values.back();
}

void ConfettiAnimatable::addAnimation(const ConfettiAnimation &animation, const QString &key)
{
    // The start is read from the target's own clock, so adding under the same key restarts the
    // timeline. Finished entries stay in the map, and hasAnimation still reports them.
    m_animations[key] = Running{animation, m_time};
}

double ConfettiAnimatable::presentedValue(const QString &keyPath, double ownValue) const
{
    // The map is walked in key order, so if several running animations share a key path, the first
    // key wins. Ended ones are passed over.
    for (const auto &[key, running] : m_animations) {
        if (running.animation.keyPath != keyPath)
            continue;
        if (auto v = running.animation.valueAt(m_time - running.start))
            return *v;
    }
    return ownValue;
}

bool ConfettiAnimatable::isAnimating() const
{
    return std::any_of(m_animations.begin(), m_animations.end(), [this](const auto &entry) {
        return m_time - entry.second.start < entry.second.animation.duration;
    });
}

const QString ConfettiAnimationManager::stiffnessKey
    = QStringLiteral("emitterBehaviors.attractor.stiffness");
const QString ConfettiAnimationManager::dragKey = QStringLiteral("emitterBehaviors.drag.drag");

void ConfettiAnimationManager::addAttractorStiffnessAnimation(ConfettiAnimatable &layer) const
{
    ConfettiAnimation a;
    a.keyPath = stiffnessKey;
    a.duration = 3.0;
    a.timing = ConfettiAnimation::Timing::EaseOut;
    // From the last key time on, the value 5 holds until 3 s; after that the behaviour's own
    // stiffness applies again.
    a.keyTimes = {0.0, 0.4};
    a.values = {80, 5};
    layer.addAnimation(a, stiffnessKey);
}

void ConfettiAnimationManager::addBirthRateAnimation(ConfettiAnimatable &layer) const
{
    // The ramp averages 0.5 over 0.15 s, so a cell with birth rate 100 earns about 7.5 squares.
    // Afterwards the emitter's own rate counts, so it must be 0 for the burst to stop.
    layer.addAnimation(ConfettiAnimation::basic(QStringLiteral("birthRate"), 0.15, 1, 0),
                       QStringLiteral("birthRate"));
}

void ConfettiAnimationManager::addDragAnimation(ConfettiAnimatable &layer) const
{
    // Once the ramp ends, drag drops from 10 back to the behaviour's own value.
    layer.addAnimation(ConfettiAnimation::basic(dragKey, 0.35, 0, 10), dragKey);
}

void ConfettiAnimationManager::addFadeOut(ConfettiAnimatable &layer, double &ownOpacity) const
{
    ConfettiAnimation a;
    a.keyPath = QStringLiteral("opacity");
    a.duration = 3.0;
    a.keyTimes = {0.0, 0.7, 1.0};
    a.values = {1, 1, 0};
    layer.addAnimation(a, QStringLiteral("fadeOut"));
    // The running animation hides this at once-set 0: 1 is shown until 2.1 s, then the fade. Left
    // at 1, the layer would reappear after 3 s.
    ownOpacity = 0;
}

// ---- behaviours

namespace {
bool &behaviorsFlag()
{
    static bool available = true;
    return available;
}
} // namespace

void ConfettiBehaviorManager::setBehaviorsAvailable(bool available)
{
    // Affects behaviours made from now on; those already stored in emitters keep working.
    behaviorsFlag() = available;
}

bool ConfettiBehaviorManager::behaviorsAvailable()
{
    return behaviorsFlag();
}

std::optional<ConfettiBehavior> ConfettiBehaviorManager::behavior(const QString &type) const
{
    if (!behaviorsAvailable())
        return std::nullopt;
    if (type != QLatin1String("wave") && type != QLatin1String("attractor")
        && type != QLatin1String("drag"))
        return std::nullopt;
    ConfettiBehavior b;
    b.type = type;
    return b;
}

std::optional<ConfettiBehavior> ConfettiBehaviorManager::wave(double x, double y, double z,
                                                              double frequency) const
{
    // Waves keep an empty name, so behaviorNamed cannot find them by their type.
    auto b = behavior(QStringLiteral("wave"));
    if (b) {
        b->forceX = x;
        b->forceY = y;
        b->forceZ = z;
        b->frequency = frequency;
    }
    return b;
}

std::optional<ConfettiBehavior> ConfettiBehaviorManager::attractor(const ConfettiEmitter &emitter,
                                                                   bool isRight) const
{
    // The position is taken from the emitter once; moving the emitter later does not move its
    // attractor.
    auto b = behavior(QStringLiteral("attractor"));
    if (b) {
        b->falloff = -290;
        b->radius = 300;
        b->stiffness = 50;
        b->zPosition = -70;
        b->name = QStringLiteral("attractor");
        // 55 outwards from the emitter and 60 below it (y down: +60).
        b->position = emitter.position + QPointF(isRight ? 55 : -55, 60);
    }
    return b;
}

std::optional<ConfettiBehavior> ConfettiBehaviorManager::drag() const
{
    auto b = behavior(QStringLiteral("drag"));
    if (b) {
        b->name = QStringLiteral("drag");
        b->drag = 2;
    }
    return b;
}

std::vector<ConfettiBehavior> ConfettiBehaviorManager::behaviors(const ConfettiEmitter &emitter,
                                                                 bool isRight) const
{
    std::vector<ConfettiBehavior> list;
    // A slow sideways wave comes first, then a faster and stronger vertical one. With behaviours
    // switched off all four are none and the list is empty.
    for (auto b : {wave(100, 0, 0, 0.5), wave(0, 500, 0, 3), attractor(emitter, isRight), drag()}) {
        if (b)
            list.push_back(*b);
    }
    return list;
}

// The pointer leads into the emitter's own list, so changing that list can invalidate it. Null
// when no name matches.
const ConfettiBehavior *ConfettiEmitter::behaviorNamed(const QString &name) const
{
    for (const auto &b : behaviors) {
        if (b.name == name)
            return &b;
    }
    return nullptr;
}

// ---- simulation

ConfettiModel::ConfettiModel(unsigned seed)
    : m_random(seed)
{ }

int ConfettiModel::addEmitter(ConfettiEmitter emitter)
{
    // emitFrom indexes `pending` by cell, so cells added after this call would have no slot.
    emitter.pending.assign(emitter.cells.size(), 0.0);
    m_emitters.push_back(std::move(emitter));
    // Kept in step with m_emitters: both use the returned index.
    m_emitted.push_back(0);
    return static_cast<int>(m_emitters.size()) - 1;
}

void ConfettiModel::step(double dt)
{
    // Written as a negation so that NaN is refused too.
    if (!(dt > 0))
        return;
    constexpr double maxStep = 1.0 / 120.0;
    // The tolerance stops a rounding remainder from causing one more tiny step. A dt of 0.02 runs
    // as two steps of 1/120 and one of about 0.0033.
    while (dt > 1e-12) {
        const double h = std::min(dt, maxStep);
        substep(h);
        dt -= h;
    }
}

void ConfettiModel::emitFrom(size_t index, double dt)
{
    ConfettiEmitter &e = m_emitters[index];
    // The emitter's birth rate at the middle of the step: exact for the linear ramp it follows.
    const double rate = e.presentedValue(QStringLiteral("birthRate"), e.birthRate);
    if (rate <= 0)
        return;
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_real_distribution<double> turn(0.0, 2 * std::numbers::pi);
    for (size_t c = 0; c < e.cells.size(); ++c) {
        const ConfettiEmitterCell &cell = e.cells[c];
        // Fractions carry over between steps: at rate 0.5, 100 * 0.5 / 120 adds about 0.417, so
        // the third step releases a square and keeps 0.25.
        e.pending[c] += cell.birthRate * rate * dt;
        while (e.pending[c] >= 1.0) {
            e.pending[c] -= 1.0;
            ConfettiParticle p;
            // A point inside the emitter's sphere, seen flat: an ellipse of its size.
            double ex, ey;
            // Points outside the unit circle are drawn again, which spreads the rest evenly over
            // the disc. Reordering random draws changes what a given seed produces.
            do {
                ex = unit(m_random);
                ey = unit(m_random);
            } while (ex * ex + ey * ey > 1.0);
            p.position = e.position + QPointF(ex * e.size.width() / 2, ey * e.size.height() / 2);
            // Speed can be negative, which only reverses a heading that is random anyway.
            const double speed = cell.velocity + cell.velocityRange * unit(m_random);
            const double direction = turn(m_random);
            p.velocity = QPointF(std::cos(direction) * speed, std::sin(direction) * speed);
            p.color = cell.color;
            p.size = cell.particleSize;
            p.lifetime = cell.lifetime;
            p.angle = cell.orientationRange * unit(m_random);
            p.spin = cell.spin + cell.spinRange * unit(m_random);
            p.scale = cell.scale + cell.scaleRange * unit(m_random);
            p.scaleSpeed = cell.scaleSpeed;
            p.flip = turn(m_random);
            // A random phase per square keeps the squares from swaying in unison.
            p.phase = turn(m_random);
            p.yAcceleration = -cell.yAcceleration;
            // Stored as an index, so emitters must not be removed or reordered while squares are
            // in flight.
            p.emitter = static_cast<int>(index);
            m_particles.push_back(p);
            ++m_emitted[index];
        }
    }
}

void ConfettiModel::substep(double dt)
{
    // Emission uses each emitter's state at the middle of the step.
    for (size_t i = 0; i < m_emitters.size(); ++i) {
        m_emitters[i].advanceTime(dt / 2);
        emitFrom(i, dt);
        m_emitters[i].advanceTime(dt / 2);
    }

    // Squares released just above take part at once. The emitter clocks have reached the end of
    // the step, so stiffness and drag are read there.
    for (ConfettiParticle &p : m_particles) {
        const ConfettiEmitter &e = m_emitters[static_cast<size_t>(p.emitter)];
        QPointF a(0, p.yAcceleration);
        for (const ConfettiBehavior &b : e.behaviors) {
            if (b.type == QLatin1String("wave")) {
                const double s = std::sin(2 * std::numbers::pi * b.frequency * p.age + p.phase);
                // The force is given with y up, hence the minus sign.
                a += QPointF(b.forceX, -b.forceY) * s;
            } else if (b.type == QLatin1String("attractor")) {
                const double stiffness
                    = e.presentedValue(ConfettiAnimationManager::stiffnessKey, b.stiffness);
                const QPointF toward = b.position - p.position;
                const double d = std::hypot(toward.x(), toward.y());
                // The pull fades linearly to nothing at the radius: with stiffness 80, a distance
                // of 150 out of 300 gives 40. The lower bound avoids dividing by zero.
                if (d > 1e-6 && d < b.radius)
                    a += toward / d * stiffness * (1.0 - d / b.radius);
            } else if (b.type == QLatin1String("drag")) {
                const double drag = e.presentedValue(ConfettiAnimationManager::dragKey, b.drag);
                // At the peak drag of 10, a 1/120 s step removes about 8% of the speed. Steps
                // above 0.1 s would reverse the motion, one reason to keep them short.
                a -= p.velocity * drag;
            }
        }
        // Velocity is updated first, and the position then uses the new velocity.
        p.velocity += a * dt;
        p.position += p.velocity * dt;
        p.angle += p.spin * dt;
        p.flip += p.spin * 0.5 * dt;
        p.scale = std::max(0.0, p.scale + p.scaleSpeed * dt);
        p.age += dt;
    }
    m_particles.erase(std::remove_if(m_particles.begin(), m_particles.end(),
                                     [](const ConfettiParticle &p) { return p.age >= p.lifetime; }),
                      m_particles.end());
    // The model's own clock drives layer animations such as the fade, not those of the emitters.
    advanceTime(dt);
}

bool ConfettiModel::isIdle() const
{
    // Only the layer's animations are checked; stiffness or drag timelines on an emitter move
    // nothing without squares.
    if (!m_particles.empty() || isAnimating())
        return false;
    return std::none_of(m_emitters.begin(), m_emitters.end(), [](const ConfettiEmitter &e) {
        // An emitter without cells cannot release squares, so its rate is ignored.
        return e.presentedBirthRate() > 0 && !e.cells.empty();
    });
}
