// Drawn buttons rendered offscreen: per-state colours are read back from the pixels.

#include "testsupport.h"
#include "ui/colorbutton.h"
#include "ui/cursorbutton.h"
#include "ui/custombutton.h"
#include "ui/custombuttonstyle.h"
#include "ui/fancybutton.h"
#include "ui/menurowbutton.h"
#include "ui/popupbutton.h"

#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace {

// Keeps the offscreen pointer away from the test windows, so only the test's own enter and leave
// events reach them.
class ButtonsTest : public ::testing::Test
{
protected:
    void SetUp() override { QCursor::setPos(QPoint(2000, 2000)); }
};

// Renders the widget into an image, so nothing has to be visible on a screen. The colour is built
// from a plain RGB value and comes out opaque, which is why it can be compared directly with the
// opaque constants below. The default point lies near the top left corner, away from a centred
// title.
QColor pixel(QWidget &w, QPoint at = QPoint(3, 3))
{
    return QColor(w.grab().toImage().pixel(at));
}

// Sends the enter event straight to the widget and leaves the real cursor where it is. The short
// spin lets hover work that the button has put off run, so callers can check the result at once.
void hoverIn(QWidget &w)
{
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), w.mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(&w, &e);
    qvtest::spin(5);
}

void hoverOut(QWidget &w)
{
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(&w, &e);
    qvtest::spin(5);
}

// Each colour is strong in a different channel, so a button that shows the wrong state's
// background cannot pass by a near match.
const QColor kNormal(200, 30, 30);
const QColor kActive(30, 200, 30);
const QColor kHover(30, 30, 200);

} // namespace

TEST_F(ButtonsTest, CustomButton_NormalHoverPressedColours)
{
    CustomButton b;
    b.resize(80, 30);
    // Without this a pixel read straight after a change could catch a colour on its way between
    // two states.
    b.shouldAnimate = false;
    b.setBackgroundColor(kNormal);
    b.setActiveBackgroundColor(kActive);
    b.setHoverBackgroundColor(kHover);
    b.show();
    qvtest::spin(20);
    hoverOut(b); // the offscreen pointer may start inside the new window
    EXPECT_EQ(pixel(b), kNormal);

    std::vector<bool> changes;
    // The check inside runs for both reports. On entering, the flag is still false because the
    // hover has not landed; on leaving, it must already be false again.
    b.didMouseChange = [&](bool inside) {
        changes.push_back(inside);
        EXPECT_EQ(b.isMouseInside, false); // reported before the deferred hover lands
    };
    hoverIn(b);
    EXPECT_TRUE(b.isMouseInside);
    EXPECT_EQ(pixel(b), kHover);
    hoverOut(b);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(pixel(b), kNormal);

    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    // The pointer has left by now, so the background after the click comes from the state alone.
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(b.state(), ControlState::on); // every completed click toggles once
    EXPECT_EQ(pixel(b), kActive);
    // Hover wins over the active background.
    hoverIn(b);
    EXPECT_EQ(pixel(b), kHover);
    hoverOut(b);
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(b.state(), ControlState::off);
    EXPECT_EQ(pixel(b), kNormal);
}

TEST_F(ButtonsTest, CustomButton_AnimatedColoursReachTheirTargets)
{
    CustomButton b;
    b.resize(40, 20);
    b.setBackgroundColor(kNormal);
    b.setActiveBackgroundColor(kActive);
    b.setState(ControlState::on);
    b.updateColors();
    // Animation is left as it comes here, so the shown colour is polled for up to two seconds
    // instead of being read once.
    EXPECT_TRUE(qvtest::waitUntil([&] { return b.shownBackgroundColor() == kActive; }, 2000));
    // A later change cuts the first short and the colour ends at the second target.
    b.setState(ControlState::off);
    b.updateColors();
    // The fade back to the normal colour has only just been asked for when its target is replaced.
    // kHover serves as a plain background here; no hover is involved.
    b.setBackgroundColor(kHover);
    b.updateColors();
    EXPECT_TRUE(qvtest::waitUntil([&] { return b.shownBackgroundColor() == kHover; }, 2000));
}

TEST_F(ButtonsTest, CustomButton_DisabledPassesClicksAndIsDimmed)
{
    QWidget behind;
    behind.resize(100, 50);
    CustomButton b(&behind);
    b.setGeometry(0, 0, 100, 50);
    b.shouldAnimate = false;
    b.setBackgroundColor(Qt::black);
    behind.show();
    b.setEnabled(false);
    // The qualified call asks Qt's own flag. It stays true after the button is switched off, so
    // the dimming and the mouse transparency checked next are the button's own doing.
    EXPECT_TRUE(b.QWidget::isEnabled());
    EXPECT_EQ(b.alphaValue(), 0.5);
    EXPECT_TRUE(b.testAttribute(Qt::WA_TransparentForMouseEvents));
    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 0);
    b.setDisabled(true);
    b.setEnabled(true);
    EXPECT_EQ(b.alphaValue(), 1.0); // enabling looks at the enabled flag alone
    // The disabled flag is already set, yet setting it again dims the button once more. The alpha
    // follows the setter called last: 1.0 after setEnabled(true), 0.5 after this, although
    // isEnabled() still says true.
    b.setDisabled(true);
    EXPECT_EQ(b.alphaValue(), 0.5);
    EXPECT_TRUE(b.isEnabled());
}

TEST_F(ButtonsTest, CustomButton_ShadowPathAndStylePresets)
{
    CustomButton b;
    EXPECT_FALSE(b.hasShadowPath());
    b.resize(40, 20);
    // The shadow path exists only while there is a shadow to draw: an opacity of 0.5 creates it,
    // and 0 takes it away again.
    b.setShadowOpacity(0.5);
    EXPECT_TRUE(b.hasShadowPath());
    b.setShadowOpacity(0);
    EXPECT_FALSE(b.hasShadowPath());
    b.setState(ControlState::on);
    b.setActiveShadowRadius(-1);
    EXPECT_EQ(b.shownShadowRadius(), -1); // written through while on

    CustomButton primary;
    primary.resize(80, 30);
    CustomButtonStyleHelper::applyPrimaryBlueTo(&primary, false);
    primary.show();
    EXPECT_EQ(primary.borderWidth(), 0);
    // Sampled at mid width near the top edge, clear of the corners, where a corner radius would
    // let the surroundings show.
    EXPECT_EQ(pixel(primary, QPoint(40, 2)), CustomButtonStyleHelper::primaryBlue());

    CustomButton secondary;
    secondary.resize(80, 30);
    CustomButtonStyleHelper::applySecondaryWhiteTo(&secondary);
    secondary.show();
    EXPECT_EQ(pixel(secondary, QPoint(40, 4)), QColor(Qt::white));
    // The click toggles the button on, and the preset's colours for that state must show: the
    // pressed blue behind white text.
    QTest::mouseClick(&secondary, Qt::LeftButton);
    EXPECT_EQ(pixel(secondary, QPoint(40, 4)), CustomButtonStyleHelper::primaryBluePressed());
    EXPECT_EQ(secondary.shownTextColor(), QColor(Qt::white));

    CustomButton link;
    // Set before the preset is applied, to show that the link style leaves an existing corner
    // radius alone.
    link.setCornerRadius(7);
    CustomButtonStyleHelper::applyLinkTo(&link);
    EXPECT_EQ(link.cornerRadius(), 7);
    EXPECT_EQ(link.textColor(), CustomButtonStyleHelper::primaryBlue());
}

TEST_F(ButtonsTest, CustomButton_IntrinsicWidthPaddings)
{
    CustomButton b;
    b.setTitle(QStringLiteral("Choose"));
    // Measured before the paddings are set, so the later check needs only the difference and does
    // not depend on the font.
    const int base = b.sizeHint().width();
    b.autoWidth = true;
    b.textPaddingLeft = 10;
    b.imagePaddingLeft = 4;
    b.widthInset = 2;
    // 12 is the 10 of text padding plus the 2 of width inset. The 4 of image padding adds nothing,
    // as this button was given no image.
    EXPECT_EQ(b.sizeHint().width(), base + 12);
}

TEST_F(ButtonsTest, FancyButton_PressHoverLeaveAndDisabled)
{
    FancyButton b;
    b.resize(80, 30);
    b.setBackgroundColor(kNormal);
    b.setActiveBackgroundColor(kActive);
    b.setHoverBackgroundColor(kHover);
    b.setHoverTextColor(Qt::white);
    b.show();
    EXPECT_EQ(pixel(b), kNormal);
    hoverIn(b);
    EXPECT_EQ(pixel(b), kHover);

    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(b.state(), ControlState::on);
    // The pointer is still inside, so here the active background wins over the hover one, the
    // reverse of CustomButton.
    EXPECT_EQ(pixel(b), kActive);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(10, 10));
    // The state is on only while the button is held: the press turned it on and the release turns
    // it off, with one click sent.
    EXPECT_EQ(b.state(), ControlState::off);
    EXPECT_EQ(clicked.count(), 1);

    // Press, leave, release outside: the state returns on leaving and no action is sent.
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
    hoverOut(b);
    EXPECT_EQ(b.state(), ControlState::off);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(pixel(b), kNormal);

    // Both hover colours clear: the normal look while hovered.
    b.setHoverBackgroundColor(Qt::transparent);
    b.setHoverTextColor(Qt::transparent);
    hoverIn(b);
    EXPECT_EQ(pixel(b), kNormal);

    b.setEnabled(false);
    // Dimmed to 0.6, where a disabled CustomButton goes to 0.5.
    EXPECT_EQ(b.alphaValue(), 0.6);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(b.isMouseDown);
}

TEST_F(ButtonsTest, FancyButton_MixedStateAndTitleLayout)
{
    FancyButton b;
    // Odd sizes make centring produce halves: a title 40 wide in 101 would start at 30.5. The
    // whole-number checks below therefore depend on the frame being rounded.
    b.resize(101, 41);
    b.setState(ControlState::mixed);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
    // Press and release each flip the state, and mixed flips to off as on would. A click therefore
    // goes mixed, off, on, where one that starts at off goes on, off.
    EXPECT_EQ(b.state(), ControlState::off);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(b.state(), ControlState::on);

    b.setTitle(QStringLiteral("Update"));
    const QRectF frame = b.titleFrame();
    EXPECT_EQ(frame.x(), std::round(frame.x()));
    EXPECT_EQ(frame.y(), std::round(frame.y()));
    b.setTitleBaselineOffset(3);
    EXPECT_EQ(b.titleFrame().x(), frame.x());
    // A positive offset raises the title: y grows downwards, so a frame at y 12 would move to 9
    // while x stays.
    EXPECT_EQ(b.titleFrame().y(), frame.y() - 3);
}

TEST_F(ButtonsTest, ColorButton_MomentaryToggleAndFades)
{
    ColorButton b;
    b.resize(60, 24);
    b.setBackground(kNormal);
    b.setActive(kActive);
    b.show();
    EXPECT_EQ(pixel(b, QPoint(30, 12)), kNormal);
    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(b.state(), ControlState::on);
    // The press starts a fade, so the pixel is read only once it has ended. The state itself has
    // already changed.
    EXPECT_TRUE(qvtest::waitUntil([&] { return !b.isFading(); }, 2000));
    EXPECT_EQ(pixel(b, QPoint(30, 12)), kActive);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(b.state(), ControlState::off);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !b.isFading(); }, 2000));
    EXPECT_EQ(pixel(b, QPoint(30, 12)), kNormal);

    b.setMomentary(false);
    // Without the momentary mode a full click leaves the state flipped, so the button stays on
    // after the release.
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(b.state(), ControlState::on);

    // Hovered-out while pressed: the state flips back and no action is sent.
    b.setState(ControlState::off);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
    hoverOut(b);
    EXPECT_EQ(b.state(), ControlState::off);
    // This release is inside the button, and still sends nothing: leaving has already cancelled
    // the press, and coming back does not revive it.
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(10, 10));
    // One click from the momentary press and one from the toggle; the cancelled press adds none.
    EXPECT_EQ(clicked.count(), 2);
}

// A press that moves with the button held is a click while the pointer stays on the button, to
// its last device pixel at scale 2 (half a logical pixel from the edge), and is cancelled once it
// leaves.
TEST_F(ButtonsTest, ColorButton_APressThatTremblesOnTheButtonStillClicks)
{
    ColorButton b;
    b.resize(70, 28);
    b.show();
    struct Case
    {
        const char *what;
        QPointF press;
        QPointF moved;
        int clicks;
    };
    // The button is 70 by 28, so its whole pixels end at 69 and 27. Rounding {69.5, 27.5} would
    // give (70, 28), just outside, and the second case would lose its click. In the last case x =
    // 71 is truly past the edge.
    const Case cases[] = {
        {"in the middle", {35, 14}, {36, 15}, 1},
        {"on the last device pixel at scale 2", {69.5, 27.5}, {69.5, 27}, 1},
        {"on the first device pixel at scale 2", {0, 0}, {0.5, 0.5}, 1},
        {"moved off the button", {35, 14}, {71, 14}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new spy for each case starts its count at 0. The button itself is shared, so each case
        // must also leave it switched off for the next.
        QSignalSpy clicked(&b, &QAbstractButton::clicked);
        const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
            // Built by hand because QTest's mouse functions take whole-number positions, and these
            // cases need halves.
            QMouseEvent e(type, at, b.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(&b, &e);
        };
        send(QEvent::MouseButtonPress, c.press, Qt::LeftButton);
        send(QEvent::MouseMove, c.moved, Qt::LeftButton);
        // The held buttons are those still down after the event, hence none on the release.
        send(QEvent::MouseButtonRelease, c.moved, Qt::NoButton);
        EXPECT_EQ(clicked.count(), c.clicks);
        EXPECT_EQ(b.state(), ControlState::off);
    }
}

TEST_F(ButtonsTest, ColorButton_EffectiveActiveColourAndDisabledLook)
{
    ColorButton b;
    EXPECT_EQ(b.effectiveActiveColor(), std::nullopt); // clear background, no active
    b.setActive(QColor(Qt::transparent));
    EXPECT_EQ(b.effectiveActiveColor(), QColor(Qt::transparent));
    b.setBackground(kNormal);
    QColor faded = kNormal;
    faded.setAlphaF(0.7F);
    // The active colour is still the clear one set above. Once there is a real background it no
    // longer counts, and the background at 70 % opacity takes its place.
    EXPECT_EQ(b.effectiveActiveColor(), faded);

    b.resize(60, 24);
    b.setBorderWidth(2);
    b.setDisabledBackground(QColor(Qt::gray));
    b.setDisabledTitleColor(QColor(Qt::darkGray));
    b.setTitle(QStringLiteral("Crop"));
    b.setEnabled(false);
    // Disabling hides the border without forgetting its width: the 2 set above is back once the
    // button is enabled again.
    EXPECT_EQ(b.shownBorderWidth(), 0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !b.isFading(); }, 2000));
    EXPECT_EQ(b.shownBackground(), QColor(Qt::gray));
    // Stops the test here if there is no title, as the next line dereferences it.
    ASSERT_TRUE(b.shownTitle());
    EXPECT_EQ(b.shownTitle()->color, QColor(Qt::darkGray));
    b.setEnabled(true);
    EXPECT_EQ(b.shownBorderWidth(), 2);
}

TEST_F(ButtonsTest, ColorButton_DoubleClickCallsBack)
{
    ColorButton b;
    b.resize(60, 24);
    b.show();
    int doubles = 0;
    b.didDoubleClick = [&] { ++doubles; };
    QSignalSpy clicked(&b, &QAbstractButton::clicked);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(doubles, 0);
    // Qt delivers the second press of a double click as this event in place of an ordinary press.
    // The order is press, release, double click, release.
    QMouseEvent second(QEvent::MouseButtonDblClick, QPointF(10, 10), b.mapToGlobal(QPointF(10, 10)),
                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &second);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(doubles, 1);
    // The double click does not swallow the second click: both releases are counted beside the one
    // callback.
    EXPECT_EQ(clicked.count(), 2);
}

TEST_F(ButtonsTest, FlatAndTabButtons_PressedBackgroundAndSelectionLine)
{
    FlatButton flat;
    flat.resize(60, 24);
    flat.backgroundColor = Qt::white;
    flat.show();
    EXPECT_EQ(pixel(flat), QColor(Qt::white));
    QTest::mousePress(&flat, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(flat.currentBackground(), QColor::fromRgbF(0.8F, 0.8F, 0.8F));
    // 0.8 of 255 is 204, so this is the same grey as above, read from the pixels.
    EXPECT_EQ(pixel(flat), QColor(204, 204, 204));
    QTest::mouseRelease(&flat, Qt::LeftButton, {}, QPoint(10, 10));
    // With a highlight colour set, the pressed background is that colour instead of the grey.
    flat.highlightColor = kActive;
    QTest::mousePress(&flat, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(pixel(flat), kActive);
    QTest::mouseRelease(&flat, Qt::LeftButton, {}, QPoint(10, 10));

    TabButton tab;
    tab.resize(80, 20);
    tab.lineColor = kActive;
    tab.titleColor = Qt::black;
    tab.titleInactiveColor = Qt::gray;
    // The colours above are plain fields, so the title has to be refreshed by hand after they are
    // set.
    tab.updateTitle();
    tab.show();
    EXPECT_FALSE(tab.lineRect());
    hoverIn(tab);
    ASSERT_TRUE(tab.lineRect());
    // For a tab of 80 by 20 the line is 2 high and ends at the bottom, 20 - 2 = 18, and is 80 - 4
    // = 76 wide from the left edge.
    EXPECT_EQ(*tab.lineRect(), QRectF(0, 18, 76, 2));
    EXPECT_EQ(pixel(tab, QPoint(40, 19)), kActive);
    EXPECT_EQ(tab.currentTitleColor(), QColor(Qt::gray)); // hover changes only the line
    EXPECT_NE(pixel(tab, QPoint(78, 19)), kActive); // 4 points short of the right edge
}

TEST_F(ButtonsTest, TabsButtonBar_ItemsAndSelection)
{
    TabsButtonBar bar;
    std::vector<QString> selected;
    bar.didSelect = [&](const QString &t) { selected.push_back(t); };
    bar.setItems(QStringLiteral("A,B"));
    bar.setItems(QStringLiteral("C"));
    // Items are added to those already there: A and B from the first call, C from the second.
    ASSERT_EQ(bar.tabs().size(), 3);
    bar.show();

    QTest::mouseClick(bar.tabs().at(1), Qt::LeftButton);
    EXPECT_EQ(selected, (std::vector<QString>{QStringLiteral("B")}));
    EXPECT_EQ(bar.activeButton, bar.tabs().at(1));
    QTest::mouseClick(bar.tabs().at(1), Qt::LeftButton); // the selected tab: nothing new
    EXPECT_EQ(selected.size(), 1U);
    bar.setSelectedTitle(QStringLiteral("B")); // reselecting reports again
    EXPECT_EQ(selected.size(), 2U);
    // No tab has this title, so the selection is cleared and every tab goes off. Clearing is not
    // reported, and the count stays at 2.
    bar.setSelectedTitle(QStringLiteral("Z"));
    EXPECT_EQ(bar.activeButton, nullptr);
    for (TabButton *t : bar.tabs())
        EXPECT_EQ(t->state(), ControlState::off);
    EXPECT_EQ(selected.size(), 2U);

    TabsButtonBar spaced;
    spaced.setItems(QStringLiteral("A, B"));
    spaced.setSelectedTitle(QStringLiteral("B"));
    EXPECT_EQ(spaced.activeButton, nullptr); // the title is " B"
}

TEST_F(ButtonsTest, CursorButton_NoCursorMeansNoTracking)
{
    CursorButton b;
    // Has to come before the button is shown, for showing is what would install the tracking area.
    b.setCursor(std::nullopt);
    int calls = 0;
    b.didMouseChange = [&](bool) { ++calls; };
    b.show();
    hoverIn(b);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(b.hasTrackingArea());

    CursorButton c;
    c.show();
    qvtest::spin(20);
    c.didMouseChange = [&](bool) { ++calls; };
    EXPECT_TRUE(c.hasTrackingArea());
    c.setCursor(std::nullopt); // the area installed before stays
    hoverIn(c);
    hoverOut(c);
    // The counter is shared by both buttons: the first added nothing, the second one call for
    // entering and one for leaving.
    EXPECT_EQ(calls, 2);
}

TEST_F(ButtonsTest, MenuRows_CheckMarkHoverAndCount)
{
    CustomMenuButton row;
    row.resize(160, 24);
    row.setBackground(Qt::white);
    row.hoverBackgroundColor = kHover;
    row.setTitleColor(QColor(Qt::black));
    row.titleString = QStringLiteral("Email");
    row.countString = QStringLiteral(" (3)");
    row.updateTitle();
    row.show();
    qvtest::spin(50); // the reset queued by showing runs first
    // The row puts a space before the title itself; the one before the bracket comes from the
    // count string.
    EXPECT_EQ(row.shownText(), QStringLiteral(" Email (3)"));
    EXPECT_EQ(row.imageName(), QStringLiteral("menuItemClear"));
    EXPECT_EQ(pixel(row, QPoint(150, 3)), QColor(Qt::white));

    QSignalSpy clicked(&row, &QAbstractButton::clicked);
    QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(clicked.count(), 1); // sent on the press
    EXPECT_EQ(row.state(), ControlState::on);
    EXPECT_EQ(row.imageName(), QStringLiteral("checkMarkMenuIcon"));
    hoverIn(row);
    // Hovering swaps the check mark for its white variant and turns both texts white, whatever
    // title colour was set.
    EXPECT_EQ(row.imageName(), QStringLiteral("checkMarkMenuIcon_White"));
    EXPECT_EQ(row.shownTitleColor(), QColor(Qt::white));
    EXPECT_EQ(row.shownCountColor(), QColor(Qt::white));
    EXPECT_EQ(pixel(row, QPoint(150, 3)), kHover);

    // Disabled while hovered: the hover background stays until the pointer leaves.
    row.disabledBackground = QColor(Qt::lightGray);
    row.setEnabled(false);
    EXPECT_EQ(pixel(row, QPoint(150, 3)), kHover);
    hoverOut(row);
    EXPECT_EQ(pixel(row, QPoint(150, 3)), QColor(Qt::lightGray));
    EXPECT_EQ(row.shownCountColor(), QColor(121, 121, 121));
    EXPECT_EQ(row.shownBorderWidth(), 0);
    QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(10, 10));
    // Still the single click from before the row was disabled.
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(ButtonsTest, MenuRows_PopupRowDrawsImagesAndTitle)
{
    CustomPopupMenuButton row;
    row.resize(160, 24);
    row.titleString = QStringLiteral("Large");
    row.setTitleColor(QColor(Qt::black));
    row.setActiveTitleColor(QColor(Qt::blue));
    row.show();
    qvtest::spin(50);
    // No image: nothing but the background is drawn.
    const QImage blank = row.grab().toImage();
    row.setIcon(menuRowImage(QStringLiteral("menuItemClear")));
    row.setAlternateImage(menuRowImage(QStringLiteral("checkMarkMenuIcon")));
    // The title was set before the first picture too, so what differs between the two is what
    // having an image brings in.
    EXPECT_NE(row.grab().toImage(), blank);
    QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(row.mouseDown);
    // Copies of an image share their cache key, so this shows that the alternate image itself is
    // drawn and not merely one that looks alike.
    EXPECT_EQ(row.drawnImage().cacheKey(), row.alternateImage().cacheKey());
    EXPECT_EQ(row.shownTitleColor(), QColor(Qt::blue));
    hoverIn(row);
    // No release was sent, so the row is still pressed: the white of the hover wins over the
    // active title colour.
    EXPECT_EQ(row.shownTitleColor(), QColor(Qt::white));
}

TEST_F(ButtonsTest, MenuRows_CustomMenuResetsRowHover)
{
    CustomMenu menu;
    auto *row = new CustomMenuButton;
    auto *action = new QWidgetAction(&menu);
    // The action takes ownership of the row, and the menu owns the action, so nothing has to be
    // deleted here.
    action->setDefaultWidget(row);
    menu.addAction(action);
    // Stands for a hover left over from an earlier showing. The signal is then emitted by hand, so
    // the menu never has to open, and the reset may come a little later.
    row->isMouseInside = true;
    Q_EMIT menu.aboutToShow();
    EXPECT_TRUE(qvtest::waitUntil([&] { return !row->isMouseInside; }));
}

TEST_F(ButtonsTest, PopupButton_PressedBackgroundAndMenuPlace)
{
    QWidget parent;
    QVPopupButton b(&parent);
    b.setGeometry(20, 30, 90, 24);
    b.setBackground(kNormal);
    b.active = kActive;
    b.showPopup = false; // no alternate menu: a press only changes the background
    parent.show();
    EXPECT_EQ(pixel(b, QPoint(45, 3)), kNormal);
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(b.shownBackground(), kActive);
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(b.shownBackground(), kNormal);
    // The menu position is global, so it is mapped back to the parent. It lines up with the
    // button's left edge at 20 and lies 8 below its bottom: 30 + 24 + 8 = 62.
    EXPECT_EQ(parent.mapFromGlobal(b.menuPosition()), QPoint(20, 30 + 24 + 8));
}
