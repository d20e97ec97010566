#pragma once

// The camera effects panel: a tab bar with Shapes, Frames, Backgrounds and Settings over the
// selected tab's content, and a round close button at the top-right corner that shows while the
// pointer is over the panel. It keeps no appearance state of its own: every choice is read from
// and written to the shared CamBackgroundsViewModel (also which tab is open), and the camera
// window follows that model.

#include "camera/appearance/appearancetypes.h"

#include <QAbstractButton>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class Background;
class PhotosSearchWindowManager;
class QLabel;
class QGridLayout;
class QScrollArea;
class QToolButton;
class QVariantAnimation;

namespace qv::camera {

class CamBackgroundsViewModel;
class CustomToggle;
class HorizontalSlider;

// A button drawn by a function, with hover tracking and the pointing-hand cursor.
class PaintedButton : public QAbstractButton
{
    Q_OBJECT

public:
    using Painter = std::function<void(QPainter &, const QRectF &, const PaintedButton &)>;
    PaintedButton(QSize size, Painter painter, QWidget *parent = nullptr);
    ~PaintedButton() override;
    bool isHovered() const { return m_hovered; }
    // Whether the button shows itself selected (asked at every paint).
    std::function<bool()> isSelected;

    // A button whose selected look blends in and out: a change of isSelected() noticed by
    // selectionMayHaveChanged() moves selectionLevel() from its present value to 1 (selected) or
    // 0 over `ms` (at once while the button is hidden). Without it the level follows isSelected().
    void blendSelectionOver(int ms);
    void selectionMayHaveChanged();
    double selectionLevel() const;
    bool isBlendingSelection() const;

Q_SIGNALS:
    void hoverChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Painter m_painter;
    bool m_hovered = false;
    bool m_shownSelected = false;
    double m_selectionLevel = 0.0;
    QVariantAnimation *m_selectionBlend = nullptr;
};

// The round picture of the profile picture row: the picture to show, or a grey disc with a
// person symbol.
class UserAvatarThumbnailView : public QWidget
{
    Q_OBJECT

public:
    UserAvatarThumbnailView(CamBackgroundsViewModel &model, double placeholderIconSize,
                            QWidget *parent = nullptr);
    ~UserAvatarThumbnailView() override;
    // Looks the picture up again (on showing, and when the account's record or avatar changes).
    void refresh();
    bool showsPlaceholder() const { return m_picture.isNull(); }
    QImage picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    CamBackgroundsViewModel &m_model;
    double m_placeholderIconSize;
    QImage m_picture;
    quint64 m_userInfoToken = 0;
    quint64 m_avatarToken = 0;
};

// Shapes: six layout tiles and the profile picture row.
class CameraLayoutStylesView : public QWidget
{
    Q_OBJECT

public:
    explicit CameraLayoutStylesView(CamBackgroundsViewModel &model, QWidget *parent = nullptr);
    PaintedButton *tile(CameraLayout layout) const { return m_tiles.value(int(layout)); }
    QAbstractButton *changePhotoButton() const { return m_changePhoto; }
    QString changePhotoText() const;
    CustomToggle *showProfilePictureToggle() const { return m_toggle; }
    UserAvatarThumbnailView *thumbnail() const { return m_thumbnail; }

private:
    void refresh();
    CamBackgroundsViewModel &m_model;
    QHash<int, PaintedButton *> m_tiles;
    PaintedButton *m_changePhoto = nullptr;
    CustomToggle *m_toggle = nullptr;
    UserAvatarThumbnailView *m_thumbnail = nullptr;
};

// Frames: the frame and glow switches, nine preset swatches and the custom colour row.
class CameraFramesView : public QWidget
{
    Q_OBJECT

public:
    explicit CameraFramesView(CamBackgroundsViewModel &model, QWidget *parent = nullptr);
    CustomToggle *frameToggle() const { return m_frame; }
    CustomToggle *glowToggle() const { return m_glow; }
    PaintedButton *swatch(const QString &presetId) const { return m_swatches.value(presetId); }
    PaintedButton *customColorRow() const { return m_custom; }

private:
    void refresh();
    CamBackgroundsViewModel &m_model;
    CustomToggle *m_frame = nullptr;
    CustomToggle *m_glow = nullptr;
    QHash<QString, PaintedButton *> m_swatches;
    PaintedButton *m_custom = nullptr;
};

// Backgrounds: None and Blur, the background images (with the add tile and the own images'
// delete badges) and the solid colours.
class CamImageBackgroundsView : public QWidget
{
    Q_OBJECT

public:
    explicit CamImageBackgroundsView(CamBackgroundsViewModel &model, QWidget *parent = nullptr);

    PaintedButton *noneTile() const { return m_none; }
    PaintedButton *blurTile() const { return m_blur; }
    PaintedButton *imageTile(qint64 id) const { return m_imageTiles.value(id); }
    PaintedButton *colorTile(qint64 id) const { return m_colorTiles.value(id); }
    QAbstractButton *deleteBadge(qint64 id) const { return m_deleteBadges.value(id); }
    QToolButton *addTile() const { return m_add; }
    QList<qint64> imageTileIds() const;

    // The add tile's entry: asks for a picture file, then adds it.
    void chooseFromComputer();
    // Adds a picture as an own background and selects it; false (the user is told why) when it
    // cannot be added.
    bool handleImageAdd(const QString &file);
    // The last failure told to the user (tests).
    QString lastError() const { return m_lastError; }
    // The add tile's other entry, offered while a stock-photo service is set up: a photo picked in
    // the stock-image picker becomes an own background and the picker closes.
    void pickFromStockImages();
    PhotosSearchWindowManager *photoSearchWindowManager() const { return m_photoSearch; }

private:
    void setBackgroundMode(bool none, bool blur);
    void deleteOwnImage(qint64 id);
    void rebuildImages();
    void rebuildColors();
    void refreshRings();

    CamBackgroundsViewModel &m_model;
    PaintedButton *m_none = nullptr;
    PaintedButton *m_blur = nullptr;
    QGridLayout *m_imageGrid = nullptr;
    QGridLayout *m_colorGrid = nullptr;
    QHash<qint64, PaintedButton *> m_imageTiles;
    QHash<qint64, PaintedButton *> m_colorTiles;
    QHash<qint64, QAbstractButton *> m_deleteBadges;
    QToolButton *m_add = nullptr;
    QString m_lastError;
    PhotosSearchWindowManager *m_photoSearch = nullptr;
};

// Settings: Mirror View, Corner Lock, Studio Lighting and Appearance Touch-Up with its level.
class AppearanceSettingsView : public QWidget
{
    Q_OBJECT

public:
    enum class Item { mirror, snapToCorner, autoLighting, touchUp };
    explicit AppearanceSettingsView(CamBackgroundsViewModel &model, QWidget *parent = nullptr);
    CustomToggle *toggle(Item item) const { return m_toggles.value(int(item)); }
    HorizontalSlider *touchUpSlider() const { return m_slider; }
    QStringList titles() const;

private:
    void refresh();
    CamBackgroundsViewModel &m_model;
    QHash<int, CustomToggle *> m_toggles;
    QList<QLabel *> m_titles;
    HorizontalSlider *m_slider = nullptr;
};

class CameraEffectsView : public QWidget
{
    Q_OBJECT

public:
    CameraEffectsView(CamBackgroundsViewModel &model, std::function<void()> onDone,
                      QWidget *parent = nullptr);
    ~CameraEffectsView() override;

    CamBackgroundsViewModel &model() const { return m_model; }
    PaintedButton *tabButton(CameraEffectsTab tab) const { return m_tabButtons.value(int(tab)); }
    QWidget *tabView(CameraEffectsTab tab) const { return m_tabViews.value(int(tab)); }
    PaintedButton *closeButton() const { return m_close; }
    CameraLayoutStylesView *shapesTab() const { return m_shapes; }
    CameraFramesView *framesTab() const { return m_frames; }
    CamImageBackgroundsView *backgroundsTab() const { return m_backgrounds; }
    AppearanceSettingsView *settingsTab() const { return m_settings; }
    // A change of tab cross-fades the two tabs over 0.2 s; only the new one takes the pointer.
    bool isChangingTab() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void showSelectedTab();
    void updateCloseButton();

    CamBackgroundsViewModel &m_model;
    std::function<void()> m_onDone;
    QHash<int, PaintedButton *> m_tabButtons;
    QHash<int, QWidget *> m_tabViews;
    PaintedButton *m_close = nullptr;
    CameraLayoutStylesView *m_shapes = nullptr;
    CameraFramesView *m_frames = nullptr;
    CamImageBackgroundsView *m_backgrounds = nullptr;
    AppearanceSettingsView *m_settings = nullptr;
    bool m_pointerInside = false;
    int m_shownTab = -1;
    QVariantAnimation *m_tabFade = nullptr;
    QPointer<QWidget> m_fadingIn;
    QPointer<QWidget> m_fadingOut;
};

} // namespace qv::camera
