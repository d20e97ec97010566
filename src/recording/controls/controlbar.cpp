#include "recording/controls/controlbar.h"

#include "core/datahelper.h"
#include "core/questionbox.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/screen/inputshape.h"
#include "recording/aids/recordingwallpaper.h"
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

const QColor kBarBase(0x22, 0x22, 0x26);

// The bar stands above every window, so a question of its own goes where the bar leaves it whole:
// in the middle of the bar's screen, or beside the bar where the bar is there (on the side with
// room for it, else above or below), with room for the window manager's frame.
void placeClearOf(QWidget *box, const QWidget *bar)
{
    const QScreen *screen = bar->screen();
    if (!screen)
        return;
    box->adjustSize();
    constexpr int kFrame = 40;
    const QRect area = screen->availableGeometry();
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
    PanelIconColours colours;
    if (highlighted)
        colours.normalFill = white(0.2);
    return colours;
}

} // namespace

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
    m_layout->setSizeConstraint(QLayout::SetNoConstraint);

    auto *vm = m_model;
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
            vm->exitBlurIfActive();
            vm->startRecording();
        },
        this);
    place(QStringLiteral("recordButton"), m_record);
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
            vm->isPaused = !vm->isPaused;
            if (vm->paused)
                vm->paused(vm->isPaused);
            Q_EMIT vm->changed();
        },
        pause);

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
        connect(box, &QMessageBox::finished, this,
                [box, turnOn, done] { done(box->clickedButton() == turnOn); });
        box->open();
    };
    m_menus->microphoneChosen = [this] {
        if (m_levelOwner)
            startObservingMicrophoneLevel();
    };

    addIconButton(QStringLiteral("restart"), QStringLiteral("recorder-reset"), [vm] {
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
    const std::pair<const char *, AnnotationType> tools[]
        = {{"pencil", AnnotationType::pencil},
           {"arrow", AnnotationType::arrow},
           {"square", AnnotationType::square},
           {"numbered", AnnotationType::numbered}};
    for (const auto &[name, tool] : tools) {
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
                                                kBarBase,
                                                qv::color::colorFromHex(QStringLiteral("D4DBDE"))};
    m_slider = new VerticalSlider(1, 10, 1, 0.5, sliderColours, m_sliderBox);
    m_slider->setGeometry(10, 10, 16, 76);
    m_slider->valueChanged = [vm](double value) { vm->setSelectedLineThickness(value); };
    place(QStringLiteral("thicknessBox"), m_sliderBox);
    addIconButton(QStringLiteral("delay"), QStringLiteral("recorder-timeDelay"),
                  [this] { toggleDelayPopover(); });

    m_sectionFade = new QVariantAnimation(this);
    m_sectionFade->setDuration(150);
    m_sectionFade->setEasingCurve(easeIn());
    m_sectionFade->setStartValue(0.0);
    m_sectionFade->setEndValue(1.0);
    connect(m_sectionFade, &QVariantAnimation::valueChanged, this, [this] {
        applyFades();
        resizeToContent();
    });
    connect(m_sectionFade, &QVariantAnimation::finished, this, [this] {
        m_sectionEntering.clear();
        m_sectionLeaving.clear();
        applyFades();
        resizeToContent();
    });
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
        if (QuestionBox::raiseOpen(name))
            return;
        auto *box
            = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
        box->setObjectName(name);
        box->setInformativeText(message);
        QPushButton *act = box->addButton(action, QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Resume"), QMessageBox::RejectRole);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this,
                [box, act, done] { done(box->clickedButton() == act); });
        placeClearOf(box, this);
        box->open();
        box->raise();
        box->activateWindow();
    };
    refresh();
}

ControlBar::~ControlBar()
{
    qApp->removeEventFilter(this);
    stopObservingMicrophoneLevel();
    if (isDraggingControlBar)
        isDraggingControlBar = false;
}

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
    const auto it = m_controls.find(name);
    return it == m_controls.end() ? nullptr : qobject_cast<QAbstractButton *>(it->second);
}

QString ControlBar::nameOf(const QWidget *w) const
{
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
    for (QWidget *w : m_order)
        if (!w->isHidden())
            out << nameOf(w);
    return out;
}

QStringList ControlBar::fadingOut() const
{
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
    if (m_overflowFade->state() == QAbstractAnimation::Running)
        return m_collapsedHeight + (m_expandedHeight - m_collapsedHeight) * m_openness;
    if (m_sectionFade->state() == QAbstractAnimation::Running)
        return m_sectionFromHeight
            + (m_sectionToHeight - m_sectionFromHeight) * m_sectionFade->currentValue().toDouble();
    return m_layout->sizeHint().height();
}

double ControlBar::backgroundHeight() const
{
    return std::min<double>(panelHeightNow(), height());
}

QRegion ControlBar::inputRegion() const
{
    const double h = backgroundHeight();
    if (h <= 0)
        return {};
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width(), h), 12, 12);
    return QRegion(shape.toFillPolygon().toPolygon());
}

int ControlBar::contentHeight()
{
    const int h = m_layout->sizeHint().height();
    if (m_content->size() != QSize(52, h))
        m_content->setGeometry(0, 0, 52, h);
    m_layout->activate();
    return h;
}

int ControlBar::windowHeight()
{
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
    const auto contains = [](const std::vector<QPointer<QWidget>> &list, const QWidget *w) {
        return std::any_of(list.begin(), list.end(),
                           [w](const QPointer<QWidget> &p) { return p == w; });
    };
    const bool sectionRunning = m_sectionFade->state() == QAbstractAnimation::Running;
    const double section = sectionRunning ? m_sectionFade->currentValue().toDouble() : 1.0;
    const bool overflowRunning = m_overflowFade->state() == QAbstractAnimation::Running;
    for (QWidget *w : m_order) {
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
    const ControlsState s = m_model->state();
    const Screencast::RecordingType type = m_model->type;
    const bool readyish = s == ControlsState::ready || s == ControlsState::starting
        || s == ControlsState::initialized;
    const bool recording = s == ControlsState::recording;
    const bool drawing = s == ControlsState::drawing;
    const bool blurOn = m_model->blurOn();
    const ToolsState tool = m_model->toolState();
    const bool stateChanged = s != m_shownState;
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
        heightBefore = panelHeightNow();
        for (QWidget *w : before) {
            setPanelFade(w, 1.0);
            pictures.push_back({nameOf(w), w->geometry(), w->grab()});
        }
    }
    if (stateChanged) {
        if (s != ControlsState::recording)
            m_showButtons = false;
        m_shownState = s;
        // A new phase ends the extra buttons' animation where it was going.
        m_overflowFade->stop();
        m_openness = m_showButtons ? 1.0 : 0.0;
        m_overflowEntering.clear();
        m_leaving.clear();
        // Recording began under the pointer (the record button was just pressed): the panel
        // opens as if the pointer had just entered it.
        if (s == ControlsState::recording && m_model->layoutDisplay.isHover && !blurOn)
            QTimer::singleShot(0, this, [this] {
                if (m_model->state() == ControlsState::recording && m_model->layoutDisplay.isHover
                    && !m_showButtons)
                    applyRecordingHover(true);
            });
    }
    const auto show = [this](const char *name, bool visible) {
        m_controls.at(QLatin1String(name))->setVisible(visible);
    };
    const bool isVideo = type == Screencast::RecordingType::video;
    const bool isAudio = type == Screencast::RecordingType::audio;
    const bool isGif = type == Screencast::RecordingType::gif;
    const bool cameraKind = isVideo || type == Screencast::RecordingType::webcam;

    // Header: in ready, starting and recording.
    show("timer", s == ControlsState::ready || s == ControlsState::starting || recording);
    m_timer->setRecordTime(m_model->timerDisplay.recordTime);
    m_layout->setContentsMargins(0, m_timer->isHidden() ? 8 : 0, 0, 8);

    // Ready column.
    show("recordButton", readyish);
    m_record->setState(s, type, shortcutOf(DataHelper::hotkeyRecStartStopTitle()));
    const bool options = readyish && !blurOn;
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
    show("finish", recording && !blurOn);
    show("pauseResume", recording);
    auto *pause = static_cast<ThemedButton *>(m_controls.at(QStringLiteral("pauseResume")));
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
    show("overflowVideo", overflow && !m_model->isVideoEnabled && cameraKind);
    static_cast<MenuThemedButton *>(m_controls.at(QStringLiteral("overflowVideo")))
        ->setup(videoImage, QStringLiteral("Camera Settings"), true, menuFor(videoImage), {});

    // Tools, between the two dividers (ready: not for a GIF; recording: in blur mode or while
    // the extra buttons show).
    const bool toolsShown = (readyish && !isGif) || (recording && (blurOn || overflow));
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
    setIconButton(static_cast<ThemedButton *>(m_controls.at(QStringLiteral("notes"))),
                  QStringLiteral("recorder-speaker-notes"), fillWhen(tool == ToolsState::notes));
    setIconButton(static_cast<ThemedButton *>(m_controls.at(QStringLiteral("blur"))),
                  QStringLiteral("recorder-blur"), fillWhen(tool == ToolsState::blur));
    setIconButton(static_cast<ThemedButton *>(m_controls.at(QStringLiteral("confetti"))),
                  QStringLiteral("confetti-icon"), fillWhen(tool == ToolsState::confetti));
    // In the ready column the options, the tools and the dividers follow isEnabled.
    const bool enabled = !readyish || m_model->isEnabled;
    for (const char *name : {"captureClicks", "audio", "video", "divider1", "draw", "notes", "blur",
                             "confetti", "divider2"}) {
        QWidget *w = m_controls.at(QLatin1String(name));
        w->setEnabled(enabled);
        setPanelOpacity(w, enabled ? 1.0 : 0.2);
    }

    // Cancel, or delete-all-blurs in blur mode.
    show("discard", !drawing && !blurOn && (readyish || overflow));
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
    if (!m_slider->isPressed())
        m_slider->setValue(m_model->selectedLineThickness());
    show("delay", drawing);
    setIconButton(static_cast<ThemedButton *>(m_controls.at(QStringLiteral("delay"))),
                  m_model->selectedDuration() == 100 ? QStringLiteral("recorder-pin")
                                                     : QStringLiteral("recorder-timeDelay"));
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
        for (QWidget *w : m_order)
            if (!w->isHidden() && std::find(before.begin(), before.end(), w) == before.end())
                m_sectionEntering.emplace_back(w);
        for (std::size_t i = 0; i < before.size(); ++i)
            if (before[i]->isHidden())
                m_sectionLeaving.push_back(std::move(pictures[i]));
        m_sectionFromHeight = heightBefore;
        m_sectionToHeight = contentHeight();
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
    if (size() != QSize(52, height))
        setFixedSize(52, height);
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
    if (m_appliedInputShape && *m_appliedInputShape == region)
        return;
    m_appliedInputShape = region;
    qv::setInputShape(handle, region);
}

void ControlBar::finishAnimations()
{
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
        m_contentOpacity = m_shownHidden ? 0.0 : 1.0;
    }
    applyFades();
    resizeToContent();
}

void ControlBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_appliedInputShape.reset();
    updateInputShape();
}

void ControlBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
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
    shape.addRoundedRect(QRectF(0, 0, width(), backgroundHeight()).adjusted(0.5, 0.5, -0.5, -0.5),
                         12, 12);
    p.fillPath(shape, kBarBase);
    p.save();
    p.setClipPath(shape);
    if (m_sectionFade->state() == QAbstractAnimation::Running) {
        p.setOpacity(m_contentOpacity * (1.0 - m_sectionFade->currentValue().toDouble()));
        for (const LeavingControl &c : m_sectionLeaving)
            p.drawPixmap(c.frame.topLeft(), c.picture);
    }
    p.setOpacity(m_contentOpacity * m_openness);
    for (const LeavingControl &c : m_leaving)
        p.drawPixmap(c.frame.topLeft(), c.picture);
    p.restore();
    p.setPen(QPen(kBarBorder, 1));
    p.drawPath(shape);
}

// ---- Hover: the recording column grows and shows its extra buttons while the pointer is over it

void ControlBar::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    handleHover(true);
}

void ControlBar::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    handleHover(false);
}

void ControlBar::scheduleHoverStep(int ms, std::function<void()> step)
{
    m_pendingHover.stop();
    m_pendingHoverStep = std::move(step);
    m_pendingHover.start(ms);
}

void ControlBar::handleHover(bool hovering)
{
    if (m_model->layoutDisplay.isDragging || isDraggingControlBar)
        return;
    m_model->layoutDisplay.isHover = hovering;
    if (m_model->state() == ControlsState::recording) {
        if (m_model->blurOn())
            return;
        applyRecordingHover(hovering);
        return;
    }
    if (hovering)
        return;
    scheduleHoverStep(200, [this] {
        m_model->layoutDisplay.heightState = ControlHeightState::normal;
        Q_EMIT m_model->changed();
    });
}

void ControlBar::applyRecordingHover(bool hovering)
{
    m_pendingHover.stop();
    m_pendingHoverStep = nullptr;
    if (hovering) {
        m_model->layoutDisplay.heightState = ControlHeightState::expanded;
        Q_EMIT m_model->changed();
        scheduleHoverStep(10, [this] { setShowButtons(true); });
        return;
    }
    if (isControlMenuOpen)
        return; // stays expanded until the menu closes
    setShowButtons(false);
    scheduleHoverStep(200, [this] {
        if (m_model->layoutDisplay.isHover)
            return;
        m_model->layoutDisplay.heightState = ControlHeightState::short_;
        Q_EMIT m_model->changed();
    });
}

void ControlBar::setShowButtons(bool show)
{
    if (m_showButtons == show)
        return;
    const bool animate = isVisible();
    // The height the panel is drawn at now: while the buttons are still coming or going that
    // is the end their fade is measured from (the column's own height), else what a change of
    // phase under way has reached.
    const int laidOut = contentHeight();
    const int heightBefore = m_overflowFade->state() == QAbstractAnimation::Running
        ? laidOut
        : static_cast<int>(std::lround(panelHeightNow()));
    std::vector<std::pair<QWidget *, QPixmap>> pictures; // what may fold away, as it looks now
    if (!show && animate)
        for (QWidget *w : m_order)
            if (!w->isHidden()) {
                setPanelFade(w, m_contentOpacity);
                pictures.emplace_back(w, w->grab());
            }
    std::vector<QWidget *> before;
    for (QWidget *w : m_order)
        if (!w->isHidden())
            before.push_back(w);
    m_showButtons = show;
    refresh();
    if (!animate) {
        m_openness = show ? 1.0 : 0.0;
        return;
    }
    const int heightAfter = contentHeight();
    m_overflowFade->stop();
    if (show) {
        m_collapsedHeight = heightBefore;
        m_expandedHeight = heightAfter;
        m_leaving.clear();
        m_overflowEntering.clear();
        for (QWidget *w : m_order)
            if (!w->isHidden() && std::find(before.begin(), before.end(), w) == before.end())
                m_overflowEntering.emplace_back(w);
    } else {
        m_expandedHeight = heightBefore;
        m_collapsedHeight = heightAfter;
        m_overflowEntering.clear();
        m_leaving.clear();
        for (auto &[w, picture] : pictures)
            if (w->isHidden())
                m_leaving.push_back({nameOf(w), w->geometry(), std::move(picture)});
    }
    m_overflowFade->setStartValue(m_openness);
    m_overflowFade->setEndValue(show ? 1.0 : 0.0);
    m_overflowFade->start();
    applyFades();
    resizeToContent();
}

void ControlBar::menuDidClose()
{
    if (m_model->state() == ControlsState::recording && !m_model->blurOn()
        && !m_model->layoutDisplay.isHover)
        applyRecordingHover(false);
}

void ControlBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_model->didUpdateSize)
        m_model->didUpdateSize();
}

bool ControlBar::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched->isWidgetType() && watched != this) {
        auto *w = static_cast<QWidget *>(watched);
        if (w->isWindow()
            && WindowNames::identifier(w)
                != QLatin1String("com.quorvella.ScreenRecorder.DesktopCover")
            && m_model->didUpdateSize) {
            // Answered after the resize is done (the answer may move this bar).
            QTimer::singleShot(0, this, [this] {
                if (m_model->didUpdateSize)
                    m_model->didUpdateSize();
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Microphone level

int ControlBar::meterLevel(double level)
{
    if (!std::isfinite(level))
        return 0;
    const double rounded = std::round(level); // halves away from zero
    if (rounded < 1)
        return 0;
    return static_cast<int>(std::min(rounded, 10.0));
}

void ControlBar::startObservingMicrophoneLevel()
{
    const auto &device = m_model->selectedAudioDevice;
    const bool microphone = m_model->audioMeter.audioStates.contains(AudioStates::microphone);
    auto &service = MicrophoneCaptureService::shared();
    if (!microphone || !device || device->name == QLatin1String("None") || device->id.isEmpty()
        || !m_menus->listsMicrophone(device->id)) {
        stopObservingMicrophoneLevel();
        m_levelOwner = std::make_shared<int>(0); // still observing: a later choice starts it
        setAudioLevel(0);
        return;
    }
    if (m_levelOwner)
        service.removeLevelObserver(m_levelOwner.get());
    m_levelOwner = std::make_shared<int>(0);
    // Read on the service's queue: only the bar's own flags, through a weak guard.
    std::weak_ptr<int> owner = m_levelOwner;
    QPointer<ControlBar> self(this);
    auto shown = std::make_shared<std::atomic<int>>(m_audioLevel);
    service.addLevelObserver(m_levelOwner, [owner, self, shown](double level) {
        if (!owner.lock())
            return;
        const int value = meterLevel(level);
        if (shown->exchange(value) == value)
            return;
        qv::DispatchQueue::main().async([self, owner, value] {
            if (self && owner.lock()
                && self->m_model->audioMeter.audioStates.contains(AudioStates::microphone))
                self->setAudioLevel(value);
        });
    });
    try {
        service.startCapture(device->id);
    } catch (...) {
        // The meter keeps its last level.
    }
}

void ControlBar::stopObservingMicrophoneLevel()
{
    if (!m_levelOwner)
        return;
    MicrophoneCaptureService::shared().removeLevelObserver(m_levelOwner.get());
    m_levelOwner.reset();
}

void ControlBar::setAudioLevel(int level)
{
    m_audioLevel = level;
    if (!m_model->audioMeter.audioStates.contains(AudioStates::microphone) || isDraggingControlBar)
        return;
    QTimer::singleShot(0, this, [this] {
        if (m_model->audioMeter.audioLevel == m_audioLevel)
            return;
        m_model->audioMeter.audioLevel = m_audioLevel;
        Q_EMIT m_model->changed();
    });
}

// ---- Drawing pickers in the shared pop-over window

void ControlBar::toggleColourPopover()
{
    auto &menu = GlobalMenuWindowManager::shared();
    if (m_showPopover) {
        menu.close();
        m_showPopover = false;
        return;
    }
    if (!m_colour->isVisible() || !window()->isVisible())
        return; // nowhere to stand beside
    m_showPopover = true;
    const QRect anchor(m_colour->mapToGlobal(QPoint(0, 0)), m_colour->size());
    const QPoint at(anchor.x() + anchor.width() + 20, anchor.y() + anchor.height() + 6);
    QPointer<ControlBar> self(this);
    auto *popover = new ColourPopover(
        m_model->colors, ScreencastControlsViewModel::colorsHex(), m_model->selectedColor, kBarBase,
        [self](const QString &hex) {
            if (self)
                self->m_model->setAnnotationColor(hex);
        },
        [self] {
            if (self)
                self->m_showPopover = false;
            GlobalMenuWindowManager::shared().close();
        });
    menu.show(popover, QRect(at, QSize(240, 120)));
}

void ControlBar::toggleDelayPopover()
{
    auto &menu = GlobalMenuWindowManager::shared();
    if (m_showTimePopover) {
        menu.close();
        m_showTimePopover = false;
        return;
    }
    QWidget *anchor = m_controls.at(QStringLiteral("delay"));
    if (!anchor->isVisible() || !window()->isVisible())
        return;
    m_showTimePopover = true;
    const QRect frame = window()->frameGeometry();
    const int x = anchor->mapToGlobal(QPoint(anchor->width(), 0)).x() + 20;
    const int y = frame.y() + frame.height() - 75; // 75 above the bar's bottom edge
    QPointer<ControlBar> self(this);
    auto *popover = new DurationPopover(
        {10, 5, 3, 100}, m_model->selectedDuration(), kBarBase,
        [self](int seconds) {
            if (self)
                self->m_model->setSelectedDuration(seconds);
        },
        [self] {
            if (self)
                self->m_showTimePopover = false;
            GlobalMenuWindowManager::shared().close();
        });
    menu.show(popover, QRect(x, y, 230, 190));
}

void ControlBar::placeBeside(const QRectF &selection, const QRectF &screen, bool fullscreen)
{
    if (m_moved)
        return; // the user is dragging the bar
    const QSizeF size = QSizeF(this->size()).expandedTo(QSize(52, 100));
    const qreal gap = 15;
    const qreal margin = 10;
    qreal x;
    qreal y;
    // The tooltips stand on the bar's side away from the selection: the screen capture takes
    // every window over the selection, so a tooltip there would be recorded.
    using Direction = GlobalHoverWindowManager::Direction;
    Direction direction = Direction::right;
    if (fullscreen) {
        x = screen.left() + gap;
        y = screen.center().y() - size.height() / 2;
        m_side = Side::right;
    } else {
        y = selection.center().y() - size.height() / 2;
        if (selection.left() - size.width() - gap - margin >= screen.left()) {
            x = selection.left() - size.width() - gap;
            m_side = Side::left;
            direction = Direction::left;
        } else if (selection.right() + gap + size.width() + margin <= screen.right()) {
            x = selection.right() + gap;
            m_side = Side::right;
        } else {
            x = selection.left() + gap;
            m_side = Side::right;
        }
    }
    GlobalHoverWindowManager::shared().direction = direction;
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() - size.height()));
    move(QPointF(x, y).toPoint());
    if (onFrameChanged)
        onFrameChanged();
}

void ControlBar::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_initialLocation = event->globalPosition().toPoint() - pos();
    if (m_initialLocation.isNull())
        m_initialLocation = QPoint(0, 1); // (0, 0) means "no drag armed"
}

void ControlBar::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
    if (m_initialLocation.isNull())
        return;
    const QPoint origin = event->globalPosition().toPoint() - m_initialLocation;
    if (origin == pos())
        return;
    if (!isDraggingControlBar) {
        isDraggingControlBar = true;
        GlobalHoverWindowManager::shared().hideNow();
    }
    m_model->layoutDisplay.isDragging = true;
    m_moved = true;
    m_pendingDragOrigin = origin;
    if (m_dragFrameCoalesced)
        return;
    m_dragFrameCoalesced = true;
    QTimer::singleShot(0, this, [this] {
        m_dragFrameCoalesced = false;
        if (m_pendingDragOrigin)
            move(*m_pendingDragOrigin);
        if (onFrameChanged)
            onFrameChanged();
    });
}

void ControlBar::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    const bool notify = isDraggingControlBar || m_moved;
    isDraggingControlBar = false;
    m_model->layoutDisplay.isDragging = false;
    m_initialLocation = QPoint();
    if (m_pendingDragOrigin)
        move(*m_pendingDragOrigin);
    m_pendingDragOrigin.reset();
    m_dragFrameCoalesced = false;
    if (notify && onFrameChanged)
        onFrameChanged();
    m_moved = false;
}
