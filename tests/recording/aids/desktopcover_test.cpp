// The desktop cover and its pictures: the drawn graphite art, the wallpaper setting and the
// custom picture file, the cover view's painting, and the cover controller following settings
// and displays with a desktop picture that comes late, never or not at all.

#include "core/log.h"
#include "platform/foundation/userdefaults.h"
#include "recording/aids/desktopcover.h"
#include "recording/aids/recordingwallpaper.h"
#include "recording/aids/wallpaperart.h"
#include "testsupport.h"
#include "ui/windownames.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using RecordingWallpaper::Look;

namespace {

qv::UserDefaults &defaults()
{
    return qv::UserDefaults::standard();
}

// Every test here works on the same standard defaults and the same wallpapers directory, so a look
// or a custom file left by one test would decide the result of the next. Removing the keys, rather
// than writing values, brings back the state in which nothing was ever chosen.
void resetSettings()
{
    defaults().removeObject(QStringLiteral("screencast.recordingWallpaper"));
    defaults().removeObject(QStringLiteral("screencast.hideDesktopIcons"));
    QDir(RecordingWallpaper::wallpapersDirectory()).removeRecursively();
}

// The data is PNG whatever the name says, so a caller can pass "Photo.JPG" or a name with no
// extension and still get a file that decodes as a picture. The directory is made first because
// saving an image does not create it.
QString picture(const QString &name, QColor colour, QSize size = QSize(64, 48))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = qvtest::testHome() + QStringLiteral("/pictures/") + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

// QDir::Files leaves hidden files out, so a hidden temporary copy would not show up here; the
// import test looks for those separately.
QStringList customFiles()
{
    return QDir(RecordingWallpaper::wallpapersDirectory())
        .entryList({QStringLiteral("custom.*")}, QDir::Files);
}

// The flush comes first so that lines still waiting in the logger are in what is read back. A log
// that cannot be read counts as empty and gives false.
bool logged(const QString &line)
{
    Logger::flush();
    return Logger::readLogs().value_or(QString()).contains(line);
}

TEST(WallpaperArtTest, TheArtIsReproducibleAndItsLatticeFollowsTheHeight)
{
    EXPECT_EQ(WallpaperArt::hash01(0, 0, 0), 0.0f);
    for (int i = -50; i < 50; ++i) {
        // The unsigned product wraps modulo 2^32, which is well defined, and i runs from -50 to
        // 49, so both coordinates take negative as well as positive values.
        const float v = WallpaperArt::hash01(2654435761u * 7u, i * 977, -i * 313);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    // All three sizes are 16 to 9, so the numbers of columns and rows stay the same while the
    // picture grows. The first element names the pair type, from which the two bare brace lists
    // take theirs.
    for (const auto &[w, h] : {std::pair{320, 180}, {1920, 1080}, {2560, 1440}}) {
        const auto g = WallpaperArt::grid(w, h);
        EXPECT_EQ(g.columns, 15) << w;
        EXPECT_EQ(g.rows, 11) << w;
    }
    EXPECT_NEAR(WallpaperArt::grid(320, 180).spacing, 25.0, 1e-5); // the scale is single precision
    // Only the last argument differs between the three pictures: 7 twice must give equal pixels, 8
    // must give others.
    const auto a = WallpaperArt::render(WallpaperArt::Kind::graphite, 320, 180, 7);
    const auto b = WallpaperArt::render(WallpaperArt::Kind::graphite, 320, 180, 7);
    const auto c = WallpaperArt::render(WallpaperArt::Kind::graphite, 320, 180, 8);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->size(), QSize(320, 180));
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
    // Dark graphite, a little lighter at the top left than at the bottom right.
    const QColor topLeft = a->pixelColor(40, 30);
    // The two points mirror each other about the centre (160, 90), so neither is nearer to its
    // corner than the other.
    const QColor bottomRight = a->pixelColor(280, 150);
    EXPECT_LT(topLeft.value(), 90);
    EXPECT_GT(topLeft.value(), bottomRight.value());
}

TEST(RecordingWallpaperTest, TheSettingAndTheCustomPictureDecideTheLook)
{
    resetSettings();
    struct Case
    {
        const char *stored; // nullptr: none
        bool customFile;
        Look expected;
    };
    // "Blue" is refused although there is a look called blue, so stored names are matched by case.
    // "custom" counts only while a custom file exists; without one the look is the original
    // desktop.
    for (const Case &k : {Case{nullptr, false, Look::original}, Case{"Blue", false, Look::original},
                          Case{"dusk", false, Look::dusk}, Case{"custom", false, Look::original},
                          Case{"custom", true, Look::custom}}) {
        SCOPED_TRACE(k.stored ? k.stored : "none");
        // Each case starts from nothing stored, otherwise the value of the case before would still
        // be there.
        resetSettings();
        if (k.stored)
            defaults().setString(QStringLiteral("screencast.recordingWallpaper"),
                                 QString::fromLatin1(k.stored));
        if (k.customFile)
            RecordingWallpaper::importCustom(picture(QStringLiteral("a.png"), Qt::red));
        EXPECT_EQ(RecordingWallpaper::current(), k.expected);
        EXPECT_EQ(RecordingWallpaper::isCoverNeeded(), k.expected != Look::original);
    }
    resetSettings();
    // The look is the original one again here, so the hidden icons alone are what asks for a
    // cover.
    defaults().setBool(QStringLiteral("screencast.hideDesktopIcons"), true);
    EXPECT_TRUE(RecordingWallpaper::isCoverNeeded());
    EXPECT_EQ(RecordingWallpaper::desktopOptionsImageName(false, false),
              QStringLiteral("recorder-desktop-options-disabled"));
    EXPECT_EQ(RecordingWallpaper::desktopOptionsImageName(true, false),
              QStringLiteral("recorder-desktop-options-mouse-active"));
    resetSettings();
}

TEST(RecordingWallpaperTest, ImportingKeepsOneCustomPictureAndARejectedFileKeepsTheOldOne)
{
    resetSettings();
    const QString first
        = RecordingWallpaper::importCustom(picture(QStringLiteral("Photo.JPG"), Qt::red));
    // The extension is taken over in lower case, even though the data inside is PNG.
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("custom.jpg"));
    RecordingWallpaper::importCustom(picture(QStringLiteral("picture"), Qt::green));
    // A name without an extension becomes custom.img, and the custom.jpg of the first import is
    // gone: the pattern custom.* would have found both.
    EXPECT_EQ(customFiles(), QStringList{QStringLiteral("custom.img")});
    // The .img name tells nothing about the format, so this read has to go by the content. At 64 x
    // 48 the picture is well below the limit of 4096.
    const auto green = RecordingWallpaper::customImage(4096);
    ASSERT_TRUE(green);
    EXPECT_EQ(green->pixelColor(5, 5), QColor(Qt::green));

    // Not a picture, whatever its name says: refused, and the green one stays.
    const QString text = qvtest::writeFile(
        qvtest::testHome() + QStringLiteral("/pictures/note.png"), "just some words");
    // The import reports a refusal by throwing, so the line after the call is reached only if the
    // text was accepted.
    try {
        RecordingWallpaper::importCustom(text);
        ADD_FAILURE() << "a text file was taken as a picture";
    } catch (const RecordingWallpaper::ImportError &error) {
        EXPECT_EQ(error.code(), RecordingWallpaper::ImportError::Code::unreadablePicture);
    }
    EXPECT_EQ(customFiles(), QStringList{QStringLiteral("custom.img")});
    // No temporary copy is left behind.
    EXPECT_EQ(QDir(RecordingWallpaper::wallpapersDirectory())
                  .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)
                  .size(),
              1);

    // The decoded picture keeps within the size asked for.
    RecordingWallpaper::importCustom(picture(QStringLiteral("big.png"), Qt::blue, QSize(400, 100)));
    // The limit applies to the longer side and the proportions are kept: 400 becomes 64, a factor
    // of 0.16, and 100 becomes 16.
    const auto small = RecordingWallpaper::customImage(64);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(64, 16));
    // Thumbnails: 20 x 14 points at twice the pixels, the custom one from the picture.
    const QImage thumb = RecordingWallpaper::thumbnail(Look::custom);
    EXPECT_EQ(thumb.size(), QSize(40, 28));
    EXPECT_EQ(thumb.pixelColor(20, 14), QColor(Qt::blue));
    resetSettings();
}

TEST(DesktopCoverViewTest, GradientsRunByTheirAngleAndPicturesFillTheView)
{
    DesktopCoverView view;
    view.resize(200, 100);
    view.apply(DesktopCoverView::GradientContent{{180, {{"#FF0000", 0}, {"#0000FF", 1}}}, {}});
    // Grabbing renders the widget into a pixmap without showing it, so no window system round trip
    // is needed.
    QImage shot = view.grab().toImage();
    // The samples lie a pixel or so inside the edges, where the other colour already has a share
    // of one or two percent; hence a bound of 240 and not an exact 255.
    EXPECT_GT(shot.pixelColor(100, 1).red(), 240); // angle 180: the first stop at the top
    EXPECT_GT(shot.pixelColor(100, 98).blue(), 240);

    // A wide picture on a taller view: scaled to cover, centred, the sides cut off.
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::green);
    // The temporary painter ends with this statement, so the drawing is finished before the image
    // is handed to the view.
    QPainter(&wide).fillRect(0, 0, 100, 100, Qt::red);
    // To cover 200 x 100 the scale is the larger of 200 / 400 and 100 / 100, which is 1. The
    // picture is then 200 too wide, loses 100 on each side, and the view shows its columns 100 to
    // 299; the red ones are 0 to 99.
    view.apply(wide);
    shot = view.grab().toImage();
    EXPECT_EQ(shot.pixelColor(100, 50), QColor(Qt::green));
    EXPECT_EQ(shot.pixelColor(2, 2), QColor(Qt::green)); // the red quarter lies outside

    // Ridge outlines: max(60, width / 8) + 1 points on the curve, plus start and end.
    const auto ridge = RecordingWallpaper::ridges(Look::blue).at(0);
    // A width of 800 gives 800 / 8 = 100 steps and 101 points. A width of 400 would give only 50
    // steps, so the lower bound of 60 applies and there are 61 points.
    EXPECT_EQ(DesktopCoverView::ridgePath(ridge, QRectF(0, 0, 800, 600)).elementCount(), 101 + 3);
    EXPECT_EQ(DesktopCoverView::ridgePath(ridge, QRectF(0, 0, 400, 600)).elementCount(), 61 + 3);
}

// Displays and a desktop picture the test controls.
struct FakeSystem
{
    std::vector<DesktopCoverController::Display> displays{
        {1, QRect(0, 0, 640, 360), 1.0, nullptr}, {2, QRect(640, 0, 320, 240), 1.0, nullptr}};
    // Left empty, it makes the picture request fail with an error text.
    std::optional<QImage> picture;
    bool holdPicture = false;
    std::mutex mutex;
    std::condition_variable released;
    int asked = 0;

    // The functions hold a pointer to this object, so it has to exist whenever one of them is
    // called. The tests that activate a controller declare the system before it, and so it is
    // destroyed after it.
    DesktopCoverController::Ports ports()
    {
        DesktopCoverController::Ports p;
        p.displays = [this] { return displays; };
        p.desktopPicture = [this](const DesktopCoverController::Display &, QString *error) {
            std::unique_lock lock(mutex);
            // Counted before the wait, so that a test can see that a request has begun while its
            // picture is still held back.
            ++asked;
            // The wait gives up the mutex while it sleeps, which lets the test read the counter
            // and call release(). With holdPicture false it returns at once. A held request blocks
            // its thread, so it must not run on the thread of the test, which has to go on to
            // release it.
            released.wait(lock, [this] { return !holdPicture; });
            if (!picture)
                *error = QStringLiteral("no picture here");
            return picture;
        };
        // Far above the 0.2 that the time-out case sets for itself, so in the other cases the
        // outcome does not hang on the time-out.
        p.snapshotTimeout = 30;
        return p;
    }
    // The flag changes under the mutex, so a request cannot check it, miss the notification and
    // then sleep on. All waiting requests are woken.
    void release()
    {
        std::lock_guard lock(mutex);
        holdPicture = false;
        released.notify_all();
    }
};

// A missing window, a view without content and a gradient all give false, so this can be polled
// before the cover exists.
bool showsImage(const DesktopCoverController &cover, quint32 id)
{
    const auto it = cover.windows().find(id);
    return it != cover.windows().end() && it->second->view()->content()
        && std::holds_alternative<QImage>(*it->second->view()->content());
}

// Gives the angle by which the tests tell the drawn looks apart: 135 for blue, 160 for dusk, 180
// for the plain graphite colour. A missing window, no content or a picture gives nullopt, which
// equals no number, so comparing in a wait is fine. The ridge count is written only when there is
// a gradient.
std::optional<double> gradientAngle(const DesktopCoverController &cover, quint32 id,
                                    size_t *ridgeCount = nullptr)
{
    const auto it = cover.windows().find(id);
    if (it == cover.windows().end() || !it->second->view()->content())
        return std::nullopt;
    const auto *g = std::get_if<DesktopCoverView::GradientContent>(&*it->second->view()->content());
    if (!g)
        return std::nullopt;
    if (ridgeCount)
        *ridgeCount = g->ridges.size();
    return g->gradient.angle;
}

TEST(DesktopCoverTest, TheCoverFollowsTheSettingsAndTheDisplays)
{
    resetSettings();
    FakeSystem system;
    DesktopCoverController cover(system.ports());
    cover.activate();
    EXPECT_TRUE(cover.windows().empty()); // the plain desktop needs no cover

    // A drawn look on every display, beneath the icons; the settings are followed.
    RecordingWallpaper::save(Look::blue);
    // The change arrives through the event loop, hence the wait. It must succeed before the lines
    // below look up windows by display.
    ASSERT_TRUE(qvtest::waitUntil([&] { return cover.windows().size() == 2; }));
    size_t ridges = 0;
    EXPECT_EQ(gradientAngle(cover, 1, &ridges), std::optional<double>(135));
    EXPECT_EQ(ridges, 3u);
    // This reference holds only until display 2 is taken away further down.
    const auto &window = *cover.windows().at(2);
    EXPECT_EQ(window.geometry(), QRect(640, 0, 320, 240));
    EXPECT_EQ(WindowNames::identifier(&window),
              QStringLiteral("com.quorvella.ScreenRecorder.DesktopCover"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.level(), DesktopCoverWindow::Level::belowIcons);
    // The look stays blue; only the level of the windows has to change, from beneath the icons to
    // above them.
    defaults().setBool(QStringLiteral("screencast.hideDesktopIcons"), true);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return cover.windows().at(1)->level() == DesktopCoverWindow::Level::aboveIcons; }));
    // Nothing changed, nothing done.
    const int generation = cover.generation();
    cover.apply();
    EXPECT_EQ(cover.generation(), generation);

    // A display that goes takes its window with it.
    system.displays.pop_back();
    // Shortening the list raises no signal in this fake; saving a look gives the controller a
    // reason to read the displays again.
    RecordingWallpaper::save(Look::graphite);
    ASSERT_TRUE(qvtest::waitUntil([&] { return cover.windows().size() == 1; }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return showsImage(cover, 1); })); // the drawn art

    // A custom file that cannot be read falls back to the graphite colour.
    qvtest::writeFile(RecordingWallpaper::wallpapersDirectory() + QStringLiteral("/custom.png"),
                      "not a picture");
    // The file has to be in place before the look is saved, since a custom look without a file
    // counts as the original desktop.
    RecordingWallpaper::save(Look::custom);
    // The view showed a picture until now, so the arrival of any gradient proves the fallback.
    ASSERT_TRUE(qvtest::waitUntil([&] { return gradientAngle(cover, 1).has_value(); }));
    EXPECT_TRUE(
        logged(QStringLiteral("DesktopCover: custom image could not be read, using Graphite")));

    // The plain desktop with its icons: every cover goes.
    defaults().setBool(QStringLiteral("screencast.hideDesktopIcons"), false);
    // Both settings have to go back, because either a look or hidden icons is enough to keep a
    // cover.
    RecordingWallpaper::save(Look::original);
    ASSERT_TRUE(qvtest::waitUntil([&] { return cover.windows().empty(); }));
    cover.deactivate();
    EXPECT_FALSE(cover.isActive());
    EXPECT_TRUE(logged(QStringLiteral("DesktopCover: removed")));
    resetSettings();
}

TEST(DesktopCoverTest, TheDesktopPictureHidesTheIconsAndALateOneIsDropped)
{
    resetSettings();
    FakeSystem system;
    // With one display each activation asks for one picture, which the count of requests below
    // relies on.
    system.displays.pop_back();
    QImage desk(64, 36, QImage::Format_RGB32);
    desk.fill(Qt::darkCyan);
    system.picture = desk;
    DesktopCoverController cover(system.ports());
    // No look is stored, so the cover has to show the desktop picture itself, only without the
    // icons.
    defaults().setBool(QStringLiteral("screencast.hideDesktopIcons"), true);
    cover.activate();
    ASSERT_TRUE(qvtest::waitUntil([&] { return showsImage(cover, 1); }));

    // No picture: the graphite colour, and the reason in the log.
    system.picture.reset();
    // Stopping and starting again makes the controller ask anew, this time with no picture to
    // give.
    cover.deactivate();
    cover.activate();
    ASSERT_TRUE(qvtest::waitUntil([&] { return gradientAngle(cover, 1).has_value(); }));
    EXPECT_TRUE(logged(QStringLiteral("DesktopCover: snapshot failed: no picture here")));
    EXPECT_TRUE(logged(
        QStringLiteral("DesktopCover: no wallpaper snapshot for display 1, using Graphite")));

    // A picture still on its way when the user picks a look is dropped.
    system.picture = desk;
    // Set before the activation, so that the next request is caught and held.
    system.holdPicture = true;
    cover.deactivate();
    cover.activate();
    // The activations above made requests one and two, so three means that this one is under way.
    // Without the wait the look could change before the request had begun, and nothing would come
    // late.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(system.mutex);
        return system.asked == 3;
    }));
    RecordingWallpaper::save(Look::dusk);
    ASSERT_TRUE(qvtest::waitUntil([&] { return gradientAngle(cover, 1) == 160; }));
    system.release();
    // The released picture gets time to arrive; checked at once, the angle would still be 160 even
    // if the late picture were about to replace it.
    qvtest::spin(300);
    EXPECT_EQ(gradientAngle(cover, 1), std::optional<double>(160));

    // A picture that never comes: the time-out shows the graphite colour.
    cover.deactivate();
    // A copy with its own time-out; its functions still use the same system, so holding and
    // releasing work for the second controller too.
    auto ports = system.ports();
    ports.snapshotTimeout = 0.2;
    DesktopCoverController slow(ports);
    // Back to the original look with the icons still hidden, so a desktop picture is needed again.
    RecordingWallpaper::save(Look::original);
    system.holdPicture = true;
    slow.activate();
    ASSERT_TRUE(qvtest::waitUntil([&] { return gradientAngle(slow, 1) == 180; }));
    // The request is still blocked although the cover has moved on. Letting it finish shows that
    // its answer no longer replaces the colour, and leaves no thread waiting on the system when
    // the test ends.
    system.release();
    qvtest::spin(200);
    EXPECT_FALSE(showsImage(slow, 1));
    slow.deactivate();
    resetSettings();
}

TEST(DesktopCoverTest, GraphiteArtIsDrawnOncePerSizeAndFourSizesAreKept)
{
    DesktopCoverController cover(FakeSystem().ports());
    const auto display = [](int w, int h, double scale = 1.0) {
        return DesktopCoverController::Display{1, QRect(0, 0, w, h), scale, nullptr};
    };
    const auto a = cover.graphiteArt(display(320, 180));
    // 160 x 90 at scale 2 is 320 x 180 pixels. Equal cache keys mean that both images share the
    // same data, which a second drawing with equal pixels would not.
    const auto again = cover.graphiteArt(display(160, 90, 2.0)); // the same pixels
    ASSERT_TRUE(a && again);
    EXPECT_EQ(a->cacheKey(), again->cacheKey());
    EXPECT_EQ(cover.artCacheKeys(), QStringList{QStringLiteral("graphite-320x180")});
    // Never more than 2560 pixels on the longer side.
    EXPECT_EQ(cover.graphiteArt(display(2560, 1440, 2.0))->size(), QSize(2560, 1440));
    cover.graphiteArt(display(300, 200));
    cover.graphiteArt(display(200, 300));
    cover.graphiteArt(display(100, 100));
    // This is the fifth size, so 320x180, the oldest, has dropped out. The keys come in the order
    // in which the sizes were first drawn.
    EXPECT_EQ(cover.artCacheKeys(),
              (QStringList{"graphite-2560x1440", "graphite-300x200", "graphite-200x300",
                           "graphite-100x100"}));
}

} // namespace
