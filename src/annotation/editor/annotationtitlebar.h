#pragma once

// The editor's toolbar under the title bar: the tool buttons, one option pop-down per setting of
// the current tool (line thickness, arrow shape, text size and style, blur kind, colour), the
// zoom pop-downs with their sliders, the crop bar, the redaction pop-down and the background
// toggle. It never touches the canvas: every choice leaves through one of its callbacks, which
// the editor window installs; the window pushes state back through the update operations.

#include "annotation/shapes/lineshapes.h"
#include "annotation/shapes/linethicknesspicker.h"
#include "annotation/shapes/textannotation.h"
#include "annotation/shapes/textoptions.h"

#include <QColor>
#include <QIcon>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class AnnotateColorOptView;
class ColorButton;
class CustomButton;
class CustomMenu;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QTimer;
class QVPopupButton;

enum class BlurTypes { pixelate, blur };
QString rawValue(BlurTypes type);
std::optional<BlurTypes> blurTypeFromRaw(const QString &raw);

// Which action the rows of an option pop-down send.
enum class OptionPopupKind {
    textSize = 0,
    textStyle = 1,
    arrowShape = 2,
    lineThickness = 3,
    blur = 4
};

class AnnotationTitlebarAccesoryVC : public QWidget
{
    Q_OBJECT

public:
    explicit AnnotationTitlebarAccesoryVC(QWidget *parent = nullptr);
    ~AnnotationTitlebarAccesoryVC() override;

    // The tools, by the raw values the canvas knows them by, in the canvas's order.
    static QStringList toolIdentifiers();
    // The tools that have a button here, in button order.
    static QStringList toolButtonIdentifiers();
    // The detection types a redaction title stands for, in order.
    static QStringList redactionTypesForTitle(const QString &title);
    // The detection types of the chosen redaction rows, in row order.
    QStringList chosenRedactionTypes() const;

    // Callbacks the editor window installs.
    std::function<void(const QString &)> emojiSelected;
    std::function<void(const QColor &)> colorChanged;
    std::function<void(bool apply)> cropChanged;
    std::function<void(bool)> cropRevertChanged;
    std::function<void(const QString &tool)> didSelectTool;
    std::function<void(bool)> didSelectBackground;
    std::function<void(bool keepKeys)> keyMonitor;
    std::function<void(int)> didSelectUpload;
    std::function<void()> didSelectSave;
    std::function<void(bool undo)> didUndoRedo;
    std::function<void(qv::shapes::AnnotateLineOptView::Thickness)> thicknessChanged;
    std::function<void(qv::shapes::ArrowShapes)> arrowShapeChanged;
    std::function<void(int percent)> zoomChanged; // -1: fit the window
    std::function<void(const QStringList &types)> redactInfoChanged;
    std::function<void(const QStringList &types)> redactButtonClicked;
    std::function<void(const QVariantMap &)> textPropertyChanged; // "size" or "style"
    // The watermark settings changed (a burst of changes once, 20 ms after its last): first
    // `keyMonitor` hears whether the watermark's words are not being typed, then this runs.
    std::function<void()> didWatermarkChange;
    // Whether the watermark's words are being typed now.
    std::function<bool()> watermarkEditing;

    // State the editor window reads and writes.
    int redactionInfoCounter = 0;
    QMap<QString, int> redactionDisplayResults;
    int redactionInfoFoundCounter = 0;
    // Why the picture's text could not be read; empty when it was read (or is being read).
    QString redactionReadFailure;
    BlurTypes blurType = BlurTypes::pixelate;
    const QStringList redactionTitles{
        QStringLiteral("Email addresses"), QStringLiteral("Passwords"),
        QStringLiteral("Credit Card numbers"), QStringLiteral("IP addresses"),
        QStringLiteral("API & License keys")};
    QList<bool> savedRedactionOption{true, true, true, true, true};
    int scaleLevel = 100;
    bool watermarkOptionOpen = false;

    // Operations of the editor window.
    void selectTool(const QString &tool);
    void stepZoom(int delta);
    // Single-key tool shortcuts; true when the key was used.
    bool handleToolShortcut(QKeyEvent *event);
    void cropAction();
    void cancelCropAction();
    void updateCropSize(bool revertHidden, double width, double height);
    void updateZoomControls();
    void updateRedactionBadge();
    void setRedactButtonEnabled(bool enabled);
    void setupRedactionMenu();
    void updateBackgroundButton();
    // The stored redaction choices, used only when there is one Boolean per title.
    void loadSavedRedactionOption();
    // Each change of the watermark settings; the burst it belongs to reaches the editor once,
    // through `watermarkModelChanged()`, 20 ms after the burst's last change.
    void watermarkModelWillChange();
    void watermarkModelChanged();

    // Controls, for the window and for tests.
    ColorButton *toolButton(const QString &identifier) const;
    QList<ColorButton *> toolButtons() const { return m_toolButtons; }
    QVPopupButton *zoomPopdown() const { return m_zoomPopdown; }
    QVPopupButton *cropZoomPopup() const { return m_cropZoomPopup; }
    QSlider *statusSlider() const { return m_statusSlider; }
    QSlider *statusCropSlider() const { return m_statusCropSlider; }
    QVPopupButton *optionsPopup(OptionPopupKind kind) const;
    ColorButton *optionButton(OptionPopupKind kind) const;
    QVPopupButton *colorOptionSelection() const { return m_colorOptionSelection; }
    QVPopupButton *colorOptions() const { return m_colorOptions; }
    AnnotateColorOptView *colorOptView() const { return m_colorOptView; }
    QVPopupButton *redactionPopdown() const { return m_redactionPopdown; }
    CustomMenu *redactionMenu() const { return m_redactionMenu; }
    CustomButton *redactButton() const { return m_redactButton; }
    QWidget *badgeCounterContainer() const { return m_badgeCounterContainer; }
    QLabel *badgeCounter() const { return m_badgeCounter; }
    QLabel *widthCropLabel() const { return m_widthCropLabel; }
    QLabel *heightCropLabel() const { return m_heightCropLabel; }
    CustomButton *cropRevert() const { return m_cropRevert; }
    QWidget *toolStackView() const { return m_toolStackView; }
    QWidget *cropStack() const { return m_cropStack; }
    ColorButton *backgroundButton() const { return m_backgroundButton; }
    QVPopupButton *watermarkBtn() const { return m_watermarkBtn; }
    // The button at the right end that holds what the bar has no room for (shown only then),
    // and its menu, filled as it opens.
    QVPopupButton *moreButton() const { return m_moreButton; }
    QMenu *moreMenu() const { return m_moreMenu; }
    // The controls the bar put into that menu, in the bar's order.
    QList<QWidget *> overflowed() const;
    // The watermark pop-down shows this panel (the styling side of the editor makes it).
    void setWatermarkPanel(QWidget *panel);
    QWidget *watermarkPanel() const { return m_watermarkPanel; }
    // The emoji picker the emoji tool opens, and the emoji it offers.
    QMenu *emojiPicker() const { return m_emojiPicker; }
    static QStringList emojiChoices();
    // The option groups shown beside the tools.
    QWidget *optionGroup(
        const QString &name) const; // "line", "arrow", "textSize", "textStyle", "blur", "color"
    qv::shapes::AnnotateLineOptView *lineOptView() const { return m_lineOptView; }
    qv::shapes::AnnotateTextOptView *textOptView() const { return m_textOptView; }

    // Fills an option pop-down: one checkable row per title, row i tagged i, the selected one on.
    void configureOptionsPopup(QVPopupButton *popup, const QStringList &titles,
                               const QList<QIcon> &images, const QList<QIcon> &activeImages,
                               int selectedIndex, int width, OptionPopupKind kind, int height);
    // A row of an option pop-down was chosen.
    void optionChosen(OptionPopupKind kind, int tag);
    // A zoom menu entry (by title) or a slider value.
    void zoomMenuChosen(QVPopupButton *popdown, const QString &title);
    void zoomSliderMoved(QSlider *slider);
    // A redaction row's checkbox changed (row position), or the Redact button was pressed.
    void redactionRowToggled(int row, bool on);
    void redactPressed();

    // The whole bar, every control shown; and the least the bar can be given, the controls
    // that can wait in the "more" menu waiting there.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Shows what fits the bar's width and moves the rest into the "more" menu: first the
    // watermark, the redaction and the background buttons, then tools from the right end.
    void fitToWidth();
    // The width the bar needs with these of its overflowing controls hidden.
    int neededWidth(const QList<QWidget *> &hidden) const;
    void fillMoreMenu();
    bool isTool(const QWidget *w) const;
    void buildTools(QHBoxLayout *layout);
    void buildOptions(QHBoxLayout *layout);
    void buildCropStack(QHBoxLayout *layout);
    void configureZoomMenu(QVPopupButton *popdown, QSlider *slider);
    void toolsHandler(ColorButton *sender);
    void finishCrop(bool apply);
    void applyColorSwatch(const QColor &color);
    void addRedactionRows(CustomMenu *menu);
    // The redaction menu's width: its rows, header and footer share it.
    int redactionMenuWidth() const;
    QStringList selectedRedactionTypes(QMenu *menu);
    void saveRedactionOption();
    QWidget *borderedGroup(QHBoxLayout *layout, const QString &name);

    QWidget *m_toolStackView = nullptr;
    QWidget *m_toolsContainer = nullptr;
    QList<ColorButton *> m_toolButtons;
    QWidget *m_cropStack = nullptr;
    ColorButton *m_cropButton = nullptr;
    CustomButton *m_cropRevert = nullptr;
    CustomButton *m_cropActionButton = nullptr;
    CustomButton *m_cropCancel = nullptr;
    QLabel *m_widthCropLabel = nullptr;
    QLabel *m_heightCropLabel = nullptr;
    QVPopupButton *m_cropZoomPopup = nullptr;
    QVPopupButton *m_zoomPopdown = nullptr;
    QSlider *m_statusSlider = nullptr;
    QSlider *m_statusCropSlider = nullptr;
    QMap<QString, QWidget *> m_groups;
    QMap<int, QVPopupButton *> m_optionPopups;
    QMap<int, ColorButton *> m_optionButtons;
    QVPopupButton *m_colorOptionSelection = nullptr;
    QVPopupButton *m_colorOptions = nullptr;
    AnnotateColorOptView *m_colorOptView = nullptr;
    qv::shapes::AnnotateLineOptView *m_lineOptView = nullptr;
    qv::shapes::AnnotateTextOptView *m_textOptView = nullptr;
    QVPopupButton *m_redactionPopdown = nullptr;
    CustomMenu *m_redactionMenu = nullptr;
    CustomButton *m_redactButton = nullptr;
    QWidget *m_badgeCounterContainer = nullptr;
    QLabel *m_badgeCounter = nullptr;
    ColorButton *m_backgroundButton = nullptr;
    QVPopupButton *m_watermarkBtn = nullptr;
    QPointer<QWidget> m_watermarkPanel;
    QTimer *m_watermarkDebounce = nullptr;
    QMenu *m_emojiPicker = nullptr;
    bool m_redactDisabled = false;
    QVPopupButton *m_moreButton = nullptr;
    QMenu *m_moreMenu = nullptr;
    // What may go into the "more" menu, in the order it goes; what is there now.
    QList<QWidget *> m_overflowOrder;
    QList<QWidget *> m_overflowed;
    bool m_fitting = false;
};
