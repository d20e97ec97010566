// The appearance settings: what a first start writes, how stored and older settings come back,
// and the rules that tie layout, background and profile picture together.

#include "appearancefixture.h"
#include "camera/appearance/profilepicture.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>

using namespace qv::camera;

// Both key lists are sorted before the comparison, so the dictionary must hold exactly these
// sixteen keys. An extra key fails the test just as a missing one does. The keys
// selectedBackgroundId and profileImagePath, which other tests here use, must therefore be absent
// while no background and no local picture is chosen.
TEST_F(AppearanceTest, AFirstStartWritesTheWholeDictionaryWithNoneAndAMirroredCamera)
{
    auto &m = makeModel();
    EXPECT_EQ(m.cameraLayout(), CameraLayout::circle);
    EXPECT_EQ(m.cameraSize(), CameraSizeVariant::small);
    EXPECT_TRUE(m.none());
    EXPECT_TRUE(m.flipCameraEnabled());
    // The mirror setting has a key of its own outside the dictionary. This check shows that the
    // first start really stored it; the next one shows its value.
    EXPECT_TRUE(defaults->hasStoredValue(QStringLiteral("screencast.flipvideo")));
    EXPECT_TRUE(defaults->boolForKey(QStringLiteral("screencast.flipvideo")));

    const QVariantMap d = settings();
    const QStringList expected{"autoLightingEnabled",
                               "touchUpEnabled",
                               "touchUpLevel",
                               "noneSelected",
                               "blurSelected",
                               "cameraLayout",
                               "cameraSize",
                               "stageDockSide",
                               "showFrame",
                               "enableGlow",
                               "selectedFrameColorId",
                               "frameColorSource",
                               "customFrameColorHex",
                               "showProfilePicture",
                               "profilePictureSource",
                               "selectedBackgroundType"};
    QStringList keys = d.keys();
    keys.sort();
    QStringList want = expected;
    want.sort();
    EXPECT_EQ(keys, want);
    // The size is stored as a number: 2 is small and 3 is large, as the table in the next test
    // also shows.
    EXPECT_EQ(d.value("cameraSize").toLongLong(), 2);
    EXPECT_EQ(d.value("selectedBackgroundType").toString(), "none");
    EXPECT_EQ(d.value("selectedFrameColorId").toString(), "blue");
    EXPECT_EQ(d.value("customFrameColorHex").toLongLong(), 0x4F9CFD);
    EXPECT_EQ(d.value("profilePictureSource").toString(), "account");
}

TEST_F(AppearanceTest, OlderCameraSettingsAndStoredNumbersAreReadByTheirRules)
{
    struct Case
    {
        const char *name;
        // An invalid QVariant, written {} in the table, leaves the key unstored. A 0 is a valid
        // value and does get stored, so "no window type" differs from having no setting at all.
        QVariant style, camera; // "defaultCameraStyle", "defaultCamera"
        QVariantMap stored; // "cam_background_settings" (empty: none stored)
        CameraLayout layout;
        CameraSizeVariant size;
    };
    // Each row gives the older keys, the stored dictionary and the expected result. For example,
    // cameraSize 1 matches no size, so defaultCamera 3 decides and the result is large. With
    // cameraLayout 5 the result is circle, unless cutoutSelected is also true, which gives cutout.
    const QList<Case> cases{
        {"style 2 is portrait", 2, {}, {}, CameraLayout::portrait, CameraSizeVariant::small},
        {"style 4 is cutout", 4, {}, {}, CameraLayout::cutout, CameraSizeVariant::small},
        {"big window is large", {}, 3, {}, CameraLayout::circle, CameraSizeVariant::large},
        {"no window type keeps small", {}, 0, {}, CameraLayout::circle, CameraSizeVariant::small},
        {"unknown window type keeps small",
         {},
         6,
         {},
         CameraLayout::circle,
         CameraSizeVariant::small},
        {"stored stage comes back as circle",
         {},
         {},
         {{"cameraLayout", 5}},
         CameraLayout::circle,
         CameraSizeVariant::small},
        {"stored stage with the old cutout flag",
         {},
         {},
         {{"cameraLayout", 5}, {"cutoutSelected", true}},
         CameraLayout::cutout,
         CameraSizeVariant::small},
        {"an unknown layout leaves circle",
         {},
         {},
         {{"cameraLayout", 7}},
         CameraLayout::circle,
         CameraSizeVariant::small},
        {"stored size 1 is no size: the window type decides",
         {},
         3,
         {{"cameraSize", 1}},
         CameraLayout::circle,
         CameraSizeVariant::large},
        {"stored large",
         {},
         {},
         {{"cameraSize", 3}, {"cameraLayout", 3}},
         CameraLayout::landscape,
         CameraSizeVariant::large},
        {"wrong types are skipped",
         {},
         {},
         {{"cameraSize", "3"}, {"cameraLayout", true}},
         CameraLayout::circle,
         CameraSizeVariant::small},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Loading a model also writes settings, so without this reset a row would read what the
        // row before it left behind.
        defaults->removeAllStoredValues();
        if (c.style.isValid())
            defaults->setInteger("defaultCameraStyle", c.style.toLongLong());
        if (c.camera.isValid())
            defaults->setInteger("defaultCamera", c.camera.toLongLong());
        if (!c.stored.isEmpty())
            defaults->setObject("cam_background_settings", c.stored);
        auto &m = makeModel();
        EXPECT_EQ(m.cameraLayout(), c.layout);
        EXPECT_EQ(m.cameraSize(), c.size);
        // The resolved layout must also be written back. A stored 7, for instance, is replaced by
        // the number of circle, so the unusable value does not stay in the store.
        EXPECT_EQ(settings().value("cameraLayout").toLongLong(), qint64(c.layout));
    }
}

// The first model changes the settings and a second one, made from the same defaults, has to read
// them all back. The inner block keeps the two references apart, so no check below can look at the
// first model by mistake.
TEST_F(AppearanceTest, EverySettingSurvivesARestart)
{
    {
        auto &m = makeModel();
        m.setCameraLayout(CameraLayout::landscape);
        m.setCameraSize(CameraSizeVariant::large);
        m.setStageDockSide(StageDockSide::right);
        m.setEnableGlow(true);
        m.selectPresetFrameColor(*WebcamFrameColor::presetWithId("rainbow"));
        m.setTouchUpEnabled(true);
        m.setTouchUpLevel(0.8);
        m.setAutoLightingEnabled(true);
        // The first start stores true here, so only a saved false can pass the check after the
        // restart.
        m.setFlipCameraEnabled(false);
        m.setSnapToCornerEnabled(true);
        m.setSelectedBackground(m.solidColors().at(2));
        // A background choice may take effect only after the call returns. The second model must
        // not be made before then, or it could load settings that still say none.
        ASSERT_TRUE(qvtest::waitUntil([&] { return !m.none(); }));
    }
    auto &m = makeModel();
    EXPECT_EQ(m.cameraLayout(), CameraLayout::landscape);
    EXPECT_EQ(m.cameraSize(), CameraSizeVariant::large);
    EXPECT_EQ(m.stageDockSide(), StageDockSide::right);
    // Nothing above turns the frame on by name; it has to follow from choosing the glow or a frame
    // colour.
    EXPECT_TRUE(m.showFrame());
    EXPECT_TRUE(m.enableGlow());
    EXPECT_EQ(m.selectedFrameColor().id, "rainbow");
    EXPECT_TRUE(m.resolvedFrameColorIsRainbow());
    EXPECT_TRUE(m.touchUpEnabled());
    EXPECT_DOUBLE_EQ(m.touchUpLevel(), 0.8);
    EXPECT_TRUE(m.autoLightingEnabled());
    EXPECT_FALSE(m.flipCameraEnabled());
    EXPECT_TRUE(m.snapToCornerEnabled());
    ASSERT_TRUE(m.selectedBackground());
    // Built-in colours are numbered from 101, so index 2 is id 103.
    EXPECT_EQ(m.selectedBackground()->id(), 103);
    EXPECT_EQ(m.selectedBackground()->kind(), BackgroundKind::CamSolidColor);
}

TEST_F(AppearanceTest, SettingsWithNoActiveBackgroundOrAMissingOneAreRepairedToNone)
{
    // Here -1 stands for no background stored at all. 999 names a row that does not exist:
    // built-in images end at 14, built-in colours at 110, and own images start at 1000.
    for (const qint64 missingId : {qint64(-1), qint64(999)}) {
        QVariantMap stored{{"noneSelected", false}, {"blurSelected", false}, {"cameraLayout", 0}};
        if (missingId > 0) {
            stored.insert("selectedBackgroundType", "backgroundImage");
            stored.insert("selectedBackgroundId", missingId);
        }
        // This replaces the whole dictionary, including the repair written by the previous pass,
        // so each pass starts from the inconsistent state again.
        defaults->setObject("cam_background_settings", stored);
        auto &m = makeModel();
        EXPECT_TRUE(m.none());
        EXPECT_FALSE(m.selectedBackground());
        // The repair must reach the store too, since the dictionary put there said false.
        EXPECT_TRUE(settings().value("noneSelected").toBool());
    }
}

TEST_F(AppearanceTest, LayoutBackgroundAndProfilePictureKeepEachOtherConsistent)
{
    auto &m = makeModel();
    // A background chosen while in cutout takes the camera back to circle 0.1 s later.
    m.setCameraLayout(CameraLayout::cutout);
    // Cleared so that the check after the wait proves that choosing the background, with the
    // layout change it causes, marks the settings as changed.
    m.setHasChanges(false);
    m.setSelectedBackground(m.backgroundImages().at(0));
    // Selecting does not touch the layout at once; the return to circle comes from the delayed
    // step awaited below.
    EXPECT_EQ(m.cameraLayout(), CameraLayout::cutout);
    ASSERT_TRUE(qvtest::waitUntil([&] { return m.cameraLayout() == CameraLayout::circle; }));
    EXPECT_FALSE(m.none());
    EXPECT_FALSE(m.blur());
    EXPECT_TRUE(m.hasChanges());

    // Choosing cutout clears the background, blur and the profile picture.
    m.setShowProfilePicture(true);
    m.setBlur(true);
    m.setCameraLayout(CameraLayout::cutout);
    EXPECT_FALSE(m.selectedBackground());
    EXPECT_FALSE(m.blur());
    EXPECT_TRUE(m.none());
    EXPECT_FALSE(m.showProfilePicture());
    // The cleared state is saved as well, not just held in the model.
    EXPECT_EQ(settings().value("selectedBackgroundType").toString(), "none");

    // Turning the profile picture on in cutout leaves cutout.
    m.setShowProfilePicture(true);
    // This change is immediate, unlike the delayed one after a background choice, so there is no
    // wait.
    EXPECT_EQ(m.cameraLayout(), CameraLayout::circle);
}

TEST_F(AppearanceTest, LiveCustomColoursAreSavedOnlyWhenThePickingEnds)
{
    auto &m = makeModel();
    int live = 0;
    m.frameChromeLiveUpdateHandler = [&live] { ++live; };
    m.applyLiveCustomFrameColor(0x123456);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(m.frameColorSource(), FrameColorSource::custom);
    EXPECT_EQ(m.customFrameColorHex(), 0x123456u);
    EXPECT_TRUE(m.showFrame());
    EXPECT_EQ(m.resolvedFrameColorHex(), 0x123456u);
    // The live colour has reached the model and the handler, but the store still holds the first
    // start's colour and a hidden frame.
    EXPECT_EQ(settings().value("customFrameColorHex").toLongLong(), 0x4F9CFD);
    EXPECT_FALSE(settings().value("showFrame").toBool());
    // Stands for the end of the picking: one explicit save writes the colour and its source
    // together.
    m.saveSettings();
    EXPECT_EQ(settings().value("customFrameColorHex").toLongLong(), 0x123456);
    EXPECT_EQ(settings().value("frameColorSource").toLongLong(), 1);
}

TEST_F(AppearanceTest, OnlyTheProgramsOwnProfilePictureIsEverDeleted)
{
    // A picture path in the settings that does not decode, outside the program's folder: the
    // setting falls back to the account picture and the file stays.
    const QString foreign = qvtest::writeFile(path("notes.heic"), "not a picture");
    defaults->setObject(
        "cam_background_settings",
        QVariantMap{{"profilePictureSource", "local"}, {"profileImagePath", foreign}});
    auto &m = makeModel();
    EXPECT_EQ(m.profilePictureSource(), ProfilePictureSource::accountAvatar);
    EXPECT_FALSE(m.profileImagePath());
    EXPECT_TRUE(QFile::exists(foreign));

    // A real picture becomes the program's own PNG, shown at once.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // Saved as JPEG on purpose, so the PNG signature checked below proves that the picture was
    // encoded anew and not just copied.
    ASSERT_TRUE(picture.save(path("me.jpg"), "JPEG"));
    ASSERT_TRUE(m.saveProfilePicture(path("me.jpg")));
    const QString own = ProfilePicture::localPicturePath();
    EXPECT_EQ(m.profileImagePath().value_or(QString()), own);
    EXPECT_EQ(m.profilePictureSource(), ProfilePictureSource::localFile);
    EXPECT_TRUE(m.showProfilePicture());
    // The size shows that the picture is decoded from the saved file without being scaled.
    EXPECT_EQ(m.reconcileProfilePicture().size(), QSize(40, 30));
    QFile header(own);
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    EXPECT_TRUE(header.read(8).startsWith("\x89PNG"));
    header.close();

    // A file that is not a picture is refused and changes nothing.
    EXPECT_FALSE(m.saveProfilePicture(foreign));
    EXPECT_EQ(m.profileImagePath().value_or(QString()), own);

    // The own file damaged behind the program's back: reconciled to the account picture, and
    // the broken file is removed.
    qvtest::writeFile(own, "broken");
    m.setHasChanges(false);
    // Reconciling reads the file again, so damage done after the save is noticed. The null image
    // tells the caller that there is no local picture to show.
    EXPECT_TRUE(m.reconcileProfilePicture().isNull());
    EXPECT_EQ(m.profilePictureSource(), ProfilePictureSource::accountAvatar);
    EXPECT_TRUE(m.hasChanges());
    EXPECT_FALSE(QFile::exists(own));

    // Remove deletes the own file and returns to the account picture.
    ASSERT_TRUE(m.saveProfilePicture(path("me.jpg")));
    m.removeProfilePicture();
    EXPECT_FALSE(QFile::exists(own));
    EXPECT_EQ(settings().value("profilePictureSource").toString(), "account");
    // The path key is taken out, not left empty, which matches the dictionary of a first start.
    EXPECT_FALSE(settings().contains("profileImagePath"));
}
