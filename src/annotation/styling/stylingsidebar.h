#pragma once

// The styling sidebar of the screenshot editor: presets, reset, background, layout, alignment and
// aspect ratio, each writing into the current preset of the window's presets model. The editor
// observes that preset and restyles its canvas.

#include "annotation/styling/alignmentposition.h"
#include "annotation/styling/stylingobjects.h"

#include <QAbstractButton>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AnnotationWindowController;
class AspectRatioViewModel;
class WatermarkPanel;
class WatermarkViewModel;
class BackgroundsViewModel;
class PresetViewModel;
class PresetsViewModel;
class PhotosSearchWindowManager;
class QCheckBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

// Copies a picture the user chose into the own-backgrounds folder under its own file name, with
// a thumbnail beside it. The file must decode as a picture within the size limits, and a file of
// that name already in the folder is left alone ("Error copying file: ..."); on any failure
// nothing of this attempt stays behind and the reason is given.
struct ImportedBackground
{
    QString file;
    QString thumb;
};
std::optional<ImportedBackground> importBackgroundImage(const QString &source,
                                                        QString *error = nullptr);
// Takes a picture that already lies in the own-backgrounds folder (a stock photo's download) as
// it is and writes its thumbnail. On any failure the picture is removed as well, so a later
// attempt is not blocked by it. Safe on any thread.
std::optional<ImportedBackground> adoptBackgroundImage(const QString &file,
                                                       QString *error = nullptr);

// The presets row: a menu of the user's presets with "Apply Previous Settings" and "Add New
// Preset", a delete button while a user preset is current, and a save mark while it has changes.
class PresetsView : public QWidget
{
    Q_OBJECT

public:
    PresetsView(PresetsViewModel &presets, QWidget *parent = nullptr);

    std::function<void(const QString &name)> savePreset;
    QToolButton *menuButton() const { return m_menu; }
    QAbstractButton *deleteButton() const { return m_delete; }
    QAbstractButton *saveButton() const { return m_save; }
    // The label the menu shows: "None", or the current user preset's name ("*" while changed).
    QString label() const;

    // Asks for a name and saves the current settings under it (names are cut to 20 characters).
    void askForName();
    void askToDelete();

private:
    void refresh();

    PresetsViewModel &m_presets;
    QToolButton *m_menu;
    QToolButton *m_delete;
    QToolButton *m_save;
};

// The background picker: built-in and own images (with the add tile) and the solid colours with
// the one custom colour at the end.
class ImageBackgroundsView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int maxImagesWithAddTile = 19;

    explicit ImageBackgroundsView(QWidget *parent = nullptr);
    ~ImageBackgroundsView() override;

    BackgroundsViewModel &backgrounds() const { return *m_backgrounds; }
    // Told when the user picks a background.
    std::function<void(const std::shared_ptr<Background> &)> selectedBackgroundChanged;
    void setSelectedBackground(const std::shared_ptr<Background> &background);
    void setSettingDisabled(bool disabled);

    // The cells, in list order, for the pointer and for tests.
    QList<QAbstractButton *> imageCells() const;
    QList<QAbstractButton *> colorCells() const;
    QToolButton *addTile() const { return m_addTile; }

    void chooseFromComputer();
    // Opens the stock-image picker; a picked photo becomes an own background, is selected, and
    // the picker closes. Offered only while a stock-photo service is set up.
    void openStockPhotos();
    PhotosSearchWindowManager *photoSearchWindowManager() const { return m_photoSearch; }
    // Adds the picture file as an own background and selects it; false with the reason otherwise.
    bool addOwnImage(const QString &source, QString *error = nullptr);
    // Stores the colour as the custom colour (id 120) and selects it.
    void saveCustomColor(const QColor &color);

private:
    void rebuildImages();
    void rebuildColors();
    void updateMarks();

    // Makes an own background of a picture in the backgrounds folder and selects it (on the
    // main thread, later); a picture that cannot be taken is removed.
    static void handleImageAdd(const QPointer<ImageBackgroundsView> &view, const QString &file);

    std::unique_ptr<BackgroundsViewModel> m_backgrounds;
    PhotosSearchWindowManager *m_photoSearch = nullptr;
    std::shared_ptr<Background> m_selected;
    bool m_disabled = true;
    QGridLayout *m_imageGrid;
    QGridLayout *m_colorGrid;
    QToolButton *m_addTile = nullptr;
    QList<QPair<QAbstractButton *, std::shared_ptr<Background>>> m_imageCells;
    QList<QPair<QAbstractButton *, std::shared_ptr<Background>>> m_colorCells;
};

// Padding, inset (with auto-balance), rounded corners and shadow of the current preset.
class LayoutSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit LayoutSettingsView(QWidget *parent = nullptr);

    void setModel(const std::shared_ptr<PresetViewModel> &preset);
    void setSettingDisabled(bool disabled);
    std::function<void()> onLayoutEditingEnded;

    QSlider *paddingSlider() const { return m_padding; }
    QSlider *insetSlider() const { return m_inset; }
    QSlider *roundedSlider() const { return m_rounded; }
    QSlider *shadowSlider() const { return m_shadow; }
    QCheckBox *autoBalance() const { return m_autoBalance; }

private:
    QSlider *addSlider(QVBoxLayout *column, const QString &title, int maximum);
    void load();

    std::shared_ptr<PresetViewModel> m_preset;
    QSlider *m_padding;
    QSlider *m_inset;
    QSlider *m_rounded;
    QSlider *m_shadow;
    QCheckBox *m_autoBalance;
    bool m_loading = false;
};

// The 3 by 3 grid that places the picture within its background.
class AlignmentGridView : public QWidget
{
    Q_OBJECT

public:
    explicit AlignmentGridView(QWidget *parent = nullptr);
    void setModel(const std::shared_ptr<PresetViewModel> &preset);
    void setDisabled(bool disabled);
    QAbstractButton *cell(AlignmentPosition position) const;

private:
    void updateMarks();

    std::shared_ptr<PresetViewModel> m_preset;
    QList<QAbstractButton *> m_cells;
    QMetaObject::Connection m_watch;
    bool m_disabled = true;
};

class AnnotationSidebarView : public QWidget
{
    Q_OBJECT

public:
    explicit AnnotationSidebarView(PresetsViewModel &presets, QWidget *parent = nullptr);
    ~AnnotationSidebarView() override;

    bool isSettingDisabled() const { return m_settingDisabled; }
    PresetsView *presetsView() const { return m_presetsView; }
    QPushButton *resetButton() const { return m_reset; }
    ImageBackgroundsView *backgroundPicker() const { return m_backgrounds; }
    LayoutSettingsView *layoutPanel() const { return m_layout; }
    AlignmentGridView *alignmentGrid() const { return m_alignment; }
    QToolButton *ratioButton() const { return m_ratio; }
    QCheckBox *showByDefault() const { return m_showByDefault; }

private:
    void setSettingDisabled(bool disabled);
    void currentPresetChanged();
    void refreshRatio();

    PresetsViewModel &m_presets;
    std::unique_ptr<AspectRatioViewModel> m_ratios;
    bool m_settingDisabled = true;
    std::shared_ptr<Background> m_lastBackground;
    QMetaObject::Connection m_presetWatch;
    PresetsView *m_presetsView;
    QPushButton *m_reset;
    ImageBackgroundsView *m_backgrounds;
    LayoutSettingsView *m_layout;
    AlignmentGridView *m_alignment;
    QToolButton *m_ratio;
    QCheckBox *m_showByDefault;
};

// Gives an editor window its presets model and sidebar and keeps its canvas styled by the
// current preset. Installed for every new editor window at start-up.
class StylingEditorAttachment : public QObject
{
    Q_OBJECT

public:
    explicit StylingEditorAttachment(AnnotationWindowController &window);
    ~StylingEditorAttachment() override;

    static void installForNewWindows();
    static StylingEditorAttachment *of(const AnnotationWindowController &window);

    PresetsViewModel &presets() const { return *m_presets; }
    AnnotationSidebarView *sidebar() const { return m_sidebar; }
    WatermarkViewModel &watermark() const { return *m_watermark; }
    WatermarkPanel *watermarkPanel() const { return m_watermarkPanel; }

private:
    void applyToCanvas(bool layoutOnly);
    // Hands the watermark settings to the canvas and keeps them for the next window.
    void applyWatermark();
    void watchCurrentPreset();
    // The window's keys follow whether the watermark's words are being typed.
    void followWatermarkEditing();

    AnnotationWindowController &m_window;
    PresetsViewModel *m_presets;
    AnnotationSidebarView *m_sidebar;
    WatermarkViewModel *m_watermark = nullptr;
    WatermarkPanel *m_watermarkPanel;
    QList<QMetaObject::Connection> m_watch;
    bool m_appliedPrevious = false;
};
