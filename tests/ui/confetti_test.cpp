/*
 * Checks the confetti from its parts up to the window: cells, key-frame timelines, behaviours, the
 * particle model, and the controller that fires three pairs of bursts. An emitter is given cells,
 * behaviours and animations, then handed to a model, which releases and ages squares as it is
 * stepped. Model tests step time by hand, and controller tests put the dispatch clock in manual
 * mode before any burst is scheduled. The random seed, the behaviour switch and the clock mode are
 * shared by the whole process, so tests that change them set them back before they end.
 */
#include "platform/dispatch/dispatchqueue.h"
#include "testsupport.h"
#include "ui/confettiview.h"

#include <QImage>
#include <QUuid>

#include <cmath>
#include <set>

namespace {

// Builds a complete emitter by hand, so model and view tests need no controller. The position has
// to be set before the behaviours are made, because the attractor is placed relative to it.
ConfettiEmitter emitterWithAnimations(const QPointF &at, bool isRight)
{
    ConfettiParticleGenerator generator(5, QStringLiteral("id"));
    ConfettiBehaviorManager behaviors;
    ConfettiAnimationManager animations;
    ConfettiEmitter e;
    e.position = at;
    e.cells = generator.makeEmitterCells(2.0);
    e.behaviors = behaviors.behaviors(e, isRight);
    e.isRight = isRight;
    animations.addAttractorStiffnessAnimation(e);
    animations.addBirthRateAnimation(e);
    animations.addDragAnimation(e);
    return e;
}

} // namespace

TEST(Confetti, CellsCarryTheSevenColoursInANewOrderWithTheStatedFigures)
{
    ConfettiParticleGenerator generator(5, QStringLiteral("abc"));
    // A fixed seed makes the twenty shuffles below the same on every run.
    ConfettiParticleGenerator::seedRandom(7);
    std::set<std::vector<QRgb>> orders;
    for (int i = 0; i < 20; ++i) {
        const auto cells = generator.makeEmitterCells(2.0);
        ASSERT_EQ(cells.size(), 7u);
        std::vector<QRgb> order;
        for (const auto &c : cells) {
            order.push_back(c.color.rgb());
            EXPECT_EQ(c.name, QStringLiteral("abc"));
            EXPECT_EQ(c.birthRate, 100);
            EXPECT_EQ(c.lifetime, 3.0);
            EXPECT_EQ(c.velocity, 0);
            EXPECT_EQ(c.velocityRange, 200);
            EXPECT_EQ(c.yAcceleration, -200);
            EXPECT_EQ(c.spin, 4);
            EXPECT_EQ(c.spinRange, 8);
            EXPECT_EQ(c.scale, 1);
            EXPECT_DOUBLE_EQ(c.scaleRange, 0.3);
            EXPECT_DOUBLE_EQ(c.scaleSpeed, -0.1);
            EXPECT_DOUBLE_EQ(c.beginTime, 0.1);
            EXPECT_EQ(c.contents.size(), QSize(5, 5));
            EXPECT_EQ(c.contents.pixelColor(2, 2).rgb(), c.color.rgb());
        }
        // Seven distinct values among seven cells mean that no colour is repeated or left out.
        EXPECT_EQ(std::set<QRgb>(order.begin(), order.end()).size(), 7u);
        orders.insert(order);
    }
    EXPECT_GT(orders.size(), 1u);
    // The seed is set through a static function and outlives this generator, so the 7 is not left
    // in force for later tests.
    ConfettiParticleGenerator::seedRandom(0);
}

TEST(Confetti, TimelinesFollowTheirKeyFrames)
{
    ConfettiEmitter e;
    ConfettiAnimationManager m;
    m.addBirthRateAnimation(e);
    m.addDragAnimation(e);
    m.addAttractorStiffnessAnimation(e);
    const auto &stiffKey = ConfettiAnimationManager::stiffnessKey;
    const auto &dragKey = ConfettiAnimationManager::dragKey;
    struct Row
    {
        // A negative stiffness marks a row whose stiffness is not checked, used for times when the
        // ease-out curve is still moving.
        double t, birth, drag, stiffness;
    };
    // Stiffness: 80 to 5 over the first 0.4 of 3 s on the ease-out curve, then 5, then the
    // behaviour's own 50 once the animation is over. Drag and birth rate are linear.
    for (const Row &r : {Row{0.0, 1.0, 0.0, 80}, Row{0.075, 0.5, 10.0 * 0.075 / 0.35, -1},
                         Row{0.2, 0, 10.0 * 0.2 / 0.35, -1}, Row{0.5, 0, 2, -1}, Row{1.0, 0, 2, 5},
                         Row{2.9, 0, 2, 5}, Row{3.1, 0, 2, 50}}) {
        // Each row starts from a fresh copy, so t counts from zero and not from the previous row.
        ConfettiEmitter at = e;
        at.advanceTime(r.t);
        EXPECT_NEAR(at.presentedValue(QStringLiteral("birthRate"), 0), r.birth, 1e-9) << r.t;
        // The second argument is the value reported when no animation is running. Drag climbs
        // towards 10 over 0.35 s, so it is about 5.71 at 0.2 s, and by 0.5 s it is back at the 2
        // passed in here.
        EXPECT_NEAR(at.presentedValue(dragKey, 2), r.drag, 1e-9) << r.t;
        if (r.stiffness >= 0) {
            EXPECT_NEAR(at.presentedValue(stiffKey, 50), r.stiffness, 1e-6) << r.t;
        }
    }
    // Ease-out runs ahead of a straight line early on.
    ConfettiEmitter early = e;
    early.advanceTime(0.3);
    // 0.3 s is a tenth of the 3 s timeline and so a quarter of the falling part, where a straight
    // line would stand at 80 - 18.75 = 61.25.
    const double linear = 80 - 75 * (0.1 / 0.4);
    EXPECT_LT(early.presentedValue(stiffKey, 50), linear);

    ConfettiModel layer;
    m.addFadeOut(layer, layer.opacity);
    // The stored opacity drops to 0 at once while the animation still presents 1. That is why the
    // layer stays invisible when the animation ends.
    EXPECT_EQ(layer.opacity, 0);
    // The fade is flat until 2.1 s and then linear over 0.9 s: at 2.55 s half of it is left, at
    // 2.99 s only 0.01 / 0.9.
    for (auto [t, expected] : {std::pair{0.0, 1.0},
                               {2.1, 1.0},
                               {2.55, 0.5},
                               {2.99, 0.01 / 0.9},
                               {3.0, 0.0},
                               {10.0, 0.0}}) {
        ConfettiModel at = layer;
        at.advanceTime(t);
        EXPECT_NEAR(at.presentedOpacity(), expected, 1e-6) << t;
    }
}

TEST(Confetti, BehavioursAreMadeInOrderOrLeftOut)
{
    ConfettiBehaviorManager manager;
    ConfettiEmitter e;
    e.position = QPointF(100, 900);
    auto left = manager.behaviors(e, false);
    ASSERT_EQ(left.size(), 4u);
    EXPECT_EQ(left[0].type, QStringLiteral("wave"));
    EXPECT_EQ(left[0].forceX, 100);
    EXPECT_EQ(left[0].frequency, 0.5);
    EXPECT_EQ(left[1].forceY, 500);
    EXPECT_EQ(left[1].frequency, 3);
    EXPECT_EQ(left[2].name, QStringLiteral("attractor"));
    EXPECT_EQ(left[2].falloff, -290);
    EXPECT_EQ(left[2].radius, 300);
    EXPECT_EQ(left[2].stiffness, 50);
    EXPECT_EQ(left[2].zPosition, -70);
    EXPECT_EQ(left[2].position, QPointF(45, 960)); // 60 below the emitter, y down
    EXPECT_EQ(left[3].name, QStringLiteral("drag"));
    EXPECT_EQ(left[3].drag, 2);
    // The attractor is mirrored: 55 to the left of a left emitter (100 - 55 = 45), 55 to the right
    // of a right one.
    EXPECT_EQ(manager.behaviors(e, true)[2].position, QPointF(155, 960));
    // An unknown type gives an empty result, which is how a behaviour can be left out.
    EXPECT_FALSE(manager.behavior(QStringLiteral("vortex")));

    ConfettiBehaviorManager::setBehaviorsAvailable(false);
    EXPECT_TRUE(manager.behaviors(e, false).empty());
    // The switch is static, so leaving it off would strip the behaviours from emitters made in
    // later tests.
    ConfettiBehaviorManager::setBehaviorsAvailable(true);
}

TEST(Confetti, AnEmitterReleasesItsSquaresWhileTheBirthRateRunsAndTheyLiveThreeSeconds)
{
    for (bool withBehaviours : {true, false}) {
        ConfettiBehaviorManager::setBehaviorsAvailable(withBehaviours);
        ConfettiModel model(42);
        model.addEmitter(emitterWithAnimations(QPointF(0, 900), false));
        // The emitter already holds its behaviours, or their absence, so the switch can go back on
        // before the model is stepped.
        ConfettiBehaviorManager::setBehaviorsAvailable(true);
        EXPECT_EQ(model.emitters()[0].behaviors.size(), withBehaviours ? 4u : 0u);

        // 100 per second per colour at a birth rate falling from 1 to 0 over 0.15 s: 7.5 owed,
        // so 7 squares of each of the 7 colours.
        model.step(0.1);
        // At 0.1 s about 6.7 squares per colour are owed. The exact count is left open and only
        // the total after the birth rate has ended is fixed.
        const int early = model.emittedCount(0);
        EXPECT_GT(early, 0);
        model.step(0.1);
        EXPECT_EQ(model.emittedCount(0), 49);
        model.step(1.0);
        EXPECT_EQ(model.emittedCount(0), 49);
        // 1.2 s have passed, well within the 3 s lifetime, so every square released is still
        // present.
        EXPECT_EQ(model.particles().size(), 49u);
        for (const auto &p : model.particles()) {
            EXPECT_NEAR(p.size, 5, 1e-9);
            EXPECT_TRUE(std::isfinite(p.position.x()) && std::isfinite(p.position.y()));
            EXPECT_GE(p.scale, 0);
        }
        EXPECT_FALSE(model.isIdle());
        // The last square was born before 0.15 s, the first after 0: all gone by 3.15 s.
        model.step(1.75);
        // The clock is now at 0.1 + 0.1 + 1.0 + 1.75 = 2.95 s, so not even the first square has
        // reached 3 s.
        EXPECT_FALSE(model.particles().empty());
        model.step(0.2);
        EXPECT_TRUE(model.particles().empty());
        EXPECT_TRUE(model.isIdle());
    }
}

TEST(Confetti, SquaresFallUnderGravityWithoutBehaviours)
{
    ConfettiBehaviorManager::setBehaviorsAvailable(false);
    ConfettiModel model(1);
    model.addEmitter(emitterWithAnimations(QPointF(500, 500), false));
    ConfettiBehaviorManager::setBehaviorsAvailable(true);
    // This step covers the whole 0.15 s of births, so both sums are taken over the same squares. A
    // square born between them would spoil the average.
    model.step(0.15);
    double before = 0;
    for (const auto &p : model.particles())
        before += p.velocity.y();
    // The cells carry a yAcceleration of -200 with y up; in the view's downward y that becomes
    // +200, and 0.5 s of it adds 100.
    model.step(0.5);
    double after = 0;
    for (const auto &p : model.particles())
        after += p.velocity.y();
    // y down: 200 points per second squared adds 100 points per second to every square.
    EXPECT_NEAR((after - before) / model.particles().size(), 100, 1e-6);
}

TEST(Confetti, BurstsSitBelowTheCornersAndTheViewFades)
{
    // Manual time has to be on before startConfetti, which schedules the second and third bursts.
    qv::DispatchClock::useManualClock();
    ConfettiViewController controller(QRect(0, 0, 1440, 900));
    ConfettiView *view = controller.view();
    EXPECT_EQ(view->size(), QSize(1440, 900));
    EXPECT_TRUE(view->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_DOUBLE_EQ(controller.particleGenerator()->particleSize, 5.0);
    EXPECT_FALSE(QUuid::fromString(controller.particleGenerator()->particleID).isNull());

    controller.startConfetti();
    // A reference to the live list, so the waits below see it grow as bursts arrive.
    auto &emitters = view->model().emitters();
    ASSERT_EQ(emitters.size(), 2u);
    // The first pair sits 2% of the screen outside the corners: 1440 * 0.02 = 28.8 sideways and
    // 900 * 0.02 = 18 down. The second pair uses 1% (14.4 and 9), the third the corners
    // themselves.
    EXPECT_EQ(emitters[0].position, QPointF(-28.8, 918));
    EXPECT_EQ(emitters[1].position, QPointF(1468.8, 918));
    EXPECT_FALSE(emitters[0].isRight);
    EXPECT_TRUE(emitters[1].isRight);
    EXPECT_EQ(emitters[0].size, QSizeF(100, 80));
    // The emitter's own rate is 0, so squares come only while the birth rate animation overrides
    // it.
    EXPECT_EQ(emitters[0].birthRate, 0);
    EXPECT_TRUE(view->isAnimating());

    qv::DispatchClock::advance(0.1);
    // Moving the clock makes the burst due; the wait gives it the chance to run.
    qvtest::waitUntil([&] { return emitters.size() == 4; });
    ASSERT_EQ(emitters.size(), 4u);
    EXPECT_EQ(emitters[2].position, QPointF(-14.4, 909));
    EXPECT_EQ(emitters[3].position, QPointF(1454.4, 909));
    qv::DispatchClock::advance(0.2);
    qvtest::waitUntil([&] { return emitters.size() == 6; });
    ASSERT_EQ(emitters.size(), 6u);
    EXPECT_EQ(emitters[4].position, QPointF(0, 900));
    EXPECT_EQ(emitters[5].position, QPointF(1440, 900));

    // Stepped by hand from here: 3 s of fade, then invisible for good.
    view->advance(1.0);
    // One second in, the fade has not begun, since opacity holds at 1 until 2.1 s. The next step
    // goes past its end at 3 s.
    EXPECT_DOUBLE_EQ(view->model().presentedOpacity(), 1.0);
    view->advance(2.1);
    EXPECT_DOUBLE_EQ(view->model().presentedOpacity(), 0.0);
    view->advance(3.0);
    EXPECT_TRUE(view->model().isIdle());
    EXPECT_FALSE(view->isAnimating());
    qv::DispatchClock::useRealClock();
}

TEST(Confetti, AReleasedControllerFiresNoLaterBurst)
{
    qv::DispatchClock::useManualClock();
    {
        // The inner scope destroys the controller while the bursts at 0.1 s and 0.3 s are still
        // pending. Advancing by 1 s afterwards makes both of them due.
        ConfettiViewController controller(QRect(0, 0, 200, 100));
        controller.startConfetti();
    }
    qv::DispatchClock::advance(1.0);
    qvtest::spin(50); // a late burst on a released controller would crash here
    qv::DispatchClock::useRealClock();
    SUCCEED();
}

TEST(Confetti, WithoutAScreenEverythingSitsAtTheOrigin)
{
    qv::DispatchClock::useManualClock();
    ConfettiViewController controller(QRect{});
    controller.startConfetti();
    // An empty rectangle gives squares of size 0, so the cells below have null images, and the
    // model must still step with them.
    EXPECT_EQ(controller.particleGenerator()->particleSize, 0);
    for (const auto &e : controller.view()->model().emitters())
        EXPECT_EQ(e.position, QPointF(0, 0));
    controller.view()->advance(0.2);
    for (const auto &c : controller.view()->model().emitters()[0].cells)
        EXPECT_TRUE(c.contents.isNull());
    qv::DispatchClock::useRealClock();
}

TEST(Confetti, TheViewDrawsTheSquaresInTheirColours)
{
    ConfettiView view;
    view.resize(200, 200);
    ConfettiBehaviorManager::setBehaviorsAvailable(false);
    ConfettiEmitter e = emitterWithAnimations(QPointF(100, 100), false);
    ConfettiBehaviorManager::setBehaviorsAvailable(true);
    // With no area to spawn in and no speed, gravity, spin or size spread, every square stays
    // upright on (100, 100), so one pixel can be checked.
    e.size = QSizeF(0, 0);
    for (auto &c : e.cells) {
        c.velocityRange = 0;
        c.yAcceleration = 0;
        c.particleSize = 20;
        c.scaleRange = 0;
        c.spin = 0;
        c.spinRange = 0;
        c.orientationRange = 0;
        // All cells get the same colour, so it does not matter which square is painted last. The
        // contents images keep their old colours, so the red must come from this field.
        c.color = Qt::red;
    }
    view.model().addEmitter(e);
    // Past the 0.15 s of births and far from the end of the 3 s lifetime, so squares are there to
    // draw.
    view.advance(0.2);
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background; otherwise the corner pixel checked
    // below would not stay transparent.
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(image.pixelColor(100, 100).rgb(), QColor(Qt::red).rgb());
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
}
