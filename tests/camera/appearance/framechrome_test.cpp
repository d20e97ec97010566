// The frame outline over the camera: where its view goes, when it redraws, what it draws, and the
// custom colour dialog.

#include "camera/appearance/appearancetypes.h"
#include "camera/appearance/framechrome.h"
#include "camera/appearance/profilepicture.h"

#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

using namespace qv::camera;

TEST(FrameChrome, TheViewFollowsTheCameraAndRedrawsOnlyOnARealChange)
{
    QWidget window;
    window.resize(600, 500);
    FrameChromeOverlayController chrome;
    chrome.hostingView()->setParent(&window);
    EXPECT_TRUE(chrome.hostingView()->isHidden());
    EXPECT_TRUE(chrome.hostingView()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The spy is connected before the first update, so it counts that one's signals too.
    QSignalSpy published(chrome.state(), &CameraFrameChromeState::changed);
    const QRectF camera(100, 80, 400, 300);

    chrome.update(false, true, true, 0x006DDC, false, CameraChromeShape::circle(), camera, 2.5, 14);
    EXPECT_FALSE(chrome.hostingView()->isHidden());
    // The last argument, 14, is added on every side of the camera: 100 - 14 = 86, 80 - 14 = 66,
    // 400 + 28 = 428 and 300 + 28 = 328.
    EXPECT_EQ(chrome.hostingView()->geometry(), QRect(86, 66, 428, 328));
    // How many signals one update sends is left open; later counts are only compared with this
    // one.
    const int first = published.count();
    EXPECT_GT(first, 0);

    // The same values again: the frame is set, nothing is published.
    chrome.hostingView()->setGeometry(0, 0, 1, 1);
    // The view was moved away by hand just before, so its geometry has to be set even when no
    // value differs from the last call.
    chrome.update(false, true, true, 0x006DDC, false, CameraChromeShape::circle(), camera, 2.5, 14);
    EXPECT_EQ(chrome.hostingView()->geometry(), QRect(86, 66, 428, 328));
    EXPECT_EQ(published.count(), first);

    // No glow margin without the glow; hidden without the frame or with the camera hidden.
    chrome.update(false, true, true, 0x006DDC, false, CameraChromeShape::circle(), camera, 2.5, 0);
    EXPECT_EQ(chrome.hostingView()->geometry(), QRect(100, 80, 400, 300));
    chrome.update(false, true, false, 0x006DDC, false, CameraChromeShape::circle(), camera, 2.5,
                  14);
    EXPECT_TRUE(chrome.hostingView()->isHidden());
    // The margin of 14 passed with the frame off does not show in the geometry.
    EXPECT_EQ(chrome.hostingView()->geometry(), QRect(100, 80, 400, 300));
    chrome.update(true, false, true, 0x006DDC, false, CameraChromeShape::circle(), camera, 2.5, 14);
    EXPECT_TRUE(chrome.hostingView()->isHidden());

    // A drag moves the view and keeps the drawn size.
    chrome.update(false, false, true, 0x006DDC, false, CameraChromeShape::circle(), camera, 1, 0);
    chrome.follow(false, true, false, camera.translated(50, 20), 0);
    // The camera moved by 50, 20, so the view goes from 100, 80 to 150, 100.
    EXPECT_EQ(chrome.hostingView()->geometry(), QRect(150, 100, 400, 300));
    EXPECT_EQ(chrome.state()->size, QSizeF(400, 300));
}

TEST(FrameChrome, OutlineGeometryAndGlowRadius)
{
    EXPECT_DOUBLE_EQ(CameraFrameChromeState::glowRadius({400, 300}), 10.5);
    EXPECT_DOUBLE_EQ(CameraFrameChromeState::glowRadius({0, 0}), 2);
    // The height of 300 does not help a picture half a point wide: the radius stays at 2, as for
    // an empty one.
    EXPECT_DOUBLE_EQ(CameraFrameChromeState::glowRadius({0.5, 300}), 2);
    // A corner radius smaller than the inset draws square corners.
    const QRectF box(0, 0, 100, 80);
    // The inset is taken off on both sides: 100 - 5 = 95 and 80 - 5 = 75.
    EXPECT_EQ(cameraChromeOutline(CameraChromeShape::roundedRect(1.0), 2.5, box).boundingRect(),
              QRectF(2.5, 2.5, 95, 75));
    // The inset box starts at 2.5, 2.5, so this point lies only half a point inside its corner and
    // any visible rounding would leave it out.
    EXPECT_TRUE(
        cameraChromeOutline(CameraChromeShape::roundedRect(1.0), 2.5, box).contains(QPointF(3, 3)));
    EXPECT_FALSE(
        cameraChromeOutline(CameraChromeShape::circle(), 2.5, box).contains(QPointF(4, 4)));
    // The squircle is 160 segments through the box's edge midpoints.
    const QPainterPath squircle = cameraChromeOutline(CameraChromeShape::squircle(), 0, box);
    // The count includes the path's opening move, so it is higher than the number of segments.
    EXPECT_EQ(squircle.elementCount(), 162);
    EXPECT_NEAR(squircle.boundingRect().width(), 100, 0.01);
    // An inset beyond half the picture leaves nothing to draw.
    EXPECT_TRUE(cameraChromeOutline(CameraChromeShape::circle(), 60, box).isEmpty());
}

TEST(FrameChrome, TheGlowOfABlackFrameHasAnInnerLineAndTheRainbowIsNeverItsHex)
{
    FrameChromeOverlayController chrome;
    auto *view = chrome.hostingView();
    const QRectF camera(0, 0, 200, 200);
    auto pixelAt = [&](quint32 hex, bool rainbow, QPoint p) {
        // With a glow margin of 0 the view covers just the camera's rectangle, so a point in the
        // rendered picture is also a point in the 200 x 200 camera picture.
        chrome.update(false, true, true, hex, rainbow, CameraChromeShape::rectangle(), camera, 2.5,
                      0);
        return view->renderContent().pixelColor(p);
    };
    // The inner line of a black frame sits 2 x inset inside the edge (x = 5).
    const int black = pixelAt(0x000000, false, QPoint(5, 100)).alpha();
    const int white = pixelAt(0xFFFFFF, false, QPoint(5, 100)).alpha();
    // The gap of 40 alpha steps keeps a small difference in edge smoothing from passing as the
    // inner line.
    EXPECT_GT(black, white + 40);
    // The rainbow ring changes colour around the picture; its hex would be one blue.
    const QColor right = pixelAt(0x4182E4, true, QPoint(197, 100));
    const QColor top = pixelAt(0x4182E4, true, QPoint(100, 3));
    EXPECT_NE(right.rgb(), top.rgb());
    // rgb() sets the top byte to opaque alpha, which the packed hex lacks, so it is masked off
    // before the comparison.
    EXPECT_NE(right.rgb() & 0xFFFFFF, 0x4182E4u);
}

TEST(FrameChrome, TheCustomColourDialogReportsPackedColoursUntilDismissed)
{
    // The controller is shared by the whole program and the closures below capture this test's
    // locals by reference, so the panel must be dismissed before the test ends.
    auto &panel = FrameCustomColorPanelController::shared();
    QList<quint32> colours;
    int dismissed = 0;
    panel.show(
        0x006DDC, [&](quint32 c) { colours << c; }, [&] { ++dismissed; });
    EXPECT_TRUE(panel.isPanelVisible());
    EXPECT_EQ(packFrameColor(panel.panel()->currentColor()), 0x006DDCu);
    panel.panelColorChanged(QColor::fromRgbF(1.0, 0.5, 0.0));
    // Each channel is scaled to 255 and rounded: 0.5 gives 127.5, which becomes 128, or 0x80.
    ASSERT_EQ(colours, QList<quint32>{0xFF8000});
    // With false the panel closes without calling the dismissal closure; the second round below
    // passes true and gets exactly one call.
    panel.dismiss(false);
    EXPECT_EQ(dismissed, 0);
    EXPECT_FALSE(panel.isPanelVisible());
    panel.panelColorChanged(Qt::red); // closures cleared: nothing is called
    EXPECT_EQ(colours.size(), 1);

    // The first dismissal dropped the closures, so they are handed over again for the second
    // round.
    panel.show(
        0x000000, [&](quint32 c) { colours << c; }, [&] { ++dismissed; });
    panel.dismiss(true);
    EXPECT_EQ(dismissed, 1);
}

TEST(AppearanceTypes, RawValuesPresetsAndInitials)
{
    EXPECT_EQ(cameraSizeVariantFromRaw(2), CameraSizeVariant::small);
    EXPECT_EQ(cameraSizeVariantFromRaw(3), CameraSizeVariant::large);
    // Raw values outside the known ones give an empty optional and not a default size, so the
    // caller has to choose the fallback.
    EXPECT_FALSE(cameraSizeVariantFromRaw(0));
    EXPECT_FALSE(cameraSizeVariantFromRaw(1));
    EXPECT_FALSE(cameraLayoutFromRaw(6));
    EXPECT_FALSE(profilePictureSourceFromRaw("Local"));
    EXPECT_EQ(cameraEffectsTabIconName(CameraEffectsTab::backgrounds),
              "camera-effects-topbar-backgrounds");
    EXPECT_EQ(cameraLayoutSelectedTileImageName(CameraLayout::stage),
              "camera-effects-shapes-stage-selected");
    // Tile names do not follow one pattern: the selected stage has a picture ending in
    // "-selected", while the selected squircle uses a plain name that says square.
    EXPECT_EQ(cameraLayoutSelectedTileImageName(CameraLayout::squircle),
              "camera-effects-shapes-square");

    ASSERT_EQ(WebcamFrameColor::presets().size(), 9);
    const auto gray = *WebcamFrameColor::presetWithId("darkGray");
    EXPECT_EQ(gray.hex, 0x000000u);
    EXPECT_EQ(gray.name, "Dark Gray");
    auto changed = gray;
    changed.hex = 0x111111;
    EXPECT_FALSE(changed == gray); // the same id is not enough
    // The text is padded to six digits, so the leading zeros of the red channel stay.
    EXPECT_EQ(frameColorHexText(0x006DDC), "#006DDC");

    // The colour is part of the key as red, green and blue fractions, so the same initials on
    // another colour get a picture of their own.
    EXPECT_EQ(ProfilePicture::initialsCacheKey("AB", Qt::red), "AB|1.0|0.0|0.0");
    // The provider is static and outlives the test, so it is cleared again below; without one the
    // account avatar is a null image.
    ProfilePicture::setAvatarProvider([] {
        return std::optional<AvatarSnapshot>(AvatarSnapshot{"AB", QColor(Qt::red), {}, {}});
    });
    const QImage disc = ProfilePicture::image(ProfilePictureSource::accountAvatar, std::nullopt);
    EXPECT_EQ(disc.size(), QSize(1024, 1024));
    // Two QImages have the same cacheKey only when they share their data, so equal keys show that
    // the disc was reused and not drawn a second time.
    EXPECT_EQ(ProfilePicture::initialsImage("AB", Qt::red).cacheKey(), disc.cacheKey());
    EXPECT_NE(ProfilePicture::initialsImage("AB", Qt::blue).cacheKey(), disc.cacheKey());
    ProfilePicture::setAvatarProvider({});
    EXPECT_TRUE(ProfilePicture::image(ProfilePictureSource::accountAvatar, std::nullopt).isNull());
}
