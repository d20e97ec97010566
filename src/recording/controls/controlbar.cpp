#include "recording/controls/controlbar.h"

#include "recording/controls/recorderwindows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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
    for (const QString &name :
         {QStringLiteral("draw"), QStringLiteral("blur"), QStringLiteral("fullscreen"),
          QStringLiteral("tool-pencil"), QStringLiteral("tool-arrow"),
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
    show("deleteBlurs", recording && m_model->blurOn());
    for (const char *tool : {"tool-pencil", "tool-arrow", "tool-square", "tool-numbered"})
        show(tool, drawing);
    setEnabled(m_model->isEnabled);
    m_buttons.at(QStringLiteral("deleteBlurs"))->setEnabled(m_model->isBlurTrashEnabled);
    m_buttons.at(QStringLiteral("draw"))->setChecked(drawing);
    m_buttons.at(QStringLiteral("blur"))->setChecked(m_model->blurOn());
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
    adjustSize();
    const QSizeF size = sizeHint().expandedTo(QSize(52, 100));
    const qreal gap = 12;
    qreal x;
    if (fullscreen) {
        x = screen.right() - size.width() - gap;
        m_side = Side::right;
    } else if (selection.right() + gap + size.width() <= screen.right()) {
        x = selection.right() + gap;
        m_side = Side::right;
    } else if (selection.left() - gap - size.width() >= screen.left()) {
        x = selection.left() - gap - size.width();
        m_side = Side::left;
    } else {
        x = selection.right() - size.width() - gap;
        m_side = Side::right;
    }
    qreal y = (fullscreen ? screen.center().y() : selection.center().y()) - size.height() / 2;
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() - size.height()));
    move(QPointF(x, y).toPoint());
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
