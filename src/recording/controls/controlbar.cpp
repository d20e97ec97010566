/*
 * Builds every control of the recording bar once, in the constructor, and afterwards only shows,
 * hides and restyles them. Presses go to the view model; its changed signal leads back to
 * refresh(), which derives the whole column from the model's state. When the phase changes,
 * refresh() takes pictures of the old controls before it switches visibility, and three animations
 * then fade the phase's controls, the extra recording buttons and the content as a whole. Window
 * height, painted panel and input shape are all worked out from the same panel height, so they
 * stay in step while an animation runs. m_order keeps the controls from top to bottom, m_controls
 * finds them by name.
 */
#include "recording/controls/controlbar.h"

#include "core/datahelper.h"
#include "core/questionbox.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/screen/inputshape.h"
#include "recording/aids/recordingwallpaper.h"
#include "recording/controls/controlbarstyle.h"
#include "recording/controls/drawingpickers.h"
#include "recording/controls/recorderwindows.h"
#include "recording/engine/microphonecaptureservice.h"
#include "ui/colors.h"
#include "ui/windownames.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>

using AnnotationType = qv::editor::AnnotationType;
using RecorderControls::AudioStates;
using ToolsState = RecorderControls::ToolsState;
using namespace RecorderPanel;

namespace {

// The bar stands above every window, so a question of its own goes where the bar leaves it whole:
// in the middle of the bar's screen, or beside the bar where the bar is there (on the side with
// room for it, else above or below), with room for the window manager's frame.
void placeClearOf(QWidget *box, const QWidget *bar)
{
    const QScreen *screen = bar->screen();
    // Without a screen there is no area to measure against, so the box is left where it is.
    if (!screen)
        return;
    // The box has not been shown yet, so its size must be settled first: all the placing below
    // uses it.
    box->adjustSize();
    constexpr int kFrame = 40;
    const QRect area = screen->availableGeometry();
    // The bar's rectangle grown by the frame's room on every side. A bar 52 wide at x = 100 covers
    // 100 to 151 and becomes 60 to 191, so a box placed to its right starts at x = 192.
    const QRect barArea = bar->frameGeometry().adjusted(-kFrame, -kFrame, kFrame, kFrame);
    QRect at(QPoint(), box->size());
    at.moveCenter(area.center());
    if (at.intersects(barArea)) {
        const QRect besides[] = {
            at.translated(barArea.right() + 1 - at.left(), 0),
            at.translated(barArea.left() - 1 - at.right(), 0),
            at.translated(0, barArea.bottom() + 1 - at.top()),
            at.translated(0, barArea.top() - 1 - at.bottom()),
        };
        // The first place that lies wholly on the screen wins, in the order right, left, below,
        // above. If none fits, the box stays in the middle, over the bar.
        for (const QRect &beside : besides) {
            if (area.contains(beside)) {
                at = beside;
                break;
            }
        }
    }
    box->move(at.topLeft());
}
const QColor kBarBorder(0x40, 0x40, 0x40);

QString shortcutOf(const std::optional<QString> &title)
{
    // A hot key that is not set becomes an empty text, so callers can build their tooltips without
    // testing for it.
    return title.value_or(QString());
}

// The panel's fixed height for a height mode; 0: as tall as its content.
int chromeHeight(ControlHeightState state)
{
    switch (state) {
    case ControlHeightState::expanded:
        return 450;
    case ControlHeightState::blur:
        return 185;
    case ControlHeightState::draw:
        return 420;
    default:
        return 0;
    }
}

PanelIconColours fillWhen(bool highlighted)
{
    // Just the resting fill changes; the hover and pressed colours keep the defaults of
    // PanelIconColours.
    PanelIconColours colours;
    if (highlighted)
        colours.normalFill = white(0.2);
    return colours;
}

} // namespace

// Creates the controls in the order they stand in the column, then the animations and signal
// connections, and ends with a first refresh(). The model is kept as a bare pointer, also inside
// the button actions, so it must outlive the bar's use of it.
ControlBar::ControlBar(ScreencastControlsViewModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    RecorderWindows::configure(this, QStringLiteral("com.quorvella.ScreenRecorder.Controls"),
                               RecorderWindows::Level::controls);
    setObjectName(QStringLiteral("bar"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(52);
    // The column lies on a sheet of its own, always as tall as the column: while the window
    // grows or shrinks with the panel it shows the top of the column, never a squeezed one.
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("column"));
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(0, 0, 0, 8);
    m_layout->setSpacing(8);
    m_layout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // The layout must not resize its own sheet: contentHeight() sets the sheet's size by hand,
    // independent of the window's height.
    m_layout->setSizeConstraint(QLayout::SetNoConstraint);

    auto *vm = m_model;
    // Registers a control under its name and appends it to the column. Adding it to the layout
    // also moves it from the bar onto the sheet, whatever parent it was made with.
    const auto place = [this](const QString &name, QWidget *w) {
        if (!name.isEmpty())
            m_controls[name] = w;
        m_order.push_back(w);
        m_layout->addWidget(w, 0, Qt::AlignHCenter);
    };
    m_timer = new RecordingTimerHeader(this);
    place(QStringLiteral("timer"), m_timer);
    m_record = new RecordButton(
        [vm] {
            // Blur mode is left before the take starts, so the recording column does not open in
            // its blur form.
            vm->exitBlurIfActive();
            vm->startRecording();
        },
        this);
    place(QStringLiteral("recordButton"), m_record);
    // The row and the button inside it have separate names: "recordButton" shows and hides the
    // whole row, "record" lets button() reach the part that is clicked. The inner button is not in
    // m_order, since the row already stands for it.
    m_controls[QStringLiteral("record")] = m_record->button();

    PanelIconColours finish;
    finish.normalFill = qv::color::colorFromHex(QStringLiteral("DB4322"));
    finish.hoverFill = qv::color::colorFromHex(QStringLiteral("EB512F"));
    finish.pressedFill = qv::color::colorFromHex(QStringLiteral("FA603E"));
    addIconButton(
        QStringLiteral("finish"), QStringLiteral("recorder-finish"),
        [vm] { vm->finishRecording(); }, finish);
    PanelIconColours pause;
    pause.normalFill = qv::color::colorFromHex(QStringLiteral("4E5E69"));
    pause.hoverFill = qv::color::colorFromHex(QStringLiteral("5C6D79"));
    pause.pressedFill = qv::color::colorFromHex(QStringLiteral("6B7C88"));
    addIconButton(
        QStringLiteral("pauseResume"), QStringLiteral("recorder-pause"),
        [vm] {
            vm->exitBlurIfActive();
            // The flag is flipped first, so the callback receives the new value and the refresh
            // set off by changed() picks the matching icon and tooltip.
            vm->isPaused = !vm->isPaused;
            if (vm->paused)
                vm->paused(vm->isPaused);
            Q_EMIT vm->changed();
        },
        pause);

    // Has to exist before the first refresh(), which asks menuFor() for the menus of the buttons
    // added here.
    m_menus = new RecordingOptionMenus(m_model, this);
    addMenuButton(QStringLiteral("captureClicks"));
    addMenuButton(QStringLiteral("audio"));
    addMenuButton(QStringLiteral("video"));
    m_menus->askTurnOnCamera = [this](std::function<void(bool)> done) {
        auto *box
            = new QMessageBox(QMessageBox::Information, QStringLiteral("Camera Effects"),
                              QStringLiteral("Enable Camera Effects"), QMessageBox::NoButton, this);
        box->setInformativeText(
            QStringLiteral("Turn on your camera to unlock layouts, frames, and backgrounds."));
        QPushButton *turnOn
            = box->addButton(QStringLiteral("Turn On Camera"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once and the answer arrives here. Cancel, Escape and closing the box
        // all count as no, since the clicked button is then not turnOn. The box is still alive at
        // this point because deletion on close is deferred.
        connect(box, &QMessageBox::finished, this,
                [box, turnOn, done] { done(box->clickedButton() == turnOn); });
        box->open();
    };
    // A level meter that is already running is started again for the newly chosen microphone; with
    // no owner there is nothing to move over.
    m_menus->microphoneChosen = [this] {
        if (m_levelOwner)
            startObservingMicrophoneLevel();
    };

    addIconButton(QStringLiteral("restart"), QStringLiteral("recorder-reset"), [vm] {
        // The restart itself is not done here: the model asks first, and the response passed along
        // tells it how the take is to end.
        vm->confirm(QStringLiteral("Restart"), QStringLiteral("Restart recording?"),
                    QStringLiteral("Do you want to restart your recording?"),
                    Screencast::FinishResponse::restart);
    });
    addMenuButton(QStringLiteral("overflowVideo"));

    auto *divider1 = new PanelDivider(this);
    place(QStringLiteral("divider1"), divider1);
    addIconButton(QStringLiteral("draw"), QStringLiteral("recorder-draw"),
                  [vm] { vm->toggleDrawing(); });
    addIconButton(QStringLiteral("notes"), QStringLiteral("recorder-speaker-notes"),
                  [vm] { vm->toggleNotes(); });
    addIconButton(QStringLiteral("blur"), QStringLiteral("recorder-blur"),
                  [vm] { vm->toggleBlur(); });
    addIconButton(QStringLiteral("confetti"), QStringLiteral("confetti-icon"),
                  [vm] { vm->fireConfetti(); });
    auto *divider2 = new PanelDivider(this);
    place(QStringLiteral("divider2"), divider2);
    addIconButton(QStringLiteral("discard"), QStringLiteral("recorder-cancel"),
                  [vm] { vm->requestDiscard(); });
    addIconButton(QStringLiteral("deleteBlurs"), QStringLiteral("recorder-trash"), [vm] {
        if (vm->deleteAllblurs)
            vm->deleteAllblurs();
    });

    // The drawing column.
    PanelIconColours done;
    done.hoverFill = Qt::transparent;
    done.hoverText = white(0.7);
    ButtonStyleContent doneStyle
        = panelIconStyle(QStringLiteral("Done"), QString(), done, EdgeInsets::all(0));
    // Done is a text button with its own style and size, so it is made by hand rather than with
    // addIconButton(). It calls the same toggle as the draw button, which from inside the drawing
    // phase leads out of it.
    auto *doneButton = new ThemedButton([vm] { vm->toggleDrawing(); }, doneStyle, false, this);
    doneButton->setObjectName(QStringLiteral("done"));
    doneButton->setFixedSize(36, 22);
    doneButton->setFocusPolicy(Qt::NoFocus);
    setPanelOpacity(doneButton, 0.7);
    place(QStringLiteral("done"), doneButton);
    m_colour = new ColorSwatchButton(m_model->selectedColor, true, this);
    m_colour->setObjectName(QStringLiteral("colour"));
    connect(m_colour, &QAbstractButton::clicked, this, &ControlBar::toggleColourPopover);
    place(QStringLiteral("colour"), m_colour);
    // Each name serves twice: "pencil" gives the control "tool-pencil" and the image
    // "recorder-annotation-pencil". refresh() has a table of its own that looks the buttons up by
    // these names, so both tables must list the same tools.
    const std::pair<const char *, AnnotationType> tools[]
        = {{"pencil", AnnotationType::pencil},
           {"arrow", AnnotationType::arrow},
           {"square", AnnotationType::square},
           {"numbered", AnnotationType::numbered}};
    for (const auto &[name, tool] : tools) {
        // Copied into a plain variable because a structured binding cannot be captured by a lambda
        // before C++20.
        const AnnotationType t = tool;
        addIconButton(QStringLiteral("tool-") + QLatin1String(name),
                      QStringLiteral("recorder-annotation-") + QLatin1String(name), [vm, t] {
                          vm->selectedAnnotationType = t;
                          if (vm->annotationType)
                              vm->annotationType(t);
                          Q_EMIT vm->changed();
                      });
    }
    m_sliderBox = new QWidget(this);
    m_sliderBox->setFixedSize(36, 96);
    const VerticalSlider::Colours sliderColours{qv::color::colorFromHex(QStringLiteral("B6BBBD")),
                                                qv::color::colorFromHex(QStringLiteral("687175")),
                                                ControlBarStyle::kBarBase,
                                                qv::color::colorFromHex(QStringLiteral("D4DBDE"))};
    m_slider = new VerticalSlider(1, 10, 1, 0.5, sliderColours, m_sliderBox);
    // Leaves a margin of 10 all round inside the 36 by 96 box: 10 + 16 + 10 across and 10 + 76 +
    // 10 down.
    m_slider->setGeometry(10, 10, 16, 76);
    m_slider->valueChanged = [vm](double value) { vm->setSelectedLineThickness(value); };
    place(QStringLiteral("thicknessBox"), m_sliderBox);
    addIconButton(QStringLiteral("delay"), QStringLiteral("recorder-timeDelay"),
                  [this] { toggleDelayPopover(); });

    // Runs from 0 to 1 on a change of phase: arriving controls follow the value, pictures of
    // departing ones follow 1 minus the value. The panel's height moves along with it, so every
    // step also resizes the window.
    m_sectionFade = new QVariantAnimation(this);
    m_sectionFade->setDuration(150);
    m_sectionFade->setEasingCurve(easeIn());
    m_sectionFade->setStartValue(0.0);
    m_sectionFade->setEndValue(1.0);
    connect(m_sectionFade, &QVariantAnimation::valueChanged, this, [this] {
        applyFades();
        resizeToContent();
    });
    // Sent when the animation reaches its end, not when stop() cuts it short. Code that stops it
    // early therefore has to clear both lists itself.
    connect(m_sectionFade, &QVariantAnimation::finished, this, [this] {
        m_sectionEntering.clear();
        m_sectionLeaving.clear();
        applyFades();
        resizeToContent();
    });
    // Folds the extra recording buttons in and out through m_openness, 0 for folded and 1 for
    // open. Its steps repaint and update the input shape but do not resize: windowHeight() holds
    // the unfolded height until the run is over, and the finished handler then lets the window
    // shrink.
    m_overflowFade = new QVariantAnimation(this);
    m_overflowFade->setDuration(350);
    m_overflowFade->setEasingCurve(easeInOut());
    connect(m_overflowFade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_openness = v.toDouble();
        applyFades();
        update();
        updateInputShape();
    });
    connect(m_overflowFade, &QVariantAnimation::finished, this, [this] {
        m_overflowEntering.clear();
        m_leaving.clear();
        applyFades();
        resizeToContent();
    });
    // Fades the whole content when the bar is hidden or shown during a take. It keeps no list of
    // controls, so it needs no handler for its end.
    m_contentFade = new QVariantAnimation(this);
    m_contentFade->setDuration(350);
    m_contentFade->setEasingCurve(easeInOut());
    connect(m_contentFade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_contentOpacity = v.toDouble();
        applyFades();
        update();
    });

    connect(m_model, &ScreencastControlsViewModel::changed, this, &ControlBar::refresh);
    connect(&Notifications::shared(), &Notifications::recorderControlsMenuDidClose, this,
            &ControlBar::menuDidClose);
    m_pendingHover.setSingleShot(true);
    // The step is moved out and the member emptied before it runs, so a step that schedules
    // another one does not have its successor wiped out afterwards.
    connect(&m_pendingHover, &QTimer::timeout, this, [this] {
        auto step = std::move(m_pendingHoverStep);
        m_pendingHoverStep = nullptr;
        if (step)
            step();
    });
    // Every resize of a window of the program but the desktop cover re-places the bar.
    qApp->installEventFilter(this);
    m_model->askConfirmation = [this](const QString &action, const QString &title,
                                      const QString &message, std::function<void(bool)> done) {
        // One question at a time: asked again (the hot key pressed twice, Restart while Discard
        // asks), the open one comes to the front and its answer stands for both.
        const QString name = QStringLiteral("recordingQuestion");
        // This request's own callback is dropped uncalled in that case, so a caller must not count
        // on hearing back from every request.
        if (QuestionBox::raiseOpen(name))
            return;
        auto *box
            = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
        box->setObjectName(name);
        box->setInformativeText(message);
        QPushButton *act = box->addButton(action, QMessageBox::AcceptRole);
        QPushButton *resume = box->addButton(QStringLiteral("Resume"), QMessageBox::RejectRole);
        // Enter keeps the take: a choice that throws the recording away is never the default.
        box->setDefaultButton(resume);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Resume, Escape and closing the box all report false; just the action button reports
        // true.
        connect(box, &QMessageBox::finished, this,
                [box, act, done] { done(box->clickedButton() == act); });
        // Moved before it opens: a dialog that was given a position keeps it instead of being
        // centred on its parent.
        placeClearOf(box, this);
        box->open();
        box->raise();
        box->activateWindow();
    };
    // Brings the new controls into line with the model's present state. As m_refreshed is not yet
    // set, this one does not animate.
    refresh();
}

ControlBar::~ControlBar()
{
    qApp->removeEventFilter(this);
    stopObservingMicrophoneLevel();
    if (isDraggingControlBar)
        isDraggingControlBar = false;
}

// Appends an icon button at the foot of the column as it stands, so the order of the calls is the
// order on screen. Names must be unique: a repeated one would take over the entry in m_controls
// while both buttons stayed in the column.
ThemedButton *ControlBar::addIconButton(const QString &name, const QString &image,
                                        std::function<void()> action,
                                        const PanelIconColours &colours)
{
    ThemedButton *b = makeIconButton(name, image, QString(), std::move(action), colours, this);
    m_controls[name] = b;
    m_order.push_back(b);
    m_layout->addWidget(b, 0, Qt::AlignHCenter);
    return b;
}

// The button is made bare; its image, tooltip, menu and action come from setup() in refresh(),
// because the image depends on the model and the menu on the image.
MenuThemedButton *ControlBar::addMenuButton(const QString &name)
{
    auto *b = new MenuThemedButton(name, this);
    m_controls[name] = b;
    m_order.push_back(b);
    m_layout->addWidget(b, 0, Qt::AlignHCenter);
    return b;
}

QAbstractButton *ControlBar::button(const QString &name) const
{
    // Null comes back for an unknown name and also for a control that is no button, such as
    // "thicknessBox".
    const auto it = m_controls.find(name);
    return it == m_controls.end() ? nullptr : qobject_cast<QAbstractButton *>(it->second);
}

QString ControlBar::nameOf(const QWidget *w) const
{
    // These names are for listing the column and do not always match the keys of m_controls: both
    // dividers become "divider", and "thicknessBox" becomes "thickness". A name from here is
    // therefore no sure key for button().
    if (dynamic_cast<const PanelDivider *>(w))
        return QStringLiteral("divider");
    if (w == m_record)
        return QStringLiteral("record");
    if (w == m_sliderBox)
        return QStringLiteral("thickness");
    return w->objectName();
}

QStringList ControlBar::column() const
{
    QStringList out;
    // Asks whether a control was itself hidden, not whether it is visible on screen, so the list
    // is right even while the bar is not shown.
    for (QWidget *w : m_order)
        if (!w->isHidden())
            out << nameOf(w);
    return out;
}

QStringList ControlBar::fadingOut() const
{
    // Names the controls that exist just as fading pictures, those of a phase change first and
    // then those of the folding buttons.
    QStringList out;
    for (const LeavingControl &c : m_sectionLeaving)
        out << c.name;
    for (const LeavingControl &c : m_leaving)
        out << c.name;
    return out;
}

bool ControlBar::isAnimating() const
{
    return m_sectionFade->state() == QAbstractAnimation::Running
        || m_overflowFade->state() == QAbstractAnimation::Running
        || m_contentFade->state() == QAbstractAnimation::Running;
}

double ControlBar::panelHeightNow() const
{
    // The folding animation goes before the phase animation. With a collapsed height of 200, an
    // expanded one of 300 and m_openness at 0.25, the panel is 225 tall; a phase change from 400
    // to 200 stands at 300 halfway. At rest the layout's own height counts.
    if (m_overflowFade->state() == QAbstractAnimation::Running)
        return m_collapsedHeight + (m_expandedHeight - m_collapsedHeight) * m_openness;
    if (m_sectionFade->state() == QAbstractAnimation::Running)
        return m_sectionFromHeight
            + (m_sectionToHeight - m_sectionFromHeight) * m_sectionFade->currentValue().toDouble();
    return m_layout->sizeHint().height();
}

double ControlBar::backgroundHeight() const
{
    // Limited to the window, so a panel taller than a fixed height still gets its rounded lower
    // corners inside the window.
    return std::min<double>(panelHeightNow(), height());
}

QRegion ControlBar::inputRegion() const
{
    // Covers just the painted panel, with the same corner radius of 12 as paintEvent(); the clear
    // part of a taller window stays outside the region.
    const double h = backgroundHeight();
    if (h <= 0)
        return {};
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width(), h), 12, 12);
    return QRegion(shape.toFillPolygon().toPolygon());
}

int ControlBar::contentHeight()
{
    // Measures the column and also fits the sheet to it, which is why this is not const.
    const int h = m_layout->sizeHint().height();
    if (m_content->size() != QSize(52, h))
        m_content->setGeometry(0, 0, 52, h);
    // Lays the controls out now instead of on the next pass of the event loop, so their geometry
    // is right for pictures taken straight afterwards.
    m_layout->activate();
    return h;
}

int ControlBar::windowHeight()
{
    // Order of precedence: a running fold, then a fixed height, then a running phase change, then
    // the content. In a mode with no fixed height and content of 260, a fold with an expanded
    // height of 380 keeps the window at 380.
    const int fixed = chromeHeight(m_model->layoutDisplay.heightState);
    const int content = contentHeight();
    // Folding buttons keep their room until they have faded out.
    if (m_overflowFade->state() == QAbstractAnimation::Running)
        return std::max(fixed > 0 ? fixed : content, m_expandedHeight);
    if (fixed > 0)
        return fixed;
    // Between two phases the window is as tall as the panel on its way to the new height.
    if (m_sectionFade->state() == QAbstractAnimation::Running)
        return std::max(1, static_cast<int>(std::ceil(panelHeightNow())));
    return content;
}

void ControlBar::applyFades()
{
    // The lists hold guarded pointers, so an entry whose widget has been destroyed reads as null
    // and matches no control in the column.
    const auto contains = [](const std::vector<QPointer<QWidget>> &list, const QWidget *w) {
        return std::any_of(list.begin(), list.end(),
                           [w](const QPointer<QWidget> &p) { return p == w; });
    };
    // Outside a run the factor is 1, so a stopped animation's last value cannot leave a control
    // half faded.
    const bool sectionRunning = m_sectionFade->state() == QAbstractAnimation::Running;
    const double section = sectionRunning ? m_sectionFade->currentValue().toDouble() : 1.0;
    const bool overflowRunning = m_overflowFade->state() == QAbstractAnimation::Running;
    for (QWidget *w : m_order) {
        // The fades multiply. With the content at 0.5 and a phase change at 0.4, an arriving
        // control is drawn at 0.2, while one that was already there stays at 0.5.
        double fade = m_contentOpacity;
        if (sectionRunning && contains(m_sectionEntering, w))
            fade *= section;
        if (overflowRunning && contains(m_overflowEntering, w))
            fade *= m_openness;
        setPanelFade(w, fade);
    }
}

QMenu *ControlBar::menuFor(const QString &imageName) const
{
    // The image decides the menu: "recorder-cam-active" and "recorder-cam-disabled" both lead to
    // the camera menu. Renaming an image without changing these tests would leave its button with
    // no menu.
    if (imageName.contains(QLatin1String("recorder-audio")))
        return m_menus->audioMenu();
    if (imageName.contains(QLatin1String("recorder-cam")))
        return m_menus->videoMenu();
    if (imageName.startsWith(QLatin1String("recorder-desktop-options")))
        return m_menus->captureClicksMenu();
    return nullptr;
}

void ControlBar::refresh()
{
    // The order matters here: note what is shown, take pictures and the old height, set every
    // control's visibility from the state, and compare with the note at the end to find who
    // arrived and who left.
    const ControlsState s = m_model->state();
    const Screencast::RecordingType type = m_model->type;
    const bool readyish = s == ControlsState::ready || s == ControlsState::starting
        || s == ControlsState::initialized;
    const bool recording = s == ControlsState::recording;
    const bool drawing = s == ControlsState::drawing;
    const bool blurOn = m_model->blurOn();
    const ToolsState tool = m_model->toolState();
    const bool stateChanged = s != m_shownState;
    // The first refresh and those made while the bar is out of sight go straight to the final
    // look.
    const bool animate = m_refreshed && isVisible();
    std::vector<QWidget *> before;
    for (QWidget *w : m_order)
        if (!w->isHidden())
            before.push_back(w);
    // A new phase: the controls shown now are kept as pictures for those that leave, and the
    // panel starts from the height it is drawn at (a change still running ends here).
    std::vector<LeavingControl> pictures;
    double heightBefore = 0;
    if (stateChanged && animate) {
        // Read before any animation is stopped, since panelHeightNow() depends on which one is
        // running.
        heightBefore = panelHeightNow();
        for (QWidget *w : before) {
            // Brought to full strength before the grab; paintEvent() applies the fade to the
            // picture, and one grabbed half faded would be dimmed twice. The pictures keep the
            // order of before, so one index serves both.
            setPanelFade(w, 1.0);
            pictures.push_back({nameOf(w), w->geometry(), w->grab()});
        }
    }
    if (stateChanged) {
        // The extra buttons belong to the recording phase, so any other phase starts with them
        // folded.
        if (s != ControlsState::recording)
            m_showButtons = false;
        m_shownState = s;
        // A new phase ends the extra buttons' animation where it was going.
        m_overflowFade->stop();
        // Stopping midway sends no finished signal, so the end value is set and the lists are
        // emptied by hand.
        m_openness = m_showButtons ? 1.0 : 0.0;
        m_overflowEntering.clear();
        m_leaving.clear();
        // Recording began under the pointer (the record button was just pressed): the panel
        // opens as if the pointer had just entered it.
        if (s == ControlsState::recording && m_model->layoutDisplay.isHover && !blurOn)
            QTimer::singleShot(0, this, [this] {
                // Runs after this refresh has returned, by when the phase or the pointer may have
                // changed, hence the second look at both.
                if (m_model->state() == ControlsState::recording && m_model->layoutDisplay.isHover
                    && !m_showButtons)
                    applyRecordingHover(true);
            });
    }
    const auto show = [this](const char *name, bool visible) {
        // at() throws for an unknown name, so a misspelt one shows up at once instead of being
        // passed over.
        m_controls.at(QLatin1String(name))->setVisible(visible);
    };
    const bool isVideo = type == Screencast::RecordingType::video;
    const bool isAudio = type == Screencast::RecordingType::audio;
    const bool isGif = type == Screencast::RecordingType::gif;
    const bool cameraKind = isVideo || type == Screencast::RecordingType::webcam;

    // Header: in ready, starting and recording.
    show("timer", s == ControlsState::ready || s == ControlsState::starting || recording);
    m_timer->setRecordTime(m_model->timerDisplay.recordTime);
    // The timer brings its own space at the top; where it is hidden, as in the drawing phase, a
    // margin of 8 takes its place.
    m_layout->setContentsMargins(0, m_timer->isHidden() ? 8 : 0, 0, 8);

    // Ready column.
    show("recordButton", readyish);
    m_record->setState(s, type, shortcutOf(DataHelper::hotkeyRecStartStopTitle()));
    const bool options = readyish && !blurOn;
    // Clicks are not offered for an audio take, sound is not offered for a GIF, and the camera is
    // offered for video and webcam takes alone.
    show("captureClicks", options && !isAudio);
    show("audio", options && !isGif);
    show("video", options && cameraKind);
    const bool mouseActive = m_model->mouseCaptureOptions.rawValue != 0;
    const bool desktopActive = (isVideo || isGif) && RecordingWallpaper::isCoverNeeded();
    const QString clicksImage
        = RecordingWallpaper::desktopOptionsImageName(mouseActive, desktopActive);
    const QString audioImage = m_model->audioMeter.imageName(type);
    const QString videoImage = m_model->isVideoEnabled ? QStringLiteral("recorder-cam-active")
                                                       : QStringLiteral("recorder-cam-disabled");
    auto *vm = m_model;
    using Kind = ScreencastControlsViewModel::ReadyStateButtonKind;
    // The cast relies on the constructor having made these three with addMenuButton(). They are
    // set up again on each refresh because image and menu both follow the model.
    static_cast<MenuThemedButton *>(m_controls.at(QStringLiteral("captureClicks")))
        ->setup(clicksImage, QStringLiteral("Cursor & Desktop Options"), true, menuFor(clicksImage),
                [vm] { vm->readyButtonTapped(Kind::captureClicks); });
    static_cast<MenuThemedButton *>(m_controls.at(QStringLiteral("audio")))
        ->setup(audioImage, QStringLiteral("Audio Settings"), true, menuFor(audioImage),
                [vm] { vm->readyButtonTapped(Kind::audio); });
    static_cast<MenuThemedButton *>(m_controls.at(QStringLiteral("video")))
        ->setup(videoImage, QStringLiteral("Camera Settings"), true, menuFor(videoImage),
                [vm] { vm->readyButtonTapped(Kind::video); });

    // Recording column.
    const bool overflow = recording && !blurOn && m_showButtons;
    // In blur mode pause is the one button of this column that stays; finishing is offered again
    // once blur mode is left.
    show("finish", recording && !blurOn);
    show("pauseResume", recording);
    auto *pause = static_cast<ThemedButton *>(m_controls.at(QStringLiteral("pauseResume")));
    // The same colours as in the constructor. Changing them in one place alone would make the
    // button change colour at the first refresh.
    PanelIconColours pauseColours;
    pauseColours.normalFill = qv::color::colorFromHex(QStringLiteral("4E5E69"));
    pauseColours.hoverFill = qv::color::colorFromHex(QStringLiteral("5C6D79"));
    pauseColours.pressedFill = qv::color::colorFromHex(QStringLiteral("6B7C88"));
    setIconButton(pause,
                  m_model->isPaused ? QStringLiteral("recorder-resume")
                                    : QStringLiteral("recorder-pause"),
                  pauseColours);
    GlobalTooltip::attach(pause, m_model->pauseResumeTooltip());
    GlobalTooltip::attach(m_controls.at(QStringLiteral("finish")), m_model->finishRecTooltip());
    show("restart", overflow);
    GlobalTooltip::attach(m_controls.at(QStringLiteral("restart")), m_model->resetTooltip());
    // Offered during a take just while the camera is off, and only for the kinds of take that can
    // have one.
    show("overflowVideo", overflow && !m_model->isVideoEnabled && cameraKind);
    // The action is empty, unlike that of the ready column's camera button: here the menu is all
    // there is.
    static_cast<MenuThemedButton *>(m_controls.at(QStringLiteral("overflowVideo")))
        ->setup(videoImage, QStringLiteral("Camera Settings"), true, menuFor(videoImage), {});

    // Tools, between the two dividers (ready: not for a GIF; recording: in blur mode or while
    // the extra buttons show).
    const bool toolsShown = (readyish && !isGif) || (recording && (blurOn || overflow));
    // For a GIF in the ready phase the first divider goes with the tools while the second stays,
    // so a single line separates the options from Cancel. An audio take gets Notes as its one
    // tool.
    show("divider1", toolsShown);
    show("draw", toolsShown && !isAudio && !blurOn);
    show("notes", toolsShown && (isVideo || isAudio) && !blurOn);
    show("blur", toolsShown && isVideo);
    show("confetti", toolsShown && isVideo && !blurOn);
    show("divider2", readyish || (recording && (blurOn || overflow)));
    const QString cancel = tooltipWithShortcut(QStringLiteral("Cancel"),
                                               shortcutOf(DataHelper::hotkeyRecDiscardTitle()));
    GlobalTooltip::attach(
        m_controls.at(QStringLiteral("draw")),
        tooltipWithShortcut(QStringLiteral("Draw"),
                            shortcutOf(DataHelper::hotkeyRecToggleAnnotationTitle())));
    GlobalTooltip::attach(m_controls.at(QStringLiteral("notes")),
                          tooltipWithShortcut(QStringLiteral("Notes"),
                                              shortcutOf(DataHelper::hotkeyRecToggleNotesTitle())));
    GlobalTooltip::attach(m_controls.at(QStringLiteral("blur")),
                          tooltipWithShortcut(QStringLiteral("Blur"),
                                              shortcutOf(DataHelper::hotkeyRecToggleBlurTitle())));
    GlobalTooltip::attach(m_controls.at(QStringLiteral("confetti")),
                          tooltipWithShortcut(QStringLiteral("Confetti"),
                                              shortcutOf(DataHelper::hotkeyRecConfettiTitle())));
    // The tool in use is marked by its fill. toolState() holds one value, so at most one of these
    // three is lit.
    setIconButton(static_cast<ThemedButton *>(m_controls.at(QStringLiteral("notes"))),
                  QStringLiteral("recorder-speaker-notes"), fillWhen(tool == ToolsState::notes));
    setIconButton(static_cast<ThemedButton *>(m_controls.at(QStringLiteral("blur"))),
                  QStringLiteral("recorder-blur"), fillWhen(tool == ToolsState::blur));
    setIconButton(static_cast<ThemedButton *>(m_controls.at(QStringLiteral("confetti"))),
                  QStringLiteral("confetti-icon"), fillWhen(tool == ToolsState::confetti));
    // In the ready column the options, the tools and the dividers follow isEnabled.
    const bool enabled = !readyish || m_model->isEnabled;
    // The record row and Cancel are left out, so they do not follow isEnabled. In the recording
    // and drawing phases enabled is true, which undoes any dimming left from the ready phase.
    for (const char *name : {"captureClicks", "audio", "video", "divider1", "draw", "notes", "blur",
                             "confetti", "divider2"}) {
        QWidget *w = m_controls.at(QLatin1String(name));
        w->setEnabled(enabled);
        setPanelOpacity(w, enabled ? 1.0 : 0.2);
    }

    // Cancel, or delete-all-blurs in blur mode.
    show("discard", !drawing && !blurOn && (readyish || overflow));
    // Shares its place at the foot of the column with the delete-all button: one needs blur mode
    // off, the other needs it on, so they are never shown together. The icon turns into a bin once
    // there is a take to throw away.
    auto *discard = static_cast<ThemedButton *>(m_controls.at(QStringLiteral("discard")));
    setIconButton(discard,
                  recording ? QStringLiteral("recorder-trash") : QStringLiteral("recorder-cancel"));
    GlobalTooltip::attach(discard, cancel);
    show("deleteBlurs", !drawing && blurOn);
    QWidget *trash = m_controls.at(QStringLiteral("deleteBlurs"));
    trash->setEnabled(m_model->isBlurTrashEnabled);
    setPanelOpacity(trash, m_model->isBlurTrashEnabled ? 1.0 : 0.2);
    GlobalTooltip::attach(trash, QStringLiteral("Delete All"));

    // Drawing column.
    show("done", drawing);
    show("colour", drawing);
    m_colour->setColor(m_model->selectedColor, true);
    const AnnotationType selected = m_model->selectedAnnotationType;
    const std::pair<const char *, AnnotationType> tools[]
        = {{"pencil", AnnotationType::pencil},
           {"arrow", AnnotationType::arrow},
           {"square", AnnotationType::square},
           {"numbered", AnnotationType::numbered}};
    for (const auto &[name, t] : tools) {
        auto *b = static_cast<ThemedButton *>(
            m_controls.at(QStringLiteral("tool-") + QLatin1String(name)));
        b->setVisible(drawing);
        setIconButton(b, QStringLiteral("recorder-annotation-") + QLatin1String(name),
                      fillWhen(selected == t));
    }
    show("thicknessBox", drawing);
    // While the user holds the slider its own value leads; setting it from the model then could
    // pull the handle away from the pointer.
    if (!m_slider->isPressed())
        m_slider->setValue(m_model->selectedLineThickness());
    show("delay", drawing);
    setIconButton(static_cast<ThemedButton *>(m_controls.at(QStringLiteral("delay"))),
                  m_model->selectedDuration() == 100 ? QStringLiteral("recorder-pin")
                                                     : QStringLiteral("recorder-timeDelay"));
    // Both popovers belong to buttons of the drawing column, which have just been hidden.
    if (!drawing && (m_showPopover || m_showTimePopover)) {
        m_showPopover = m_showTimePopover = false;
        GlobalMenuWindowManager::shared().close();
    }

    // The controls a new phase brings fade in while those it drops fade out and the panel
    // takes its new height.
    if (stateChanged && animate) {
        m_sectionFade->stop();
        m_sectionEntering.clear();
        m_sectionLeaving.clear();
        // Shown now but not before means arriving; the loop below does the reverse, where
        // before[i] being hidden now means that pictures[i] is to fade out.
        for (QWidget *w : m_order)
            if (!w->isHidden() && std::find(before.begin(), before.end(), w) == before.end())
                m_sectionEntering.emplace_back(w);
        for (std::size_t i = 0; i < before.size(); ++i)
            if (before[i]->isHidden())
                m_sectionLeaving.push_back(std::move(pictures[i]));
        m_sectionFromHeight = heightBefore;
        // Measured after all the visibility changes above, so this is the height the panel is
        // heading for.
        m_sectionToHeight = contentHeight();
        // With nobody arriving or leaving and a height change of under half a pixel there is
        // nothing to animate. Both lists are empty in that case, so skipping the start leaves
        // nothing behind.
        if (!m_sectionEntering.empty() || !m_sectionLeaving.empty()
            || std::abs(m_sectionToHeight - m_sectionFromHeight) >= 0.5)
            m_sectionFade->start();
    } else if (stateChanged) {
        m_sectionFade->stop();
        m_sectionEntering.clear();
        m_sectionLeaving.clear();
    }
    // Shown again while recording: the content fades back in (and out when hidden).
    const bool hidden = m_model->layoutDisplay.hideInRec;
    if (hidden != m_shownHidden) {
        m_shownHidden = hidden;
        m_contentFade->stop();
        if (animate) {
            // Starts from the present opacity, so a change of mind midway does not jump: hidden
            // down to 0.4 and then shown again, it runs from 0.4 to 1.
            m_contentFade->setStartValue(m_contentOpacity);
            m_contentFade->setEndValue(hidden ? 0.0 : 1.0);
            m_contentFade->start();
        } else {
            m_contentOpacity = hidden ? 0.0 : 1.0;
        }
    }
    m_refreshed = true;
    applyFades();
    resizeToContent();
}

void ControlBar::resizeToContent()
{
    const int height = windowHeight();
    // Resized just when the size differs, since this runs on many animation steps and each resize
    // makes the bar be placed again.
    if (size() != QSize(52, height))
        setFixedSize(52, height);
    // Controls that have been faded out must not react to clicks; their mouse events go to the bar
    // behind them instead.
    for (QWidget *w : m_order)
        w->setAttribute(Qt::WA_TransparentForMouseEvents, m_model->layoutDisplay.hideInRec);
    update();
    updateInputShape();
}

void ControlBar::updateInputShape()
{
    QWindow *handle = windowHandle();
    if (!handle || !testAttribute(Qt::WA_WState_Created))
        return; // given when the window is made (showEvent)
    const QRegion region = inputRegion();
    // An animation step often leaves the region as it was; comparing with the last one applied
    // spares the window system a needless call.
    if (m_appliedInputShape && *m_appliedInputShape == region)
        return;
    m_appliedInputShape = region;
    qv::setInputShape(handle, region);
}

void ControlBar::finishAnimations()
{
    // Jumps to where each animation was heading. As stop() sends no finished signal, everything
    // the finished handlers would do is done here: empty the lists, set the end values, apply the
    // fades and resize.
    m_sectionFade->stop();
    m_sectionEntering.clear();
    m_sectionLeaving.clear();
    if (m_overflowFade->state() == QAbstractAnimation::Running) {
        m_overflowFade->stop();
        m_openness = m_showButtons ? 1.0 : 0.0;
    }
    m_overflowEntering.clear();
    m_leaving.clear();
    if (m_contentFade->state() == QAbstractAnimation::Running) {
        m_contentFade->stop();
        // m_shownHidden is the target of the fade that was running, so it gives the end value
        // directly.
        m_contentOpacity = m_shownHidden ? 0.0 : 1.0;
    }
    applyFades();
    resizeToContent();
}

void ControlBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Forgets the last shape first; otherwise an equal region would be taken as already applied
    // and not be given to the window.
    m_appliedInputShape.reset();
    updateInputShape();
}

void ControlBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The bar next appears in its final look rather than partway through an old change.
    finishAnimations();
}

bool ControlBar::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WinIdChange) {
        // A new native window starts without a shape.
        m_appliedInputShape.reset();
        updateInputShape();
    }
    return handled;
}

void ControlBar::paintEvent(QPaintEvent *)
{
    if (m_contentOpacity <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_contentOpacity);
    // The panel is as tall as its content; a taller window is clear below it.
    QPainterPath shape;
    // Drawn in by half a pixel so that the border, one pixel wide, falls on whole pixels: at a
    // width of 52 its centre runs from 0.5 to 51.5.
    shape.addRoundedRect(QRectF(0, 0, width(), backgroundHeight()).adjusted(0.5, 0.5, -0.5, -0.5),
                         12, 12);
    p.fillPath(shape, ControlBarStyle::kBarBase);
    p.save();
    // Keeps the pictures of departing controls inside the panel while it shrinks past them.
    p.setClipPath(shape);
    if (m_sectionFade->state() == QAbstractAnimation::Running) {
        // The real widgets are hidden already, so their pictures are painted where they stood.
        // With the phase change at 0.3 and the content fully shown, they are drawn at 0.7.
        p.setOpacity(m_contentOpacity * (1.0 - m_sectionFade->currentValue().toDouble()));
        for (const LeavingControl &c : m_sectionLeaving)
            p.drawPixmap(c.frame.topLeft(), c.picture);
    }
    // Buttons being folded away fade with m_openness itself, since that value falls towards 0 as
    // they go.
    p.setOpacity(m_contentOpacity * m_openness);
    for (const LeavingControl &c : m_leaving)
        p.drawPixmap(c.frame.topLeft(), c.picture);
    // Drops the clip and returns to the content's opacity, so the border is drawn whole and over
    // the pictures.
    p.restore();
    p.setPen(QPen(kBarBorder, 1));
    p.drawPath(shape);
}
