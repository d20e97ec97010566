// The line-thickness picker.

#include "annotation/shapes/linethicknesspicker.h"
#include "platform/foundation/userdefaults.h"
#include "ui/buttonstate.h"
#include "ui/colorbutton.h"

#include <QTest>

#include <gtest/gtest.h>

using qv::shapes::AnnotateLineOptView;

namespace {

// Checks the line-thickness picker against the stored "annotationthickness" setting and against
// mouse clicks. The helper reduces the view to the tags of the buttons that are on, so one
// expected vector shows both which button is on and that no other is. The test is one sequence on
// a single view: later steps start from the button state and the setting that earlier steps left,
// so their order matters.
std::vector<int> onTags(const AnnotateLineOptView &view)
{
    std::vector<int> tags;
    for (ColorButton *b : view.buttons()) {
        if (b->state() == ControlState::on)
            tags.push_back(AnnotateLineOptView::tag(b));
    }
    return tags;
}

} // namespace

TEST(LineThicknessPicker, OneButtonOnAndPressesReport)
{
    // The setting outlives the view, so an old value could decide which button starts on; with the
    // key gone the start must be 5.
    qv::UserDefaults::standard().removeObject(QStringLiteral("annotationthickness"));
    AnnotateLineOptView view;
    std::vector<int> tags;
    for (ColorButton *b : view.buttons())
        tags.push_back(AnnotateLineOptView::tag(b));
    EXPECT_EQ(tags, (std::vector<int>{1, 3, 5, 7, 9, 11}));
    EXPECT_EQ(onTags(view), std::vector<int>{5});
    view.loadSavedThickness();
    EXPECT_EQ(onTags(view), std::vector<int>{5});

    std::vector<AnnotateLineOptView::Thickness> reported;
    view.thicknessChanged
        = [&reported](AnnotateLineOptView::Thickness t) { reported.push_back(t); };
    view.show();
    QTest::mouseClick(view.buttons()[4], Qt::LeftButton);
    QTest::mouseClick(view.buttons()[4], Qt::LeftButton); // already on: reported again, stays on
    EXPECT_EQ(reported,
              (std::vector<AnnotateLineOptView::Thickness>{AnnotateLineOptView::Thickness::nine,
                                                           AnnotateLineOptView::Thickness::nine}));
    EXPECT_EQ(onTags(view), std::vector<int>{9});

    // Tags that name no thickness report five; raw values are exactly the six.
    for (int tag : {0, 2, 4, 12, 13})
        EXPECT_EQ(AnnotateLineOptView::thicknessForTag(tag), AnnotateLineOptView::Thickness::five);
    EXPECT_FALSE(AnnotateLineOptView::thickness(4));
    EXPECT_EQ(AnnotateLineOptView::thickness(11), AnnotateLineOptView::Thickness::eleven);

    // A stored value no button has turns every button off; a known one turns its button on.
    qv::UserDefaults::standard().setInteger(QStringLiteral("annotationthickness"), 4);
    // The 9 clicked above was on until now, so an empty result also shows that the old button was
    // cleared.
    view.loadSavedThickness();
    EXPECT_TRUE(onTags(view).empty());
    qv::UserDefaults::standard().setInteger(QStringLiteral("annotationthickness"), 7);
    view.loadSavedThickness();
    EXPECT_EQ(onTags(view), std::vector<int>{7});
    qv::UserDefaults::standard().setString(QStringLiteral("annotationthickness"),
                                           QStringLiteral("wide"));
    // Text in place of a number counts as no setting: 5 comes on, not the empty set that 4 gave.
    view.loadSavedThickness();
    EXPECT_EQ(onTags(view), std::vector<int>{5});
}
