// Watermark settings: what a new window starts with, what is stored, and the own logo file.

#include "annotation/styling/watermarkviewmodel.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each test gets its own folder and settings file, so nothing stored by one test is seen by the
// next. The logo file is different: its path comes from the static
// WatermarkViewModel::logoFilePath(), not from this folder.
class WatermarkTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Each call builds a fresh model over the same defaults, so a second one stands for the next
    // window: whatever differs from these arguments after loadSettings() came from the store.
    std::unique_ptr<WatermarkViewModel> titleBarModel()
    {
        // As the editor's title bar makes it.
        return std::make_unique<WatermarkViewModel>(false, "Captured With Quorvella", QString(),
                                                    WatermarkMode::logo, &defaults);
    }
    QTemporaryDir dir;
    // Declared after dir because its path is taken from dir while the members are being
    // initialised.
    qv::UserDefaults defaults{dir.filePath("settings.json")};
};

} // namespace

TEST_F(WatermarkTest, StoredValuesComeBackAndMissingOrMistypedOnesFallBack)
{
    auto model = titleBarModel();
    model->loadSettings(); // nothing stored: the title bar's values stay
    EXPECT_FALSE(model->showWaterMark);
    EXPECT_EQ(model->text, "Captured With Quorvella");
    EXPECT_EQ(model->image, "");
    EXPECT_EQ(model->mode, WatermarkMode::logo);
    EXPECT_EQ(model->colorString, "");
    EXPECT_EQ(model->padding, 20);
    EXPECT_EQ(model->opacity, 1);
    EXPECT_EQ(model->shadow, 1);
    EXPECT_EQ(model->colors.size(), 12);
    EXPECT_EQ(model->colors.last(), "custom");
    // The built-in logo gives a picture straight from the constructor, without loadSettings().
    const WatermarkViewModel builtIn(true, "", WatermarkViewModel::builtInLogo, WatermarkMode::logo,
                                     &defaults);
    EXPECT_FALSE(builtIn.logoImage().isNull());

    model->showWaterMark = true;
    model->text = "Mine";
    model->colorString = "custom";
    model->isCustomColor = true;
    model->customColor = Qt::red;
    model->opacity = 0.4;
    model->mode = WatermarkMode::text;
    model->saveSettings();
    // QVariantMap keeps its keys sorted, so the expected list is alphabetical and a newly stored
    // key has to be added at its sorted place. customColor is absent from it.
    const QVariantMap stored = defaults.dictionaryForKey(WatermarkViewModel::settingsKey);
    EXPECT_EQ(stored.keys(),
              QStringList({"colorString", "image", "isCustomColor", "isDefault", "mode", "opacity",
                           "padding", "shadow", "showWaterMark", "text"}));
    auto next = titleBarModel();
    next->loadSettings();
    EXPECT_TRUE(next->showWaterMark);
    EXPECT_EQ(next->text, "Mine");
    EXPECT_EQ(next->mode, WatermarkMode::text);
    EXPECT_DOUBLE_EQ(next->opacity, 0.4);
    EXPECT_TRUE(next->isCustomColor);
    EXPECT_EQ(next->colorString, "custom");
    EXPECT_EQ(next->customColor, QColor(Qt::white)); // the colour itself is not kept

    struct Case
    {
        const char *name;
        QVariantMap stored;
    };
    // Each row pairs an unusable mode with a second key of the wrong type, such as padding as the
    // string "12", to show that one bad value does not disturb the others.
    const Case cases[] = {
        {"mode in other letter case", {{"mode", "Logo"}, {"padding", "12"}}},
        {"empty mode", {{"mode", ""}, {"opacity", "x"}}},
        {"numeric mode", {{"mode", 3}, {"isDefault", "no"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        defaults.setObject(WatermarkViewModel::settingsKey, c.stored);
        auto m = titleBarModel();
        // Set away from the constructor's logo first; otherwise a wrongly accepted "Logo" in the
        // first row would look the same as a fallback.
        m->mode = WatermarkMode::text;
        m->loadSettings();
        EXPECT_EQ(m->mode, WatermarkMode::text);
        EXPECT_EQ(m->text, "Captured With Quorvella");
        // The string "12" is not converted to a number, so the padding stays 20.
        EXPECT_EQ(m->padding, 20);
        EXPECT_EQ(m->opacity, 1);
        EXPECT_TRUE(m->isDefault);
        EXPECT_FALSE(m->showWaterMark);
    }
    // Only the exact lower-case names are accepted: "logo" gives a mode, while "LOGO" and the
    // empty string give none.
    for (const char *raw : {"text", "logo", "Text", "LOGO", "", "image"})
        EXPECT_EQ(watermarkModeFromString(raw).has_value(),
                  QByteArray(raw) == "text" || QByteArray(raw) == "logo")
            << raw;
}

TEST_F(WatermarkTest, AnOwnLogoReplacesTheOneFileAndAFailedOrSelfCopyKeepsIt)
{
    auto model = titleBarModel();
    const QString first = qvtest::writeFile(dir.filePath("first.png"), "first logo");
    const QString second = qvtest::writeFile(dir.filePath("second.jpg"), "second logo");
    // Opens the file anew on each call, so every check sees what is on disk at that moment. A file
    // that cannot be opened reads as empty and fails the comparison.
    auto logoBytes = [] {
        QFile f(WatermarkViewModel::logoFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The source holds plain text, so this also shows that the copy does not depend on the bytes
    // being a picture.
    ASSERT_TRUE(model->replaceLogo(first));
    EXPECT_FALSE(model->isDefault);
    EXPECT_EQ(model->image, WatermarkViewModel::logoFilePath());
    EXPECT_EQ(logoBytes(), "first logo");
    ASSERT_TRUE(model->replaceLogo(second));
    // The destination stays the same although this source is a .jpg and the first was a .png.
    EXPECT_EQ(model->image, WatermarkViewModel::logoFilePath());
    EXPECT_EQ(logoBytes(), "second logo");
    EXPECT_TRUE(QFile::exists(second));

    // The logo in use chosen again: it stays as it is.
    ASSERT_TRUE(model->replaceLogo(WatermarkViewModel::logoFilePath()));
    EXPECT_EQ(logoBytes(), "second logo");

    // A copy that fails leaves the earlier logo and the model alone.
    auto other = titleBarModel();
    EXPECT_FALSE(other->replaceLogo(dir.filePath("missing.png")));
    EXPECT_TRUE(other->isDefault);
    EXPECT_EQ(other->image, "");
    EXPECT_EQ(logoBytes(), "second logo");
    // Looks beside the logo after two good copies, a self-copy and a failed one: none may leave a
    // partial file behind.
    const QStringList leftovers
        = QFileInfo(WatermarkViewModel::logoFilePath()).dir().entryList({"*.partial"}, QDir::Files);
    EXPECT_TRUE(leftovers.isEmpty());
}
