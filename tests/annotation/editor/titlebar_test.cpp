// The editor's toolbar: stored choices it shows, the redaction list it keeps, zoom steps and
// menus, tool choices and shortcuts, and the colour grid.

#include "annotation/editor/annotatecoloroptview.h"
#include "annotation/editor/annotationtitlebar.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"
#include "ui/colorbutton.h"
#include "ui/custombutton.h"
#include "ui/menurowbutton.h"
#include "ui/popupbutton.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTextDocument>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

namespace {

// The tests write to the same store the toolbar reads when it is built, so a value left here would
// reach the next bar. Each test that stores something removes its key again.
qv::UserDefaults &defaults()
{
    return qv::UserDefaults::standard();
}

// Counts over every action of the menu, so headers and separators would take up a row number too.
// The first checked action wins, and -1 means that none is checked. The popup must already have a
// menu, as it is used without a null check.
int selectedRow(QVPopupButton *popup)
{
    const auto items = popup->menu()->actions();
    for (int i = 0; i < items.size(); ++i)
        if (items.at(i)->isChecked())
            return i;
    return -1;
}

// Each case builds a new toolbar after its value is stored, because the choice under test is the
// one a bar starts with. A value the menu does not know selects the same row as no value would,
// not an empty selection.
TEST(EditorToolbar, StoredChoicesSelectTheirRowsAndUnknownValuesFallBack)
{
    // The pairs that differ in one letter show that matching is case-sensitive: "curved" selects
    // row 2, while "Curved" falls back to row 0. A number may be stored as text: "24" still finds
    // row 3 of the text sizes.
    const struct
    {
        const char *key;
        QVariant value;
        OptionPopupKind kind;
        int row;
    } cases[] = {
        {"annotationthickness", QVariant(), OptionPopupKind::lineThickness, 3},
        {"annotationthickness", 4, OptionPopupKind::lineThickness, 3},
        {"annotationthickness", 11, OptionPopupKind::lineThickness, 5},
        {"annotationtextsize", QStringLiteral("24"), OptionPopupKind::textSize, 3},
        {"annotationtextsize", 48, OptionPopupKind::textSize, 5},
        {"annotationArrowShape", QStringLiteral("Curved"), OptionPopupKind::arrowShape, 0},
        {"annotationArrowShape", QStringLiteral("curved"), OptionPopupKind::arrowShape, 2},
        {"annotationtextstyle", QVariant(), OptionPopupKind::textStyle, 2},
        {"annotationtextstyle", QStringLiteral("bold"), OptionPopupKind::textStyle, 3},
        {"annotationblur", QStringLiteral("Blur"), OptionPopupKind::blur, 0},
        {"annotationblur", QStringLiteral("blur"), OptionPopupKind::blur, 1},
    };
    for (const auto &c : cases) {
        const QString key = QString::fromLatin1(c.key);
        // A default-made QVariant is invalid and stands for "nothing stored", so the key has to be
        // removed for that case, not set to an empty value.
        if (c.value.isValid())
            defaults().setObject(key, c.value);
        else
            defaults().removeObject(key);
        AnnotationTitlebarAccesoryVC bar;
        EXPECT_EQ(selectedRow(bar.optionsPopup(c.kind)), c.row)
            << c.key << " " << c.value.toString().toStdString();
        // The number of rows is checked as well, since a row index means something only against a
        // menu of known length. Text size has no branch of its own and takes the final 6, the same
        // number as line thickness.
        EXPECT_EQ(bar.optionsPopup(c.kind)->menu()->actions().size(),
                  c.kind == OptionPopupKind::lineThickness    ? 6
                      : c.kind == OptionPopupKind::textStyle  ? 8
                      : c.kind == OptionPopupKind::arrowShape ? 4
                      : c.kind == OptionPopupKind::blur       ? 2
                                                              : 6);
        // Several cases share a key, and the bar built after the loop expects the defaults, so
        // nothing may stay stored.
        defaults().removeObject(key);
    }
    AnnotationTitlebarAccesoryVC bar;
    // With no text size stored the button reads 30 pt. The starting colour is 253, 52, 110 in
    // decimal, the same pink the colour grid reports as its fallback.
    EXPECT_EQ(bar.optionButton(OptionPopupKind::textSize)->text(), QStringLiteral("30 pt"));
    EXPECT_EQ(bar.colorOptionSelection()->background(), QColor(0xFD, 0x34, 0x6E));
}

// A stored list is taken whole or not at all. Three entries, six entries, or five with a string
// among them all give five times true; five real booleans are used as they stand, including those
// that are false.
TEST(EditorToolbar, AStoredRedactionListIsUsedOnlyWithOneBooleanPerRow)
{
    const struct
    {
        QVariant stored;
        QList<bool> used;
    } cases[] = {
        {QVariantList{true, false, true}, {true, true, true, true, true}},
        {QVariantList{true, true, false, true, true, false}, {true, true, true, true, true}},
        {QVariantList{true, true, QStringLiteral("no"), true, true},
         {true, true, true, true, true}},
        {QVariantList{false, true, false, true, true}, {false, true, false, true, true}},
    };
    for (const auto &c : cases) {
        // Stored before the bar is made, because savedRedactionOption is compared straight after
        // construction with no further call to load it.
        defaults().setObject(QStringLiteral("redactionTypes"), c.stored);
        AnnotationTitlebarAccesoryVC bar;
        EXPECT_EQ(bar.savedRedactionOption, c.used);
        // Header, one row per title, separator, footer.
        EXPECT_EQ(bar.redactionMenu()->actions().size(), 5 + 3);
    }
    // The bar below has to start from the default of all five on, or switching one row off would
    // not give the list expected next.
    defaults().removeObject(QStringLiteral("redactionTypes"));

    AnnotationTitlebarAccesoryVC bar;
    QStringList sent;
    bar.redactInfoChanged = [&](const QStringList &types) { sent = types; };
    // Switching row 2 off both stores the five booleans and sends the names of the rows still on.
    // Four rows are on but five names go out, because row 3 stands for two of them, "IPv6
    // addresses" and "IP addresses".
    bar.redactionRowToggled(2, false);
    EXPECT_EQ(defaults().object(QStringLiteral("redactionTypes")).toList(),
              (QVariantList{true, true, false, true, true}));
    EXPECT_EQ(sent,
              (QStringList{QStringLiteral("Email addresses"), QStringLiteral("Passwords"),
                           QStringLiteral("IPv6 addresses"), QStringLiteral("IP addresses"),
                           QStringLiteral("API & License keys")}));
    // Building the menu a second time must replace its entries: 8 actions again, where appending
    // would give 16.
    bar.setupRedactionMenu();
    EXPECT_EQ(bar.redactionMenu()->actions().size(), 8);
    defaults().removeObject(QStringLiteral("redactionTypes"));
}

// Steps are clamped to 10 and 100, and a step that ends where it began sends nothing. So 95 + 10
// gives 100 and 15 - 10 gives 10, but 100 + 10 is silent. A result inside the range is not rounded
// to tens: 57 - 5 gives 52.
TEST(EditorToolbar, ZoomStepsStayWithinTenAndAHundredAndMenusSendTheirLevels)
{
    AnnotationTitlebarAccesoryVC bar;
    QList<int> sent;
    bar.zoomChanged = [&](int level) { sent.append(level); };
    const struct
    {
        int shown;
        int delta;
        std::optional<int> expected;
    } steps[] = {{100, 10, std::nullopt},
                 {95, 10, 100},
                 {15, -10, 10},
                 {10, -10, std::nullopt},
                 {57, -5, 52}};
    for (const auto &s : steps) {
        // Cleared before the controls are updated, so comparing the whole list also proves that
        // updateZoomControls sends no level of its own; just the step may.
        sent.clear();
        bar.scaleLevel = s.shown;
        bar.updateZoomControls();
        bar.stepZoom(s.delta);
        if (s.expected) {
            EXPECT_EQ(sent, QList<int>{*s.expected}) << s.shown;
        } else {
            EXPECT_TRUE(sent.isEmpty()) << s.shown;
        }
    }
    // A level no entry shows leaves every entry off.
    bar.scaleLevel = 33;
    bar.updateZoomControls();
    EXPECT_EQ(bar.zoomPopdown()->text(), QStringLiteral("33%"));
    EXPECT_EQ(bar.statusSlider()->value(), 33);
    EXPECT_EQ(selectedRow(bar.zoomPopdown()), -1);

    sent.clear();
    // Fitting to the window is sent as -1, which is no percentage. The crop popup feeds the same
    // callback as the normal one, and a level chosen there also moves the normal popup and slider
    // to 50.
    bar.zoomMenuChosen(bar.zoomPopdown(), QStringLiteral("Fit to window"));
    bar.zoomMenuChosen(bar.cropZoomPopup(), QStringLiteral("50%"));
    EXPECT_EQ(sent, (QList<int>{-1, 50}));
    EXPECT_EQ(bar.zoomPopdown()->text(), QStringLiteral("50%"));
    EXPECT_EQ(bar.statusSlider()->value(), 50);
    bar.statusCropSlider()->setValue(28);
    EXPECT_EQ(sent.last(), 28);
}

// Follows what the bar reports to didSelectTool: a tool's own name, a name that depends on another
// setting, the arrow after a crop, and nothing yet for the emoji tool.
TEST(EditorToolbar, ToolsReportTheirKindAndEveryShapeToolHasAButton)
{
    AnnotationTitlebarAccesoryVC bar;
    // "blur" is missing from this list on purpose of the check below: it is a name the pixelate
    // tool reports, not a button looked up here.
    for (const char *tool :
         {"pencil", "line", "arrow", "square", "filledSquare", "circle", "text", "pixelate",
          "emoji", "magnify", "highlighter", "focusCircle", "focusRectangle", "numbered", "crop"})
        EXPECT_NE(bar.toolButton(QString::fromLatin1(tool)), nullptr) << tool;

    QStringList tools;
    bar.didSelectTool = [&](const QString &tool) { tools.append(tool); };
    bar.selectTool(QStringLiteral("pixelate"));
    // The reported name follows blurType at the moment of choosing, so the same tool gives
    // "pixelate" first and "blur" after this change.
    bar.blurType = BlurTypes::blur;
    bar.selectTool(QStringLiteral("pixelate"));
    EXPECT_EQ(tools, (QStringList{QStringLiteral("pixelate"), QStringLiteral("blur")}));
    // The bar has not been shown yet, so isVisible() would be false for everything in it.
    // isVisibleTo(&bar) asks whether the group would show once the bar does.
    EXPECT_TRUE(bar.optionGroup(QStringLiteral("blur"))->isVisibleTo(&bar));
    EXPECT_FALSE(bar.optionGroup(QStringLiteral("color"))->isVisibleTo(&bar));

    // Crop hides the tools; finishing it either way reports the arrow.
    tools.clear();
    QList<bool> crops;
    bar.cropChanged = [&](bool apply) { crops.append(apply); };
    bar.selectTool(QStringLiteral("crop"));
    EXPECT_FALSE(bar.toolStackView()->isVisibleTo(&bar));
    bar.cancelCropAction();
    EXPECT_EQ(crops, QList<bool>{false});
    EXPECT_EQ(tools.last(), QStringLiteral("arrow"));

    // The emoji tool opens its picker and reports nothing until an emoji is picked there.
    tools.clear();
    QStringList emoji;
    bar.emojiSelected = [&](const QString &e) { emoji.append(e); };
    bar.show();
    bar.toolButton(QStringLiteral("emoji"))->click();
    EXPECT_TRUE(tools.isEmpty());
    // A real isVisible() this time, which is why the bar was shown first. The wait gives the event
    // loop time to bring the picker up.
    ASSERT_TRUE(qvtest::waitUntil([&] { return bar.emojiPicker()->isVisible(); }));
    EXPECT_TRUE(emoji.isEmpty());
    const QStringList choices = AnnotationTitlebarAccesoryVC::emojiChoices();
    ASSERT_GE(choices.size(), 16);
    EXPECT_TRUE(choices.contains(QStringLiteral("🎉")));
    // Picker buttons are named by their index in emojiChoices(), so the position is looked up and
    // not written down here; reordering the list does not break the test.
    auto *party = bar.emojiPicker()->findChild<QToolButton *>(
        QStringLiteral("emoji-") + QString::number(choices.indexOf(QStringLiteral("🎉"))));
    ASSERT_NE(party, nullptr);
    party->click();
    EXPECT_EQ(emoji, QStringList{QStringLiteral("🎉")});
    EXPECT_FALSE(bar.emojiPicker()->isVisible());

    // R redacts the chosen kinds, like the Redact button, and only while that is enabled.
    QList<QStringList> redacts;
    bar.redactButtonClicked = [&](const QStringList &types) { redacts.append(types); };
    // Rows 0 and 3 are on, which gives three names, since row 3 sends two. The list is set
    // directly on the bar, so the store is not involved.
    bar.savedRedactionOption = {true, false, false, true, false};
    QKeyEvent r(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier);
    bar.setRedactButtonEnabled(false);
    // The refused key must leave no trace: redacts holds exactly one entry at the end, from the
    // second press, although the same event is handed over twice.
    EXPECT_FALSE(bar.handleToolShortcut(&r));
    bar.setRedactButtonEnabled(true);
    EXPECT_TRUE(bar.handleToolShortcut(&r));
    EXPECT_EQ(
        redacts,
        (QList<QStringList>{{QStringLiteral("Email addresses"), QStringLiteral("IPv6 addresses"),
                             QStringLiteral("IP addresses")}}));
}

// The number is cut, not rounded or capped: 999.6 shows 999, and 12345 keeps its first four
// digits, 1234. Shorter numbers are padded on the left to a width of four, hence the two blanks in
// "W  999".
TEST(EditorToolbar, CropSizesShowFourDigitsAtMost)
{
    AnnotationTitlebarAccesoryVC bar;
    const struct
    {
        double width;
        QString shown;
    } cases[] = {{999.6, QStringLiteral("W  999")},
                 {1000, QStringLiteral("W 1000")},
                 {12345, QStringLiteral("W 1234")}};
    for (const auto &c : cases) {
        bar.updateCropSize(true, c.width, 10);
        // The label holds rich text, so a document turns it into plain text first. No-break spaces
        // are then made ordinary ones, so that either kind of blank compares equal.
        QTextDocument doc;
        doc.setHtml(bar.widthCropLabel()->text());
        EXPECT_EQ(doc.toPlainText().replace(QChar(0xA0), QLatin1Char(' ')), c.shown);
    }
    bar.updateCropSize(false, 1, 1);
    EXPECT_TRUE(bar.cropRevert()->isVisibleTo(&bar) || !bar.cropStack()->isVisibleTo(&bar));
}

// The grid is handed a swatch and reports a colour for its object name, the one thing the test
// sets on it.
TEST(EditorColorGrid, SwatchesReportTheirColoursAndAnythingElseIsPink)
{
    AnnotateColorOptView grid;
    QList<QColor> reported;
    grid.colorChanged = [&](const QColor &c) { reported.append(c); };
    const struct
    {
        QString id;
        QColor colour;
    } cases[] = {{QStringLiteral("Blue"), QColor(38, 145, 252)},
                 {QStringLiteral("White"), QColor(Qt::white)},
                 {QStringLiteral("Black"), QColor(Qt::black)},
                 {QStringLiteral("pink"), QColor(253, 52, 110)},
                 {QString(), QColor(253, 52, 110)}};
    for (const auto &c : cases) {
        // A swatch made here has no parent, so it is not part of the grid and is not counted by
        // findChildren below.
        ColorButton swatch;
        swatch.setObjectName(c.id);
        grid.colorDidChange(&swatch);
        EXPECT_EQ(reported.last(), c.colour) << c.id.toStdString();
    }
    // An unset callback is an empty std::function, and calling one throws. The grid has to check
    // it first, so this call must simply return.
    grid.colorChanged = nullptr;
    ColorButton swatch;
    grid.colorDidChange(&swatch); // no callback, no effect
    EXPECT_EQ(grid.findChildren<ColorButton *>().size(), 9);
}

} // namespace
