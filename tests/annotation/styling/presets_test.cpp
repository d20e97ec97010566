// Presets, layout and alignment: the working presets, the user's presets, the previous settings,
// and what stays bounded over many editor windows.

#include "annotation/styling/alignmentposition.h"
#include "annotation/styling/aspectratioviewmodel.h"
#include "annotation/styling/backgroundsviewmodel.h"
#include "annotation/styling/editorpresetsource.h"
#include "annotation/styling/layoutsettingviewmodel.h"
#include "annotation/styling/presetsviewmodel.h"
#include "stylingfixture.h"
#include "testsupport.h"

namespace {

// Exercises presets from the layout arithmetic up to whole editor windows, each window played by a
// PresetsViewModel that lives for one scope. A window edits a working preset with id 0 or 1, user
// presets are numbered from 100, and closing a window that has a background keeps its settings as
// preset 1 for a later window to apply. Several tests therefore depend on where a scope ends,
// because the destructor does the writing. Changes to the current preset, the preset list and the
// change flag can arrive through the event loop, and the tests wait for those.
QList<qint32> listedIds(const PresetsViewModel &model)
{
    QList<qint32> out;
    for (const auto &p : model.userPresets())
        out.append(p->id());
    return out;
}

// Supplies the background a preset must have before it can be kept. The store has to hold at least
// one solid colour, since the list is not checked for being empty.
std::shared_ptr<Background> firstColour(StylingContext &context)
{
    return context.fetchBackgrounds(BackgroundKind::SolidColor)->first();
}

} // namespace

TEST(StylingLayout, TheLayoutFollowsTheImageSize)
{
    struct Case
    {
        double w, h, padding, rounded;
    };
    // Neither the context nor the rows have a store behind them, so this covers the calculation
    // alone.
    StylingContext none(nullptr);
    LayoutSetting row(nullptr);
    // The inset must come through adaptLayout unchanged, while padding and corner rounding are set
    // from the image size.
    row.setInset(7);
    // Padding grows with the image while rounding shrinks: 50 x 50 gives 43.2 and 50, 400 x 300
    // gives 61.6 and 12, and 1000 x 1000 gives 104 and 4.
    for (const Case c :
         {Case{1920, 1080, 132, 4}, Case{1000, 1000, 104, 4}, Case{400, 300, 61.6, 12},
          Case{50, 50, 43.2, 50}, Case{5000, 4000, 240, 4}}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(c.w).arg(c.h).toStdString());
        auto preset = std::make_shared<Preset>(nullptr);
        // Each case gets its own copy of the row, so values adapted for one size cannot reach the
        // next.
        preset->setLayoutSetting(std::make_shared<LayoutSetting>(row));
        PresetViewModel model(none, preset);
        model.adaptLayout({c.w, c.h});
        const auto layout = model.layoutSetting();
        EXPECT_NEAR(layout->padding(), c.padding, 1e-9);
        // The adapted padding also becomes the default, replacing the 50 a view model has before
        // it knows an image size.
        EXPECT_NEAR(layout->defaultPadding, c.padding, 1e-9);
        EXPECT_EQ(layout->rounded(), c.rounded);
        EXPECT_EQ(layout->shadow(), 8);
        EXPECT_FALSE(layout->autobalance());
        EXPECT_EQ(layout->newId(), 1);
        EXPECT_EQ(layout->inset(), 7);
    }
}

TEST(StylingLayout, AViewModelReadsAndWritesItsRow)
{
    LayoutSetting row(nullptr);
    row.setInset(12);
    row.setAutobalance(true);
    LayoutSettingViewModel model(row);
    EXPECT_EQ(model.values().padding, 0);
    EXPECT_EQ(model.values().inset, 12);
    EXPECT_TRUE(model.values().autobalance);
    EXPECT_EQ(model.defaultPadding, 50);
    EXPECT_EQ(model.newId(), 0);
    model.setPadding(33);
    model.setShadow(4);
    LayoutSetting other(nullptr);
    // Storing into a different row shows that all values are written, including the inset and
    // autobalance that were loaded and never edited.
    model.store(other);
    const LayoutSettingViewModel back(other);
    EXPECT_EQ(back.padding(), 33);
    EXPECT_EQ(back.shadow(), 4);
    EXPECT_EQ(back.inset(), 12);
    EXPECT_TRUE(back.autobalance());
}

TEST(StylingAlignment, CornersAgainstAnEdgeStaySquare)
{
    using P = AlignmentPosition;
    const double x = 6;
    // The radii run clockwise from the top leading corner: top leading, top trailing, bottom
    // trailing, bottom leading. A corner is rounded when neither of its sides lies against an
    // edge. At topLeading the picture touches the top and leading edges, which leaves the third
    // value, bottom trailing, as x.
    const std::pair<P, std::array<double, 4>> table[] = {
        {P::topLeading, {0, 0, x, 0}},     {P::top, {0, 0, x, x}},
        {P::topTrailing, {0, 0, 0, x}},    {P::leading, {0, x, x, 0}},
        {P::center, {x, x, x, x}},         {P::trailing, {x, 0, 0, x}},
        {P::bottomLeading, {0, x, 0, 0}},  {P::bottom, {x, x, 0, 0}},
        {P::bottomTrailing, {x, 0, 0, 0}},
    };
    for (const auto &[position, radii] : table) {
        SCOPED_TRACE(alignmentPositionDescription(position).toStdString());
        EXPECT_EQ(cornerRadii(position, x), radii);
        EXPECT_EQ(cornerRadii(position, 0), (std::array<double, 4>{0, 0, 0, 0}));
    }
    // Raw values end at 8, so 9 is the first one past the grid.
    for (qint16 raw : {9, 100, -1})
        EXPECT_FALSE(alignmentPositionFromRaw(raw)) << raw;
    EXPECT_EQ(alignmentPositionFromRaw(8), P::bottomTrailing);
}

TEST_F(StylingStoreTest, AStoredPositionOutsideTheGridLoadsAsCenter)
{
    // The valid value 2 is the control: it must load as topTrailing, which shows that center is a
    // fallback and not the answer for every row.
    for (qint16 raw : {9, 100, -1, 2}) {
        auto preset = context().insertPreset();
        auto alignment = context().insertImageAlignment();
        alignment->setPosition(raw);
        preset->setImageAlignment(alignment);
        PresetViewModel model(context(), preset);
        EXPECT_EQ(model.imageAlignment()->imagePosition(),
                  raw == 2 ? AlignmentPosition::topTrailing : AlignmentPosition::center)
            << raw;
    }
}

TEST_F(StylingStoreTest, UserPresetsAreNumberedFromAHundredAndListedInIdOrder)
{
    PresetsViewModel presets(context());
    EXPECT_EQ(presets.currentPreset()->id(), 0);
    EXPECT_FALSE(presets.showDelete());
    // A preset needs a background before it can be kept.
    presets.addPreset("nothing");
    presets.currentPreset()->setBackground(firstColour(context()));
    presets.currentPreset()->imageAlignment()->setImagePosition(AlignmentPosition::bottom);
    presets.currentPreset()->layoutSetting()->setPadding(77);
    presets.addPreset("");
    // The new preset becomes the current one on a later turn of the event loop, so its values can
    // be checked only after this wait.
    ASSERT_TRUE(qvtest::waitUntil([&] { return presets.currentPreset()->id() == 100; }));
    EXPECT_EQ(presets.currentPreset()->name(), QString(""));
    EXPECT_TRUE(presets.showDelete());
    EXPECT_EQ(presets.currentPreset()->layoutSetting()->padding(), 77);
    EXPECT_EQ(presets.currentPreset()->imageAlignment()->imagePosition(),
              AlignmentPosition::bottom);
    // The refused preset would have been stored under this name, so the count shows that addPreset
    // without a background wrote nothing.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM preset WHERE name = 'nothing'").toInt(), 0);

    // Stored out of order, with ids that are not listed.
    for (int id : {105, 101, 5, 9})
        ASSERT_TRUE(exec("INSERT INTO preset (id, name) VALUES (?, 'x')", {id}));
    presets.loadUserPresets();
    // Ids 5 and 9 lie below 100 and are left out, and the rest are sorted although 105 was stored
    // before 101.
    EXPECT_EQ(listedIds(presets), (QList<qint32>{100, 101, 105}));
    presets.addPreset("A name longer than the menu would allow");
    // The next id is one above the highest, 105 + 1, and the gap at 102 stays open.
    ASSERT_TRUE(qvtest::waitUntil([&] { return presets.currentPreset()->id() == 106; }));
    EXPECT_EQ(listedIds(presets), (QList<qint32>{100, 101, 105, 106}));

    // A user preset ignores the image size and the inset flag.
    const double padding = presets.currentPreset()->layoutSetting()->padding();
    presets.updateImageSize({1920, 1080});
    presets.setShouldAddInset(true);
    // The size is dropped rather than remembered for later, so it stays empty while a user preset
    // is current.
    EXPECT_EQ(presets.currImgSize(), QSizeF());
    EXPECT_FALSE(presets.shouldAddInset());
    EXPECT_EQ(presets.currentPreset()->layoutSetting()->padding(), padding);

    presets.deletePreset(106);
    EXPECT_TRUE(qvtest::waitUntil([&] { return listedIds(presets).size() == 3; }));
}

TEST_F(StylingStoreTest, ResetAlternatesTheWorkingPresetAndStartsFromDefaults)
{
    PresetsViewModel presets(context());
    presets.updateImageSize({400, 300});
    presets.setShouldAddInset(true);
    // The same padding the layout rules give for 400 x 300.
    EXPECT_EQ(presets.currentPreset()->layoutSetting()->padding(), 61.6);

    presets.resetToDefault(); // from 0
    EXPECT_EQ(presets.currentPreset()->id(), 1);
    EXPECT_EQ(presets.currentPreset()->name(), QString("None"));
    EXPECT_EQ(presets.currentPreset()->layoutSetting()->padding(), 61.6); // adapted to the image
    EXPECT_TRUE(presets.currentPreset()->layoutSetting()->shouldAddInset);
    EXPECT_EQ(presets.currentPreset()->aspectRatio()->name(), "Auto");
    // A reset moves to the other working id and deletes the row it leaves, so repeated resets do
    // not pile up rows.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM preset WHERE id = 0").toInt(), 0);

    presets.resetToDefault(); // from 1
    EXPECT_EQ(presets.currentPreset()->id(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM preset WHERE id = 1").toInt(), 0);
    EXPECT_FALSE(presets.currentPreset()->hasChanges());
}

TEST_F(StylingStoreTest, AClosingWindowKeepsItsSettingsForApplyPreviousSettings)
{
    {
        // Without a background nothing is kept.
        PresetsViewModel presets(context());
        presets.currentPreset()->layoutSetting()->setPadding(5);
    }
    // A missing row reads as 0, so this holds whether preset 1 is absent or has other settings;
    // what matters is that the 5 was not kept.
    EXPECT_NE(scalar("SELECT l.padding FROM preset p JOIN layout_setting l ON "
                     "l.pk = p.layout_setting_pk WHERE p.id = 1")
                  .toDouble(),
              5);
    {
        // This window has a background, so the end of its scope writes the settings as preset 1.
        PresetsViewModel presets(context());
        presets.currentPreset()->setBackground(firstColour(context()));
        presets.currentPreset()->layoutSetting()->setPadding(5);
        presets.currentPreset()->imageAlignment()->setImagePosition(AlignmentPosition::top);
        // A preset kept without an aspect ratio comes back with the one whose id is 1.
        presets.currentPreset()->setAspectRatio(nullptr);
    }
    PresetsViewModel next(context());
    next.applyPreviousSettings();
    const auto current = next.currentPreset();
    EXPECT_EQ(current->id(), 1);
    EXPECT_FALSE(current->background()); // applied without its background
    EXPECT_EQ(current->layoutSetting()->padding(), 5);
    EXPECT_EQ(current->imageAlignment()->imagePosition(), AlignmentPosition::top);
    EXPECT_EQ(current->aspectRatio()->id(), 1);
    EXPECT_FALSE(current->hasChanges());

    // Deleted both before and after `other` is built, so that preset 1 is absent whether it was
    // there earlier or appears during construction.
    ASSERT_TRUE(exec("DELETE FROM preset WHERE id = 1"));
    PresetsViewModel other(context());
    ASSERT_TRUE(exec("DELETE FROM preset WHERE id = 1"));
    const auto before = other.currentPreset();
    other.applyPreviousSettings();
    // With nothing to apply, the very same view model object stays current.
    EXPECT_EQ(other.currentPreset(), before);
}

TEST_F(StylingStoreTest, TheChangeFlagIsMirroredOnTheNextTurnOfTheEventLoop)
{
    PresetsViewModel presets(context());
    auto fresh
        = std::make_shared<PresetViewModel>(context(), presets.fetchOrCreatePreset(1, false));
    // A newly wrapped preset counts as changed until setCurrentPreset clears its flag.
    EXPECT_TRUE(fresh->hasChanges());
    presets.setCurrentPreset(fresh);
    EXPECT_FALSE(fresh->hasChanges());
    fresh->setHasChanges(true);
    // The preset's own flag is already set, but the window's copy of it waits for the event loop.
    EXPECT_FALSE(presets.hasChanges());
    EXPECT_TRUE(qvtest::waitUntil([&] { return presets.hasChanges(); }));
    presets.save();
    EXPECT_TRUE(qvtest::waitUntil([&] { return !presets.hasChanges(); }));
}

TEST_F(StylingStoreTest, PresetsSharingRowsKeepThemAndDeletionTakesOnlyOwnRows)
{
    PresetsViewModel presets(context());
    const auto colour = firstColour(context());
    presets.currentPreset()->setBackground(colour);
    presets.addPreset("one");
    ASSERT_TRUE(qvtest::waitUntil([&] { return presets.currentPreset()->id() == 100; }));
    presets.addPreset("two");
    ASSERT_TRUE(qvtest::waitUntil([&] { return presets.currentPreset()->id() == 101; }));
    presets.currentPreset()->setName("two renamed");
    presets.currentPreset()->store();
    // Counts the presets that point at the one colour row and the one aspect ratio row; 2 means
    // neither preset was given a private copy.
    const QString shared = "SELECT COUNT(*) FROM preset WHERE background_pk = ? AND "
                           "aspect_ratio_pk = (SELECT pk FROM aspect_ratio WHERE id = 1) AND "
                           "id IN (100, 101)";
    EXPECT_EQ(scalar(shared, {colour->rowId()}).toInt(), 2);

    const int layouts = scalar("SELECT COUNT(*) FROM layout_setting").toInt();
    presets.deletePreset(100);
    // The layout row belongs to the deleted preset alone and goes with it. The colour is still
    // used by preset 101, and the aspect ratios are a shared list, so both must remain.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM layout_setting").toInt(), layouts - 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM background WHERE pk = ?", {colour->rowId()}).toInt(), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM aspect_ratio").toInt(), 17);
}

TEST_F(StylingStoreTest, AThousandEditorWindowsLeaveTheStoreBounded)
{
    const auto colour = firstColour(context());
    for (int window = 0; window < 1000; ++window) {
        PresetsViewModel presets(context());
        presets.updateImageSize({800, 600});
        // Odd windows have a background and are kept as preset 1 when they close. Windows 0, 100,
        // 200 and so on are even, so their reset runs without one.
        if (window % 2)
            presets.currentPreset()->setBackground(colour);
        if (window % 100 == 0)
            presets.resetToDefault();
    }
    EXPECT_LE(scalar("SELECT COUNT(*) FROM preset").toInt(), 3);
    EXPECT_LE(scalar("SELECT COUNT(*) FROM layout_setting").toInt(), 3);
    EXPECT_LE(scalar("SELECT COUNT(*) FROM image_alignment").toInt(), 3);
    // Two windows open at once keep each its own working preset.
    PresetsViewModel first(context());
    PresetsViewModel second(context());
    // Opening the second window must not delete the row the first is still editing.
    EXPECT_FALSE(first.currentPreset()->preset()->isDeleted());
}

TEST_F(StylingStoreTest, TheCanvasReadsTheCurrentPresetAsItIsEdited)
{
    PresetsViewModel presets(context());
    // Built once, before any edit, so the later checks prove that it reads the preset afresh
    // instead of holding a snapshot.
    EditorPresetSource source(presets.currentPreset());
    EXPECT_EQ(source.presetId(), 0);
    EXPECT_FALSE(source.background());
    EXPECT_EQ(source.aspectRatio(), QSizeF(0, 0)); // "Auto"
    EXPECT_EQ(source.imageAlignment(), qv::editor::AlignmentPosition::center);

    const auto colour = context().fetchBackgrounds(BackgroundKind::SolidColor)->at(1);
    presets.currentPreset()->setBackground(colour);
    presets.currentPreset()->imageAlignment()->setImagePosition(AlignmentPosition::bottomTrailing);
    presets.currentPreset()->layoutSetting()->setRounded(33);
    // The ratio with id 12 is 1.91 to 1, which the source reports as a size of 1.91 by 1.
    presets.currentPreset()->setAspectRatio(AspectRatioViewModel::aspectRatio(context(), 12));
    ASSERT_TRUE(source.background());
    EXPECT_EQ(source.background()->kind, qv::editor::PresetBackground::Kind::color);
    EXPECT_EQ(source.background()->color, QColor(0x15, 0x7E, 0xFB));
    EXPECT_EQ(source.imageAlignment(), qv::editor::AlignmentPosition::bottomTrailing);
    EXPECT_EQ(source.layoutSetting()->rounded, 33);
    EXPECT_EQ(source.aspectRatio(), QSizeF(1.91, 1));

    // An own image must reach the canvas with its custom flag and its path as stored.
    const auto own = context().insertBackground(BackgroundKind::Image);
    own->setCustom(true);
    own->setBackground("/own/picture.png");
    presets.currentPreset()->setBackground(own);
    EXPECT_TRUE(source.background()->custom);
    EXPECT_EQ(source.background()->background, "/own/picture.png");

    // Saving clears the change flag first, so the flag seen below can only come from the source
    // passing it on to the preset.
    presets.save();
    source.setHasChanges(true);
    EXPECT_TRUE(presets.currentPreset()->hasChanges());
}
