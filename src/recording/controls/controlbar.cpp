#include "recording/controls/controlbar.h"

#include "recording/controls/recorderwindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

using AnnotationType = qv::editor::AnnotationType;

namespace {

const char *kBarStyle = "QWidget#bar { background: #222226; border: 1px solid #404040;"
                        " border-radius: 12px; }"
                        "QPushButton { color: white; background: transparent; border: none;"
                        " border-radius: 8px; min-width: 36px; min-height: 36px;"
                        " font-size: 10px; }"
                        "QPushButton:hover { background: rgba(255,255,255,25); }"
                        "QPushButton:checked { background: rgba(255,255,255,51); }"
                        "QPushButton:disabled { color: #777; }"
                        "QLabel { color: white; font-size: 10px; }";

} // namespace

ControlBar::ControlBar(ScreencastControlsViewModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    RecorderWindows::configure(this, QStringLiteral("com.quorvella.ScreenRecorder.Controls"),
                               RecorderWindows::Level::controls);
    setObjectName(QStringLiteral("bar"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QString::fromLatin1(kBarStyle));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(8, 8, 8, 8);
    m_layout->setSpacing(4);
    m_time = new QLabel(this);
    m_time->setAlignment(Qt::AlignCenter);
    m_layout->addWidget(m_time);

    auto *vm = m_model;
    add(QStringLiteral("record"), QStringLiteral("Rec"), QStringLiteral("Start Recording"),
        [vm] { vm->startRecording(); });
    add(QStringLiteral("fullscreen"), QStringLiteral("Full"), QStringLiteral("Full Screen"),
        [this] {
            m_fullscreen = !m_fullscreen;
            if (m_fullscreen && fullscreen)
                fullscreen();
            else if (!m_fullscreen && exitFullscreen)
                exitFullscreen();
        });
    m_menus = new RecordingOptionMenus(m_model, this);
    add(QStringLiteral("captureClicks"), QStringLiteral("Cursor"), QStringLiteral("Cursor"),
        [this] { popUp(m_menus->captureClicksMenu(), QStringLiteral("captureClicks")); });
    add(QStringLiteral("audio"), QStringLiteral("Mic"), QStringLiteral("Microphone"),
        [this] { popUp(m_menus->audioMenu(), QStringLiteral("audio")); });
    add(QStringLiteral("video"), QStringLiteral("Cam"), QStringLiteral("Camera"),
        [this] { popUp(m_menus->videoMenu(), QStringLiteral("video")); });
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
    add(QStringLiteral("finish"), QStringLiteral("Stop"), m_model->finishRecTooltip(),
        [vm] { vm->finishRecording(); });
    add(QStringLiteral("pauseResume"), QStringLiteral("Pause"), m_model->pauseResumeTooltip(),
        [vm] {
            vm->exitBlurIfActive();
            vm->isPaused = !vm->isPaused;
            if (vm->paused)
                vm->paused(vm->isPaused);
            Q_EMIT vm->changed();
        });
    add(QStringLiteral("restart"), QStringLiteral("Again"), m_model->resetTooltip(), [vm] {
        vm->confirm(QStringLiteral("Restart"), QStringLiteral("Restart recording?"),
                    QStringLiteral("Do you want to restart your recording?"),
                    Screencast::FinishResponse::restart);
    });
    add(QStringLiteral("discard"), QStringLiteral("Cancel"), QStringLiteral("Cancel"),
        [vm] { vm->requestDiscard(); });
    add(QStringLiteral("draw"), QStringLiteral("Draw"), QStringLiteral("Draw"),
        [vm] { vm->toggleDrawing(); });
    add(QStringLiteral("blur"), QStringLiteral("Blur"), QStringLiteral("Blur"),
        [vm] { vm->toggleBlur(); });
    add(QStringLiteral("notes"), QStringLiteral("Notes"), QStringLiteral("Speaker Notes"),
        [vm] { vm->toggleNotes(); });
    add(QStringLiteral("deleteBlurs"), QStringLiteral("Del"), QStringLiteral("Delete All"), [vm] {
        if (vm->deleteAllblurs)
            vm->deleteAllblurs();
    });
    const std::pair<const char *, AnnotationType> tools[]
        = {{"pencil", AnnotationType::pencil},
           {"arrow", AnnotationType::arrow},
           {"square", AnnotationType::square},
           {"numbered", AnnotationType::numbered}};
    for (const auto &[name, tool] : tools) {
        const AnnotationType t = tool;
        add(QStringLiteral("tool-") + QLatin1String(name), QLatin1String(name).left(5),
            QLatin1String(name), [vm, t] {
                vm->selectedAnnotationType = t;
                if (vm->annotationType)
                    vm->annotationType(t);
                Q_EMIT vm->changed();
            });
    }
    m_colourMenu = new QMenu(this);
    m_colourMenu->setObjectName(QStringLiteral("colourMenu"));
    buildColourMenu();
    add(QStringLiteral("colour"), QString(), QStringLiteral("Color"),
        [this] { popUp(m_colourMenu, QStringLiteral("colour")); });
    for (const QString &name :
         {QStringLiteral("draw"), QStringLiteral("blur"), QStringLiteral("notes"),
          QStringLiteral("fullscreen"), QStringLiteral("tool-pencil"), QStringLiteral("tool-arrow"),
          QStringLiteral("tool-square"), QStringLiteral("tool-numbered")})
        m_buttons.at(name)->setCheckable(true);
    connect(m_model, &ScreencastControlsViewModel::changed, this, &ControlBar::refresh);
    m_model->askConfirmation = [this](const QString &action, const QString &title,
                                      const QString &message, std::function<void(bool)> done) {
        auto *box
            = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
        box->setInformativeText(message);
        QPushButton *act = box->addButton(action, QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("Resume"), QMessageBox::RejectRole);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, this,
                [box, act, done] { done(box->clickedButton() == act); });
        box->open();
    };
    refresh();
}

namespace {

QIcon swatch(const QColor &colour, bool ringed)
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(ringed ? QPen(Qt::white, 2) : QPen(QColor(0x40, 0x40, 0x40), 1));
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(1.5, 1.5, 15, 15));
    return QIcon(pixmap);
}

} // namespace

void ControlBar::buildColourMenu()
{
    m_colourMenu->setStyleSheet(m_menus->audioMenu()->styleSheet());
    auto *vm = m_model;
    for (const QString &hex : ScreencastControlsViewModel::colorsHex()) {
        QAction *item
            = m_colourMenu->addAction(swatch(QColor(QLatin1Char('#') + hex), false), QString());
        item->setData(hex);
        item->setToolTip(QLatin1Char('#') + hex);
        connect(item, &QAction::triggered, this, [vm, hex] { vm->setAnnotationColor(hex); });
    }
}

void ControlBar::popUp(QMenu *menu, const QString &name)
{
    QPushButton *b = m_buttons.at(name);
    const QPoint at = m_side == Side::right
        ? b->mapToGlobal(QPoint(b->width() + 6, 0))
        : b->mapToGlobal(QPoint(-menu->sizeHint().width() - 6, 0));
    menu->popup(at);
}

QPushButton *ControlBar::add(const QString &name, const QString &text, const QString &tooltip,
                             std::function<void()> action)
{
    auto *b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setToolTip(tooltip);
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    m_layout->addWidget(b);
    m_buttons[name] = b;
    return b;
}

void ControlBar::setFullscreenChosen(bool chosen)
{
    m_fullscreen = chosen;
    m_buttons.at(QStringLiteral("fullscreen"))->setChecked(chosen);
}

QPushButton *ControlBar::button(const QString &name) const
{
    const auto it = m_buttons.find(name);
    return it == m_buttons.end() ? nullptr : it->second;
}

void ControlBar::refresh()
{
    const ControlsState s = m_model->state();
    const bool choosing = s == ControlsState::ready || s == ControlsState::initialized
        || s == ControlsState::starting;
    const bool recording = s == ControlsState::recording;
    const bool drawing = s == ControlsState::drawing;
    const auto show = [this](const char *name, bool visible) {
        m_buttons.at(QLatin1String(name))->setVisible(visible);
    };
    show("record", choosing);
    show("fullscreen", choosing);
    show("finish", recording);
    show("pauseResume", recording);
    show("restart", recording);
    show("discard", true);
    show("draw", recording || drawing || s == ControlsState::ready);
    show("blur", recording);
    show("notes",
         (recording || s == ControlsState::ready)
             && m_model->type == Screencast::RecordingType::video);
    show("deleteBlurs", recording && m_model->blurOn());
    for (const char *tool : {"tool-pencil", "tool-arrow", "tool-square", "tool-numbered"})
        show(tool, drawing);
    show("colour", drawing);
    const bool optionsShown = s == ControlsState::ready;
    show("captureClicks", optionsShown && m_model->type != Screencast::RecordingType::audio);
    show("audio", optionsShown);
    show("video", optionsShown && m_model->type != Screencast::RecordingType::audio);
    m_buttons.at(QStringLiteral("colour"))
        ->setIcon(swatch(QColor(QLatin1Char('#') + m_model->selectedColorHex), true));
    m_buttons.at(QStringLiteral("audio"))
        ->setText(
            m_model->audioMeter.audioStates.contains(RecorderControls::AudioStates::microphone)
                ? QStringLiteral("Mic")
                : QStringLiteral("No Mic"));
    m_buttons.at(QStringLiteral("video"))
        ->setText(m_model->isVideoEnabled ? QStringLiteral("Cam") : QStringLiteral("No Cam"));
    setEnabled(m_model->isEnabled);
    m_buttons.at(QStringLiteral("deleteBlurs"))->setEnabled(m_model->isBlurTrashEnabled);
    m_buttons.at(QStringLiteral("draw"))->setChecked(drawing);
    m_buttons.at(QStringLiteral("blur"))->setChecked(m_model->blurOn());
    m_buttons.at(QStringLiteral("notes"))->setChecked(m_model->isNotesEnabled());
    m_buttons.at(QStringLiteral("pauseResume"))
        ->setText(m_model->isPaused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    m_buttons.at(QStringLiteral("pauseResume"))->setToolTip(m_model->pauseResumeTooltip());
    const AnnotationType tool = m_model->selectedAnnotationType;
    m_buttons.at(QStringLiteral("tool-pencil"))->setChecked(tool == AnnotationType::pencil);
    m_buttons.at(QStringLiteral("tool-arrow"))->setChecked(tool == AnnotationType::arrow);
    m_buttons.at(QStringLiteral("tool-square"))->setChecked(tool == AnnotationType::square);
    m_buttons.at(QStringLiteral("tool-numbered"))->setChecked(tool == AnnotationType::numbered);
    m_time->setText(m_model->timerDisplay.recordTime);
    m_time->setVisible(recording || drawing);
    adjustSize();
}

void ControlBar::placeBeside(const QRectF &selection, const QRectF &screen, bool fullscreen)
{
    if (m_moved)
        return; // the user is dragging the bar
    adjustSize();
    const QSizeF size = sizeHint().expandedTo(QSize(52, 100));
    const qreal gap = 15;
    const qreal margin = 10;
    qreal x;
    qreal y;
    if (fullscreen) {
        x = screen.left() + gap;
        y = screen.center().y() - size.height() / 2;
        m_side = Side::right;
    } else {
        y = selection.center().y() - size.height() / 2;
        if (selection.left() - size.width() - gap - margin >= screen.left()) {
            x = selection.left() - size.width() - gap;
            m_side = Side::left;
        } else if (selection.right() + gap + size.width() + margin <= screen.right()) {
            x = selection.right() + gap;
            m_side = Side::right;
        } else {
            x = selection.left() + gap;
            m_side = Side::right;
        }
    }
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() - size.height()));
    move(QPointF(x, y).toPoint());
    if (onFrameChanged)
        onFrameChanged();
}

bool ControlBar::isDraggingControlBar = false;

void ControlBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_model->didUpdateSize)
        m_model->didUpdateSize();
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
        QToolTip::hideText();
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

SizeDisplay::SizeDisplay(QWidget *parent)
    : QWidget(parent)
{
    RecorderWindows::configure(this, QStringLiteral("com.quorvella.ScreenRecorder.SizeDisplay"),
                               RecorderWindows::Level::controls);
    setObjectName(QStringLiteral("sizeDisplay"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#sizeDisplay { background: #222226; border: 1px solid "
                                 "#404040; border-radius: 8px; } QLineEdit { width: 48px; } "
                                 "QLabel, QCheckBox { color: white; }"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    m_width = new QLineEdit(this);
    m_height = new QLineEdit(this);
    for (QLineEdit *field : {m_width, m_height}) {
        field->setValidator(new QIntValidator(1, 100000, field));
        field->setFixedWidth(56);
    }
    m_ratio = new QComboBox(this);
    for (auto option :
         {SelectionGeometry::SizeRatio::widescreen, SelectionGeometry::SizeRatio::vertical,
          SelectionGeometry::SizeRatio::classic, SelectionGeometry::SizeRatio::square,
          SelectionGeometry::SizeRatio::custom})
        m_ratio->addItem(SelectionGeometry::sizeRatioText(option), static_cast<int>(option));
    m_ratio->setCurrentIndex(-1);
    m_lock = new QCheckBox(QStringLiteral("Lock"), this);
    row->addWidget(m_width);
    row->addWidget(new QLabel(QStringLiteral("x"), this));
    row->addWidget(m_height);
    row->addWidget(m_ratio);
    row->addWidget(m_lock);
    connect(m_width, &QLineEdit::editingFinished, this, [this] { edited(true); });
    connect(m_height, &QLineEdit::editingFinished, this, [this] { edited(false); });
    connect(m_ratio, &QComboBox::activated, this, [this](int index) {
        if (aspectRatioChanged && index >= 0)
            aspectRatioChanged(
                static_cast<SelectionGeometry::SizeRatio>(m_ratio->itemData(index).toInt()));
    });
    connect(m_lock, &QCheckBox::toggled, this, [this](bool locked) {
        if (aspectLockChanged)
            aspectLockChanged(locked);
    });
}

void SizeDisplay::edited(bool width)
{
    if (sizeChanged)
        sizeChanged(QSizeF(m_width->text().toDouble(), m_height->text().toDouble()),
                    m_lock->isChecked(), width);
}

void SizeDisplay::showSize(const QSizeF &size)
{
    if (!m_width->hasFocus())
        m_width->setText(QString::number(static_cast<qint64>(size.width())));
    if (!m_height->hasFocus())
        m_height->setText(QString::number(static_cast<qint64>(size.height())));
}

void SizeDisplay::placeBeside(const QRectF &selection, const QRectF &screen, bool right)
{
    adjustSize();
    const QSizeF size = sizeHint();
    qreal x = right ? selection.right() - size.width() : selection.left();
    qreal y = selection.bottom() + 10;
    if (y + size.height() > screen.bottom())
        y = selection.bottom() - size.height() - 10;
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() - size.height()));
    move(QPointF(x, y).toPoint());
}
