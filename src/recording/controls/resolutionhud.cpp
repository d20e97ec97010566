/*
 * Shows and edits a selection's size and aspect ratio in a small floating window. Input from the
 * fields, the lock and the ratio list goes into the model, whose changed signal makes the picker
 * refresh from the model's values. The model's assignment signals reach the controller, which
 * passes them to the owner's callbacks through the event loop. On the way back, the controller
 * writes the selection's real size into the model without reporting it, then works out where the
 * window stands relative to the selection, the visible screen and the control bar.
 */
#include "recording/controls/resolutionhud.h"

#include "platform/foundation/userdefaults.h"
#include "recording/controls/panelcontrols.h"
#include "recording/controls/recorderwindows.h"
#include "ui/fontaliases.h"
#include "ui/imagecatalogue.h"
#include "ui/themedbutton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

using SelectionGeometry::SizeRatio;

namespace {

constexpr int kHudGap = 16;
constexpr int kHudMargin = 10;
constexpr int kListWidth = 240;
// Room for the five rows: 5 × 34 plus margins of 8 above and below is 186, and the trailing
// stretch takes up the other 10.
constexpr int kListHeight = 196;

QColor hudWhite(double opacity)
{
    QColor c(Qt::white);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QFont hudFont(qreal size)
{
    return qv::fonts::fontOrFallback(QStringLiteral("SFProText-Medium"), size);
}

// White 12-point image with pixmaps for normal and double pixel density, so that it stays sharp on
// both. A name the catalogue lacks gives no icon instead of an empty one.
std::optional<QIcon> hudImage(const QString &name)
{
    if (!qv::images::contains(name))
        return std::nullopt;
    QIcon icon;
    for (const qreal dpr : {1.0, 2.0})
        icon.addPixmap(qv::images::pixmap(name, QSize(12, 12), dpr, Qt::white));
    return icon;
}

ButtonStyleContent lockStyle(bool locked)
{
    ButtonStyleContent style;
    style.normal = ButtonStateStyle{
        QColor(Qt::transparent), QColor(Qt::white),
        hudImage(locked ? QStringLiteral("record-lock") : QStringLiteral("record-unlock"))};
    style.hover = ButtonStateStyle{hudWhite(0.1), QColor(Qt::white), std::nullopt};
    style.pressed = ButtonStateStyle{hudWhite(0.1), QColor(Qt::white), std::nullopt};
    style.cornerRadius = 8;
    style.animateClicks = true;
    style.imageLayout = ImageLayout::center;
    style.contentPadding = EdgeInsets::all(6);
    style.font = hudFont(12);
    return style;
}

// While the list is shown, the resting background equals the hover background, so the button stays
// lit after the pointer has left it.
ButtonStyleContent aspectStyle(const QString &label, bool listShown)
{
    const QColor grey(0xB6, 0xBB, 0xBD);
    ButtonStyleContent style;
    style.normal = ButtonStateStyle{listShown ? hudWhite(0.1) : QColor(Qt::transparent), grey,
                                    hudImage(QStringLiteral("aspect-ratio-down"))};
    style.hover = ButtonStateStyle{hudWhite(0.1), grey, std::nullopt};
    style.pressed = ButtonStateStyle{hudWhite(0.1), grey, std::nullopt};
    style.title = label;
    style.cornerRadius = 8;
    style.animateClicks = true;
    style.imageLayout = ImageLayout::centerTrailing;
    style.contentPadding = EdgeInsets::all(4);
    style.font = hudFont(12);
    return style;
}

// One row of the ratio list: "Title:" and the ratio text, highlighted when chosen or hovered.
class AspectRatioRow : public QAbstractButton
{
public:
    AspectRatioRow(SizeRatio option, bool selected, QWidget *parent)
        : QAbstractButton(parent)
        , m_option(option)
        , m_selected(selected)
    {
        setObjectName(QStringLiteral("aspect-row-") + SizeRatioTexts::title(option));
        setFixedHeight(34);
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override { return {200, 34}; }

protected:
    void enterEvent(QEnterEvent *) override
    {
        m_hovering = true;
        setCursor(Qt::PointingHandCursor);
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hovering = false;
        unsetCursor();
        update();
    }
    // QAbstractButton leaves painting to its subclasses, so background and text both come from
    // here. Chosen and hovered rows look the same.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_selected || m_hovering) {
            QPainterPath clip;
            clip.addRoundedRect(QRectF(rect()), 8, 8);
            p.fillPath(clip, hudWhite(0.15));
        }
        p.setFont(hudFont(14));
        const QString title = SizeRatioTexts::title(m_option) + QLatin1Char(':');
        const QColor text(0xE9, 0xED, 0xEF);
        p.setPen(text);
        const QRectF area = QRectF(rect()).adjusted(12, 0, -12, 0);
        p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, title);
        QColor faded = text;
        faded.setAlphaF(0.7f);
        p.setPen(faded);
        const qreal shift = QFontMetricsF(p.font()).horizontalAdvance(title) + 8;
        p.drawText(area.adjusted(shift, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   SizeRatioTexts::ratioText(m_option));
    }

private:
    SizeRatio m_option;
    bool m_selected;
    bool m_hovering = false;
};

// The list of ratios shown in the shared menu window.
class AspectRatioPopoverView : public QWidget
{
public:
    AspectRatioPopoverView(ResolutionViewModel *model, ResolutionPickerView *picker)
    {
        setObjectName(QStringLiteral("aspectRatioPopover"));
        auto *stack = new QVBoxLayout(this);
        stack->setContentsMargins(8, 8, 8, 8);
        stack->setSpacing(0);
        for (const SizeRatio option : SizeRatioTexts::listed()) {
            auto *row = new AspectRatioRow(option, model->selectedAspect == option, this);
            // The guarded pointers cover a model or picker deleted while the list is open.
            // select() refreshes the picker while showPopover is still set, so the flag is cleared
            // and refresh() runs once more; without that the aspect button would keep its lit
            // background.
            QObject::connect(row, &QAbstractButton::clicked, this,
                             [model = QPointer<ResolutionViewModel>(model),
                              picker = QPointer<ResolutionPickerView>(picker), option] {
                                 if (model)
                                     model->select(option);
                                 if (picker)
                                     picker->showPopover = false;
                                 RecorderPanel::GlobalMenuWindowManager::shared().close();
                                 if (picker)
                                     picker->refresh();
                             });
            stack->addWidget(row);
        }
        stack->addStretch();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF list(0, 0, 216, height());
        QPainterPath shape;
        shape.addRoundedRect(list, 14, 14);
        p.fillPath(shape, QColor(28, 29, 31));
        p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
        p.drawRoundedRect(list.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

} // namespace

// ---- Option texts -------------------------------------------------------------------------------

namespace SizeRatioTexts {

// Takes the text before the first colon and strips spaces and tabs from both ends: "Name : 4:3"
// would give "Name". Text without a colon is used whole, and empty text stays empty.
QString title(SizeRatio option)
{
    const QString raw = SelectionGeometry::sizeRatioText(option);
    const qsizetype colon = raw.indexOf(QLatin1Char(':'));
    QString first = colon < 0 ? raw : raw.left(colon);
    while (!first.isEmpty() && (first.front() == u' ' || first.front() == u'\t'))
        first.remove(0, 1);
    while (!first.isEmpty() && (first.back() == u' ' || first.back() == u'\t'))
        first.chop(1);
    return first;
}

QString ratioText(SizeRatio option)
{
    switch (option) {
    case SizeRatio::widescreen:
        return QStringLiteral("16:9");
    case SizeRatio::vertical:
        return QStringLiteral("9:16");
    case SizeRatio::classic:
        return QStringLiteral("4:3");
    case SizeRatio::square:
        return QStringLiteral("1:1");
    case SizeRatio::custom:
    case SizeRatio::none:
        break;
    }
    return QStringLiteral("\u221e");
}

QString buttonLabel(SizeRatio option, bool locked, const QString &customRatio)
{
    switch (option) {
    case SizeRatio::custom:
        return QStringLiteral("Custom");
    case SizeRatio::none:
        // With none locked, the selection keeps its own ratio, so the label is whatever
        // setCustomRatio() last stored. Unlocked, it reads like the custom option.
        return locked ? customRatio : QStringLiteral("Custom");
    default:
        return ratioText(option);
    }
}

std::vector<SizeRatio> listed()
{
    return {SizeRatio::widescreen, SizeRatio::vertical, SizeRatio::classic, SizeRatio::square,
            SizeRatio::custom};
}

} // namespace SizeRatioTexts

// ---- Model -----------------------------------------------------------------------------------

void ResolutionViewModel::setSizeUpdated(bool value)
{
    sizeUpdated = value;
    Q_EMIT sizeUpdatedAssigned(value);
}

void ResolutionViewModel::setLockAspectRatio(bool value)
{
    lockAspectRatio = value;
    Q_EMIT lockAspectRatioAssigned(value);
    Q_EMIT changed();
}

void ResolutionViewModel::setSelectedAspect(SizeRatio value)
{
    selectedAspect = value;
    Q_EMIT selectedAspectAssigned(value);
    Q_EMIT changed();
}

void ResolutionViewModel::setCustomRatio(const QString &value)
{
    customRatio = value;
    Q_EMIT changed();
}

// Scans left to right and stops at four kept characters: "12a34567" becomes "1234". isNumber()
// also accepts digits of other scripts, which sizeValue() then turns into 0.
QString ResolutionViewModel::reducedSizeText(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (out.size() == 4)
            break;
        if (c.isNumber())
            out.append(c);
    }
    return out;
}

qint64 ResolutionViewModel::sizeValue(const QString &text)
{
    if (text.isEmpty())
        return 0;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return 0;
    return text.toLongLong();
}

// Only stores the text and its number and refreshes the picker. The owner hears nothing until
// commitTypedSize(), so half-typed sizes such as 1 or 19 on the way to 1920 do not resize the
// selection.
void ResolutionViewModel::setTypedSizeText(const QString &text, bool isWidth)
{
    const QString reduced = reducedSizeText(text);
    (isWidth ? width : height) = reduced;
    (isWidth ? widthInt : heightInt) = sizeValue(reduced);
    Q_EMIT changed();
}

void ResolutionViewModel::commitTypedSize(bool isWidth)
{
    widthUpdated = isWidth;
    // The flipped value carries no meaning of its own; the assignment makes the controller report
    // both sizes, and it reads widthUpdated later to tell which field led.
    setSizeUpdated(!sizeUpdated);
}

void ResolutionViewModel::toggleAspectLock()
{
    // The lock is assigned first, so the owner hears of the lock and then of the aspect, the
    // reverse of select(). The tests below read the new lock state: from custom, one press gives
    // none, and the next returns to custom.
    setLockAspectRatio(!lockAspectRatio);
    if (!lockAspectRatio)
        setSelectedAspect(SizeRatio::custom);
    else if (selectedAspect == SizeRatio::custom)
        setSelectedAspect(SizeRatio::none);
}

void ResolutionViewModel::select(SizeRatio option)
{
    setSelectedAspect(option);
    setLockAspectRatio(option != SizeRatio::custom);
}

// Assigns the fields directly instead of through the reporting setters. Otherwise placing the HUD
// after a resize would send the owner a new size, who would resize and place again without end.
void ResolutionViewModel::writeBack(const QSizeF &size)
{
    // Truncated toward zero: a selection 640.9 wide shows 640.
    widthInt = static_cast<qint64>(size.width());
    heightInt = static_cast<qint64>(size.height());
    width = QString::number(widthInt);
    height = QString::number(heightInt);
    Q_EMIT changed();
}

// ---- Picker ----------------------------------------------------------------------------------

ResolutionPickerView::ResolutionPickerView(ResolutionViewModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("resolutionPicker"));
    auto *outer = new QHBoxLayout(this);
    // 3 points above and below: the 28-point fields fit the 34-point HUD.
    outer->setContentsMargins(8, 3, 8, 3);
    m_row = new QWidget(this);
    outer->addWidget(m_row);
    auto *row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    const auto makeField = [this](bool isWidth) {
        auto *field = new QLineEdit(m_row);
        field->setObjectName(isWidth ? QStringLiteral("width") : QStringLiteral("height"));
        field->setFixedSize(56, 28);
        field->setAlignment(Qt::AlignCenter);
        field->setFrame(false);
        field->setFont(qv::fonts::fontOrFallback(QStringLiteral("SFProText-Medium"), 13));
        field->setStyleSheet(QStringLiteral("QLineEdit { color: white; border-radius: 6px; "
                                            "background: rgba(142, 142, 147, 51); }"));
        // textEdited fires for the user's edits only, not for setText(), so writing the reduced
        // text back does not call this again. Typing x after 12 leaves 12 in both model and field.
        connect(field, &QLineEdit::textEdited, this, [this, field, isWidth](const QString &text) {
            m_model->setTypedSizeText(text, isWidth);
            const QString shown = isWidth ? m_model->width : m_model->height;
            if (field->text() != shown)
                field->setText(shown);
        });
        // Only this field's own end of editing commits its size.
        connect(field, &QLineEdit::editingFinished, this, [this, field, isWidth] {
            if (field->text() != (isWidth ? m_model->width : m_model->height))
                return;
            m_model->commitTypedSize(isWidth);
            // Editing ends and no field keeps the focus.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Queued, so this runs after the focus change that may have ended the editing.
                    // Focus that Tab moved to the other field is dropped too, while focus outside
                    // the picker is left alone.
                    if (QWidget *focused = QApplication::focusWidget();
                        focused && isAncestorOf(focused))
                        focused->clearFocus();
                },
                Qt::QueuedConnection);
        });
        return field;
    };
    m_width = makeField(true);
    m_height = makeField(false);
    auto *times = new QLabel(QStringLiteral("\u00d7"), m_row);
    times->setFixedWidth(18);
    times->setAlignment(Qt::AlignCenter);
    times->setFont(hudFont(13));
    times->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 204);"));
    m_lock
        = new ThemedButton([this] { m_model->toggleAspectLock(); }, lockStyle(false), false, m_row);
    m_lock->setObjectName(QStringLiteral("lock"));
    m_lock->setFixedSize(20, 20);
    auto *divider = new QWidget(m_row);
    divider->setFixedSize(1, 22);
    divider->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 26);"));
    m_aspect = new ThemedButton([this] { toggleAspectPopover(); }, aspectStyle(QString(), false),
                                false, m_row);
    m_aspect->setObjectName(QStringLiteral("aspect"));
    m_aspect->setFixedHeight(20);
    row->addWidget(m_width);
    row->addWidget(times);
    row->addWidget(m_height);
    row->addWidget(m_lock);
    row->addWidget(divider);
    row->addWidget(m_aspect);
    // refresh() needs both fields and both buttons, so it is connected and first called after all
    // of them exist. That first call also replaces the empty aspect label given above.
    connect(m_model, &ResolutionViewModel::changed, this, &ResolutionPickerView::refresh);
    refresh();
}

void ResolutionPickerView::refresh()
{
    // setText() moves the cursor to the end and drops the selection, so a field already showing
    // the right text is left alone. Otherwise each keystroke in the middle of a number would throw
    // the cursor to its end.
    if (m_width->text() != m_model->width)
        m_width->setText(m_model->width);
    if (m_height->text() != m_model->height)
        m_height->setText(m_model->height);
    const bool locked = m_model->lockAspectRatio;
    m_lock->setStyleContent(lockStyle(locked));
    RecorderPanel::GlobalTooltip::attach(m_lock,
                                         locked ? QStringLiteral("Unlock Aspect Ratio")
                                                : QStringLiteral("Lock Aspect Ratio"));
    m_aspect->setStyleContent(aspectStyle(
        SizeRatioTexts::buttonLabel(m_model->selectedAspect, locked, m_model->customRatio),
        showPopover));
    m_aspect->setFixedWidth(m_aspect->sizeHint().width());
}

// Measured from the row, not from the picker with its margins. A row at (108, 103) sized 260 × 28
// with custom chosen gives x = 108 + 260 − 60 = 308 and y = 103 + 28 + 15 = 146.
QRect ResolutionPickerView::popoverFrame() const
{
    const QRect anchor(m_row->mapToGlobal(QPoint(0, 0)), m_row->size());
    int offset = 40;
    if (m_model->selectedAspect == SizeRatio::custom)
        offset = 60;
    else if (m_model->selectedAspect == SizeRatio::square)
        offset = 30;
    return {anchor.x() + anchor.width() - offset, anchor.y() + anchor.height() + 15, kListWidth,
            kListHeight};
}

void ResolutionPickerView::toggleAspectPopover()
{
    auto &menu = RecorderPanel::GlobalMenuWindowManager::shared();
    if (showPopover) {
        menu.close();
        showPopover = false;
        refresh();
        return;
    }
    if (!m_row->window())
        return;
    // Set before refresh() so that the button is drawn lit while the list is open. The view is
    // built anew for each opening and so highlights the present aspect.
    showPopover = true;
    menu.show(new AspectRatioPopoverView(m_model, this), popoverFrame());
    refresh();
}

void ResolutionPickerView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 12, 12);
    p.fillPath(shape, QColor(0x22, 0x22, 0x26));
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
    p.drawPath(shape);
}

void ResolutionPickerView::mousePressEvent(QMouseEvent *event)
{
    // The offset keeps the grabbed point under the pointer: pressing at (510, 312) with the window
    // at (500, 300) stores (10, 12), and moving to (530, 312) puts the window at (520, 300).
    if (event->button() == Qt::LeftButton)
        m_dragOffset = event->globalPosition().toPoint() - window()->pos();
}

void ResolutionPickerView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragOffset.isNull() && (event->buttons() & Qt::LeftButton))
        window()->move(event->globalPosition().toPoint() - m_dragOffset);
}

void ResolutionPickerView::mouseReleaseEvent(QMouseEvent *)
{
    m_dragOffset = QPoint();
}

// ---- Controller ------------------------------------------------------------------------------

ResolutionHUDController::ResolutionHUDController()
{
    auto *window = new QWidget();
    RecorderWindows::configure(window, QStringLiteral("com.quorvella.ScreenRecorder.SizeDisplay"),
                               RecorderWindows::Level::controls);
    window->setObjectName(QStringLiteral("sizeHUD"));
    window->setAttribute(Qt::WA_TranslucentBackground);
    // The window has no parent; closing it deletes it, and the picker and layout with it. m_window
    // is a guarded pointer and turns null by itself.
    window->setAttribute(Qt::WA_DeleteOnClose);
    const QScreen *main = QGuiApplication::primaryScreen();
    const QSize screen = main ? main->geometry().size() : QSize();
    window->setGeometry((screen.width() - 300) / 2, (screen.height() - 50) / 2, 300, 50);
    m_picker = new ResolutionPickerView(&m_model, window);
    auto *layout = new QHBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_picker);
    m_window = window;

    const auto stored = SelectionGeometry::sizeRatioFromText(
        qv::UserDefaults::standard().stringForKey(QStringLiteral("screencast.ratio")));
    // Observing starts before the stored aspect is assigned, so the owner gets the model's default
    // aspect first and the stored one after it. A stored text that yields no ratio gives custom.
    observeModel();
    m_model.setSelectedAspect(stored.value_or(SizeRatio::custom));
}

ResolutionHUDController::~ResolutionHUDController()
{
    closeWindow();
}

// Posts the work to this object's event queue. Posted calls run in the order they were posted and
// are dropped if the controller is destroyed first. Callbacks assigned right after construction
// still get the first reports, as those wait for the event loop.
template<typename F>
void ResolutionHUDController::later(F &&work)
{
    QMetaObject::invokeMethod(this, std::forward<F>(work), Qt::QueuedConnection);
}

void ResolutionHUDController::observeModel()
{
    // The size is read when the call runs, not when it is posted, so several commits in one turn
    // all report the latest numbers. At two pixels per point, 1280 × 720 is sent as 640 × 360; an
    // empty field is sent as 0.
    const auto sizeDelivered = [this] {
        later([this] {
            // Typed in the file's pixels; the selection counts points.
            if (sizeChanged)
                sizeChanged(QSizeF(static_cast<qreal>(m_model.widthInt),
                                   static_cast<qreal>(m_model.heightInt))
                                / pixelsPerPoint(),
                            m_model.lockAspectRatio, m_model.widthUpdated);
        });
    };
    // Unlike the size, lock and aspect are captured when assigned, so two quick changes arrive as
    // two reports with their own values.
    const auto lockDelivered = [this](bool locked) {
        later([this, locked] {
            qDebug().noquote() << QStringLiteral("Aspect ratio lock \u2192 ")
                    + (locked ? QStringLiteral("true") : QStringLiteral("false"));
            if (aspectLockChanged)
                aspectLockChanged(locked);
        });
    };
    const auto aspectDelivered = [this](SizeRatio option) {
        later([this, option] {
            if (aspectRatioChanged)
                aspectRatioChanged(option);
            qDebug().noquote() << QStringLiteral("Selected aspect ratio \u2192 ")
                    + SizeRatioTexts::title(option) + QStringLiteral(" (")
                    + SizeRatioTexts::ratioText(option) + QLatin1Char(')');
        });
    };
    // Each subscription hears the current value once, then every assignment.
    sizeDelivered();
    connect(&m_model, &ResolutionViewModel::sizeUpdatedAssigned, this, sizeDelivered);
    lockDelivered(m_model.lockAspectRatio);
    connect(&m_model, &ResolutionViewModel::lockAspectRatioAssigned, this, lockDelivered);
    aspectDelivered(m_model.selectedAspect);
    connect(&m_model, &ResolutionViewModel::selectedAspectAssigned, this, aspectDelivered);
}

// Before a parent is set the primary screen stands in, and 1.0 serves without any screen, so the
// division in observeModel() has a usable value.
qreal ResolutionHUDController::pixelsPerPoint() const
{
    if (m_parent)
        return m_parent->devicePixelRatioF();
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// Example on a visible area of 1440 × 900 with a HUD 300 wide: a selection at (100, 200) sized 800
// × 450 gives y = 200 − 16 − 34 = 150. With its top at 40, y = −10 is off the top, so the HUD goes
// to 490 + 10 = 500. A selection filling the screen gives −50, then 910, and ends at y = 10,
// inside the selection.
QRectF ResolutionHUDController::placement(const QRectF &sel, const QRectF &visible, qreal w,
                                          bool rightAligned, const QRectF &keepClear)
{
    // Above the selection with a 16-point gap; below it when the visible top is too near.
    qreal x = rightAligned ? sel.right() - w : sel.left();
    if (x + w > visible.right())
        x = visible.right() - w - kHudMargin;
    qreal y = sel.top() - kHudGap - hudHeight;
    if (y < visible.top())
        y = sel.bottom() + kHudMargin;
    // A HUD within 44 points of the visible bottom goes just below the visible top.
    if (y + hudHeight + hudHeight + kHudMargin > visible.bottom())
        y = visible.top() + kHudMargin;
    QRectF frame(x, y, w, static_cast<qreal>(hudHeight));
    if (keepClear.isEmpty() || !frame.intersects(keepClear))
        return frame;
    // Over the control bar (a selection narrower than the HUD): the HUD would take the presses
    // meant for the bar's buttons. It moves beside the bar, towards the selection.
    const bool barOnTheLeft = keepClear.center().x() <= sel.center().x();
    // For a bar starting at x = 310 and a selection centred at 200, the bar is on the right, so a
    // 300-wide HUD starts at 310 − 10 − 300 = 0 and ends 10 short of the bar.
    frame.moveLeft(barOnTheLeft ? keepClear.right() + kHudMargin
                                : keepClear.left() - kHudMargin - w);
    // Pulling the HUD back onto the screen can push it over the bar again, which is why the
    // overlap is tested once more below.
    if (frame.right() > visible.right())
        frame.moveRight(visible.right() - kHudMargin);
    if (frame.left() < visible.left())
        frame.moveLeft(visible.left() + kHudMargin);
    if (!frame.intersects(keepClear))
        return frame;
    // No room beside it: above the bar, else below it, where the HUD first stood.
    frame.moveLeft(x);
    frame.moveTop(keepClear.top() - kHudMargin - hudHeight);
    if (frame.top() < visible.top())
        frame.moveTop(keepClear.bottom() + kHudMargin);
    return frame;
}

void ResolutionHUDController::place(const QRectF &selection, bool rightAligned,
                                    const QRectF &keepClear)
{
    // The numbers count what the recording will hold: the screen's pixels, not points.
    m_model.writeBack(selection.size() * pixelsPerPoint());
    if (!m_window || !m_parent)
        return;
    const QScreen *screen = m_parent->screen();
    if (!screen || !QGuiApplication::primaryScreen())
        return;
    // placement() works in global coordinates, while the selection is relative to the parent.
    // keepClear is already global and is not moved.
    const QRectF global = selection.translated(m_parent->geometry().topLeft());
    // The content's width: the window's, at least what the controls need.
    const qreal w = m_picker ? std::max(m_window->width(), m_picker->sizeHint().width()) : 320;
    const QRectF frame
        = placement(global, QRectF(screen->availableGeometry()), w, rightAligned, keepClear);
    m_window->setGeometry(frame.toRect());
    m_window->update();
}

void ResolutionHUDController::placeBeside(const QRectF &selection, const QRectF &keepClear)
{
    place(selection, false, keepClear);
}

void ResolutionHUDController::placeBesideInside(const QRectF &selection, const QRectF &keepClear)
{
    place(selection, true, keepClear);
}

void ResolutionHUDController::closeWindow()
{
    // The list is in the shared menu window, not inside the HUD, so it is closed separately and
    // while the picker still exists to have its flag cleared.
    if (m_picker && m_picker->showPopover) {
        RecorderPanel::GlobalMenuWindowManager::shared().close();
        m_picker->showPopover = false;
    }
    if (m_window)
        m_window->close();
    // Forgetting both pointers makes a second call do nothing, so the destructor may follow an
    // explicit close. m_picker is a plain pointer and would otherwise outlive the deleted picker.
    m_window = nullptr;
    m_picker = nullptr;
}
