/*
 * Tests a themed button in two layers: the functions that turn flags into a visual state and a
 * state into colours and an image, then live widgets driven by synthetic events and read back
 * through accessors and grabbed pixels. The fixture turns the static animation switch off before
 * each test, so that a state change shows at once, and on again afterwards; the last test turns it
 * on itself. The override cursor belongs to the whole application too, so the fixture empties its
 * stack after each test.
 */
#include "testsupport.h"
#include "ui/themedbutton.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

namespace {

using S = ButtonVisualState;

// The mask flag is set on the icon and leaves the pixmap in the given colour, so a test can tell a
// recoloured drawing from a plain one.
QIcon squareIcon(const QColor &colour, int side = 10, bool mask = false)
{
    QPixmap pixmap(side, side);
    pixmap.fill(colour);
    QIcon icon(pixmap);
    icon.setIsMask(mask);
    return icon;
}

struct ThemedButtonTest : ::testing::Test
{
    void SetUp() override { ThemedButton::setAnimationsEnabled(false); }
    void TearDown() override
    {
        ThemedButton::setAnimationsEnabled(true);
        // Override cursors form a stack, so one restore may not be enough. A test may end while
        // its button is still hovered, and a hand left on the stack would upset the next test's
        // cursor checks.
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
    }
    // sendEvent runs the handler before it returns, so a test can check the result on the next
    // line without moving a real pointer or showing the window.
    static void enter(QWidget *w)
    {
        QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(w, &e);
    }
    static void leave(QWidget *w)
    {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(w, &e);
    }
};

} // namespace

TEST_F(ThemedButtonTest, DisabledBeatsPressedBeatsHover)
{
    struct Row
    {
        bool enabled, pressed, hovering;
        S state;
    };
    // Each row takes away the winner of the row before: with enabled false the other two flags do
    // not count, then pressed beats hovering, then hovering stands alone.
    for (const Row &r : {Row{false, true, true, S::disabled}, Row{true, true, true, S::pressed},
                         Row{true, false, true, S::hover}, Row{true, false, false, S::normal}}) {
        EXPECT_EQ(buttonVisualState(r.enabled, r.pressed, r.hovering), r.state);
    }
}

TEST_F(ThemedButtonTest, ResolversFallBackOnlyWhereTheStyleIsMissing)
{
    // No style below uses this colour, so getting it back proves that the resolver took the
    // fallback it was passed.
    const QColor primary(1, 2, 3);
    const QIcon normalImage = squareIcon(Qt::red);
    ButtonStyleContent c;
    c.normal = ButtonStateStyle{QColor(Qt::blue), QColor(Qt::white), normalImage};
    c.hover = ButtonStateStyle{QColor(Qt::green), std::nullopt, std::nullopt};
    // Yellow is expected nowhere below, so a resolver that picked the inactive style for another
    // state would be caught.
    c.inactive = ButtonStateStyle{QColor(Qt::yellow), QColor(Qt::yellow), std::nullopt};
    // A style that is present but empty differs from one that was never set: pressed ends up
    // transparent, while disabled, which is not assigned at all, takes normal's blue.
    c.pressed = ButtonStateStyle{};

    EXPECT_EQ(c.fillColor(S::hover), QColor(Qt::green));
    EXPECT_EQ(c.textColor(S::hover, primary), primary); // own style without text: primary
    // QIcon has no equality operator; copies that share their data have the same cache key, so
    // equal keys mean the very same image.
    EXPECT_EQ(c.image(S::hover)->cacheKey(), normalImage.cacheKey()); // image does fall back
    EXPECT_EQ(c.fillColor(S::pressed), QColor(Qt::transparent)); // own style without fill
    EXPECT_EQ(c.fillColor(S::disabled), QColor(Qt::blue)); // no own style: normal's
    EXPECT_EQ(c.textColor(S::disabled, primary), QColor(Qt::white));

    ButtonStyleContent empty;
    EXPECT_EQ(empty.fillColor(S::normal), QColor(Qt::transparent));
    EXPECT_EQ(empty.textColor(S::hover, primary), primary);
    EXPECT_FALSE(empty.image(S::pressed));
    EXPECT_EQ(empty.font.pointSizeF(), 13);
}

TEST_F(ThemedButtonTest, FillFollowsTheStateAndTheHandShowsWhileHovered)
{
    ButtonStyleContent c;
    c.normal = ButtonStateStyle{QColor(Qt::blue), QColor(Qt::white), std::nullopt};
    c.hover = ButtonStateStyle{QColor(Qt::green), QColor(Qt::white), std::nullopt};
    c.pressed = ButtonStateStyle{QColor(Qt::red), QColor(Qt::white), std::nullopt};
    c.disabled = ButtonStateStyle{QColor(Qt::gray), QColor(Qt::white), std::nullopt};
    c.title = QStringLiteral("Go");
    // This makes a press shrink the button to 0.92; the next test leaves the field at its default
    // and expects the scale to stay 1.0.
    c.animateClicks = true;
    int clicks = 0;
    ThemedButton button([&] { ++clicks; }, c, false);
    button.resize(80, 30);
    // The sample lies at x 3 of 80, half way down: far enough left to miss the centred title,
    // whose glyphs would otherwise give the text colour instead of the fill.
    auto centre = [&] { return button.grab().toImage().pixelColor(3, 15); };
    EXPECT_EQ(centre(), QColor(Qt::blue));

    enter(&button);
    EXPECT_TRUE(button.isHovering());
    EXPECT_EQ(centre(), QColor(Qt::green));
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::PointingHandCursor);

    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(40, 15));
    EXPECT_EQ(button.visualState(), S::pressed);
    EXPECT_DOUBLE_EQ(button.pressScale(), 0.92);
    // The fill is read from the accessor here. At 0.92 the 80 wide button is only 73.6 wide, so
    // the pixel near the edge that centre() samples need not be covered.
    EXPECT_EQ(button.displayedFill(), QColor(Qt::red));
    // Leaving while pressed changes neither the hover flag nor the cursor.
    leave(&button);
    EXPECT_TRUE(button.isHovering());
    // The release still counts as a click although a leave came in between, and the kept hover
    // flag makes the state fall back to hover instead of normal.
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(40, 15));
    EXPECT_EQ(clicks, 1);
    EXPECT_DOUBLE_EQ(button.pressScale(), 1.0);
    EXPECT_EQ(button.visualState(), S::hover);
    // Entering again does not stack a second hand; one leave restores the cursor.
    enter(&button);
    leave(&button);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    button.setDisabled(true);
    EXPECT_EQ(centre(), QColor(Qt::gray));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(40, 15), 300);
    EXPECT_EQ(clicks, 1);
    // Hover still registers while disabled, so re-enabling under the pointer shows hover.
    enter(&button);
    EXPECT_EQ(button.visualState(), S::disabled);
    button.setDisabled(false);
    EXPECT_EQ(button.visualState(), S::hover);
}

TEST_F(ThemedButtonTest, WithoutClickAnimationThePressedLookStillApplies)
{
    ButtonStyleContent c;
    c.normal = ButtonStateStyle{QColor(Qt::blue), std::nullopt, std::nullopt};
    c.pressed = ButtonStateStyle{QColor(Qt::red), std::nullopt, std::nullopt};
    // No action is given, so the release at the end also covers a click with nothing to call.
    ThemedButton button(nullptr, c, false);
    button.resize(40, 40);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_DOUBLE_EQ(button.pressScale(), 1.0);
    // At scale 1.0 the fill reaches the edges, so even the pixel at (1, 1) must be red.
    EXPECT_EQ(button.grab().toImage().pixelColor(1, 1), QColor(Qt::red));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(20, 20));
}

TEST_F(ThemedButtonTest, ArrangementsPlaceImageAndTitle)
{
    ButtonStyleContent c;
    c.normal = ButtonStateStyle{QColor(Qt::black), QColor(Qt::white), squareIcon(Qt::red, 10)};
    c.title = QStringLiteral("Record");
    struct Row
    {
        ImageLayout layout;
        bool imageLeft;
        bool imageAbove;
    };
    for (const Row &r :
         {Row{ImageLayout::leading, true, false}, Row{ImageLayout::center, true, false},
          Row{ImageLayout::trailing, false, false}, Row{ImageLayout::centerTrailing, false, false},
          Row{ImageLayout::centerTop, false, true}}) {
        c.imageLayout = r.layout;
        ThemedButton button(nullptr, c, false);
        button.resize(200, 60);
        const QRectF image = button.imageRect();
        const QRectF title = button.titleRect();
        if (r.imageAbove) {
            EXPECT_DOUBLE_EQ(image.bottom(), title.top()); // spacing 0
            EXPECT_NEAR(image.center().x(), 100, 0.5);
        } else if (r.imageLeft) {
            // Side by side, image and title are 3 apart whichever comes first; the centre variants
            // differ from leading and trailing in name but give the same order here.
            EXPECT_DOUBLE_EQ(image.right() + 3, title.left());
        } else {
            EXPECT_DOUBLE_EQ(title.right() + 3, image.left());
        }
        // Content is centred in the frame.
        const QRectF both = image.united(title);
        // Half of the 200 wide button is 100. The tolerance of 0.5 leaves room for rounding when
        // the joint width of image and title is odd.
        EXPECT_NEAR(both.center().x(), 100, 0.5) << int(r.layout);
    }

    // A long title is never cut: the button asks for its full width.
    c.title = QStringLiteral("A rather long title that must stay on one line");
    c.imageLayout = ImageLayout::leading;
    ThemedButton wide(nullptr, c, false);
    // 10 is the side of the image and 3 the gap to the title. The hint may be larger, so padding
    // can change without breaking the test.
    EXPECT_GE(wide.sizeHint().width(), QFontMetrics(c.font).horizontalAdvance(*c.title) + 10 + 3);
}

TEST_F(ThemedButtonTest, TemplateImagesDrawWhiteAndOthersKeepTheirColours)
{
    for (bool mask : {true, false}) {
        ButtonStyleContent c;
        c.normal = ButtonStateStyle{QColor(Qt::black), std::nullopt, squareIcon(Qt::red, 10, mask)};
        ThemedButton button(nullptr, c, false);
        button.resize(40, 40);
        // The 10 wide icon in the middle of a 40 wide button spans 15 to 25, so (20, 20) lies
        // inside it. Both icons are red, so white can only come from the mask flag.
        const QColor middle = button.grab().toImage().pixelColor(20, 20);
        EXPECT_EQ(middle, mask ? QColor(Qt::white) : QColor(Qt::red));
    }
}

TEST_F(ThemedButtonTest, StateChangesAnimate)
{
    ThemedButton::setAnimationsEnabled(true);
    ButtonStyleContent c;
    c.normal = ButtonStateStyle{QColor(0, 0, 0), std::nullopt, std::nullopt};
    c.hover = ButtonStateStyle{QColor(200, 0, 0), std::nullopt, std::nullopt};
    ThemedButton button(nullptr, c, false);
    enter(&button);
    // An animated change must not jump: straight after the event the old fill is still displayed,
    // and it moves only once the event loop runs in the wait below.
    EXPECT_EQ(button.displayedFill(), QColor(0, 0, 0)); // not yet
    // The result of the wait is not checked here; if it times out, the comparison below fails and
    // prints the colour that was reached.
    qvtest::waitUntil([&] { return button.displayedFill() == QColor(200, 0, 0); });
    EXPECT_EQ(button.displayedFill(), QColor(200, 0, 0));
    leave(&button);
}
