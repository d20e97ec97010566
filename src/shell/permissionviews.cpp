/*
 * Draws the permission window's content as a card of rows built from the onboarding model.
 * PermissionOnboardingView listens to the model's change signal and answers it by discarding the
 * card's contents and creating a row view for each model row, with dividers between them. A row
 * turns its status into an "Enabled" label, a button or nothing, and passes a click through the
 * view to the callback given at construction. Card, divider and button look up their colours each
 * time they paint, while a row fixes its icon tint when built, so a palette change also has to
 * rebuild the rows.
 */
#include "shell/permissionviews.h"

#include "ui/fontaliases.h"
#include "ui/imagecatalogue.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

// The card: a rounded rectangle of radius 12 filled and outlined in the card colours.
class CardView : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const auto c = PermissionOnboardingView::colours(PermissionOnboardingView::isDark(this));
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the 1-wide outline inside the widget: at a width of 326 the
        // path runs from 0.5 to 325.5, so the pen covers 0 to 326 and nothing is clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.fillPath(path, c.cardFill);
        p.setPen(QPen(c.outline, 1));
        p.drawPath(path);
    }
};

// The one-unit-high line between two rows; it spans the card's full width because the card layout
// has no margins.
class Divider : public QWidget
{
public:
    explicit Divider(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(
            rect(),
            PermissionOnboardingView::colours(PermissionOnboardingView::isDark(this)).divider);
    }
};

} // namespace

// ---- Capsule button ----------------------------------------------------------------------

PermissionCapsuleButton::PermissionCapsuleButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setFont(qv::fonts::interfaceFont(13));
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(24);
}

QSize PermissionCapsuleButton::sizeHint() const
{
    // Leaves 16 on either side of the text, so a word 40 wide gives a button 72 wide. The height
    // has to agree with the fixed height set in the constructor.
    return {fontMetrics().horizontalAdvance(text()) + 32, 24};
}

void PermissionCapsuleButton::paintEvent(QPaintEvent *)
{
    const auto c = PermissionOnboardingView::colours(PermissionOnboardingView::isDark(this));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c.outline, 1));
    // While pressed, the fill's brightness is divided by 1.08, which takes white from 255 to about
    // 236.
    p.setBrush(isDown() ? c.buttonFill.darker(108) : c.buttonFill);
    // Half the height as radius makes the ends full semicircles: 24 less the inset is 23, so the
    // radius is 11.5.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    // Text is drawn with the current pen, so the outline colour must be replaced first.
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- Row ---------------------------------------------------------------------------------

std::optional<QString> PermissionRowView::buttonWord(PermissionRow row,
                                                     std::optional<PermissionStatus> status)
{
    // A row whose status is not known yet gets no button, just like a granted one. This test also
    // makes the dereference below valid.
    if (!status || *status == PermissionStatus::granted)
        return std::nullopt;
    switch (*status) {
    case PermissionStatus::needsRestart:
        return QStringLiteral("Relaunch");
    case PermissionStatus::denied:
        return QStringLiteral("Open Settings");
    case PermissionStatus::notDetermined:
        // These two rows lead to the settings even before the user has decided, so here
        // notDetermined reads the same as denied; the other rows offer "Enable".
        if (row == PermissionRow::accessibility || row == PermissionRow::screenRecording)
            return QStringLiteral("Open Settings");
        return QStringLiteral("Enable");
    case PermissionStatus::granted:
        break;
    }
    return std::nullopt;
}

// Builds the row once for a given status. There is no setter, so a new status needs a new row,
// which the whole view's rebuild() supplies.
PermissionRowView::PermissionRowView(PermissionRow row, std::optional<PermissionStatus> status,
                                     std::function<void()> onAction, QWidget *parent)
    : QWidget(parent)
    , m_row(row)
    , m_status(status)
{
    // Needs an entry for every PermissionRow, since the at() lookup below throws for a missing
    // one.
    static const std::map<PermissionRow, QString> images{
        {PermissionRow::camera, QStringLiteral("permission-camera")},
        {PermissionRow::microphone, QStringLiteral("permission-audio")},
        {PermissionRow::notifications, QStringLiteral("permission-notifications")},
        {PermissionRow::accessibility, QStringLiteral("permission-accessibility")},
        {PermissionRow::screenRecording, QStringLiteral("permission-screen")}};
    setFixedHeight(52);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 17, 0);
    layout->setSpacing(0);
    const bool dark = PermissionOnboardingView::isDark(parent ? parent : this);
    auto *icon = new QLabel(this);
    // Asks for images at a ratio of at least 2, even on a display with ratio 1.
    const qreal dpr = std::max<qreal>(2.0, devicePixelRatioF());
    icon->setPixmap(qv::images::pixmap(images.at(row), QSize(20, 20), dpr,
                                       PermissionOnboardingView::colours(dark).iconTint));
    icon->setFixedSize(20, 20);
    layout->addWidget(icon);
    layout->addSpacing(15);
    auto *title = new QLabel(permissionRowTitle(row), this);
    title->setFont(qv::fonts::interfaceFont(13, QFont::DemiBold));
    layout->addWidget(title);
    layout->addSpacing(8);
    layout->addStretch(1);
    setAccessibleName(permissionRowTitle(row));

    // An empty status compares unequal to granted and then gets no word from buttonWord(), so such
    // a row shows only its icon and title.
    if (status == PermissionStatus::granted) {
        auto *tick = new QLabel(this);
        tick->setPixmap(
            qv::images::pixmap(QStringLiteral("permission-enable"), QSize(14, 14), dpr));
        layout->addWidget(tick);
        layout->addSpacing(5);
        m_enabledLabel = new QLabel(QStringLiteral("Enabled"), this);
        m_enabledLabel->setFont(qv::fonts::interfaceFont(13));
        QPalette secondary = m_enabledLabel->palette();
        secondary.setColor(QPalette::WindowText,
                           secondary.color(QPalette::PlaceholderText).isValid()
                               ? secondary.color(QPalette::PlaceholderText)
                               : QColor(128, 128, 128));
        m_enabledLabel->setPalette(secondary);
        layout->addWidget(m_enabledLabel);
    } else if (const auto word = buttonWord(row, status)) {
        m_button = new PermissionCapsuleButton(*word, this);
        // Several rows can carry the same word, such as "Open Settings"; adding the row's title
        // tells them apart for assistive tools.
        m_button->setAccessibleName(*word + QLatin1Char(' ') + permissionRowTitle(row));
        connect(m_button, &QPushButton::clicked, this, [onAction = std::move(onAction)] {
            if (onAction)
                onAction();
        });
        layout->addWidget(m_button);
    }
}

std::optional<QString> PermissionRowView::buttonText() const
{
    if (!m_button)
        return std::nullopt;
    return m_button->text();
}

bool PermissionRowView::showsEnabled() const
{
    return m_enabledLabel != nullptr;
}

// ---- Whole view ----------------------------------------------------------------------------

PermissionOnboardingView::Colours PermissionOnboardingView::colours(bool dark)
{
    // The dark set follows the application palette, with one colour serving both outline and
    // divider; the light set is fixed and ignores the palette.
    if (dark) {
        const QPalette p = QApplication::palette();
        return {p.color(QPalette::Base), p.color(QPalette::Mid), p.color(QPalette::Mid),
                QColor::fromRgbF(0.72, 0.72, 0.72), p.color(QPalette::Button)};
    }
    return {QColor(0xFF, 0xFF, 0xFF), QColor(0xD4, 0xD4, 0xD4), QColor(0xE6, 0xE6, 0xE6),
            QColor(0x66, 0x66, 0x66), QColor(0xFF, 0xFF, 0xFF)};
}

bool PermissionOnboardingView::isDark(const QWidget *widget)
{
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    // Dark means the text is lighter than its background: lightness 1.0 on 0.12 gives true, while
    // equal values count as light.
    return palette.color(QPalette::WindowText).lightnessF()
        > palette.color(QPalette::Window).lightnessF();
}

PermissionOnboardingView::PermissionOnboardingView(PermissionOnboardingModel *model,
                                                   std::function<void(PermissionRow)> onAction,
                                                   QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_onAction(std::move(onAction))
{
    // At least 368 wide; wider where the fonts need it.
    setMinimumWidth(368);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 1, 0, 25);
    layout->setSpacing(0);

    auto *icon = new QLabel(this);
    icon->setPixmap(qv::images::pixmap(QStringLiteral("app-icon"), QSize(64, 64), 2.0));
    icon->setFixedSize(64, 64);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(12);

    auto *title = new QLabel(QStringLiteral("Set up Quorvella"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(qv::fonts::interfaceFont(21, QFont::Bold));
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(6);

    auto *sentence = new QLabel(
        QStringLiteral(
            "Quorvella needs a few permissions to capture your screen, camera and voice."),
        this);
    sentence->setWordWrap(true);
    sentence->setAlignment(Qt::AlignHCenter);
    sentence->setFont(qv::fonts::interfaceFont(13));
    sentence->setContentsMargins(25, 0, 25, 0);
    layout->addWidget(sentence);
    layout->addSpacing(18);

    // The card and its layout must exist before rebuild() runs, because it fills them without
    // checking.
    m_card = new CardView(this);
    m_cardLayout = new QVBoxLayout(m_card);
    m_cardLayout->setContentsMargins(0, 0, 0, 0);
    m_cardLayout->setSpacing(0);
    auto *cardRow = new QHBoxLayout();
    cardRow->setContentsMargins(21, 0, 21, 0);
    cardRow->addWidget(m_card);
    layout->addLayout(cardRow);

    if (m_model)
        connect(m_model, &PermissionOnboardingModel::changed, this,
                &PermissionOnboardingView::rebuild);
    rebuild();
}

// Replaces all rows and dividers, so a row pointer obtained from rowViews() or rowView() must not
// be kept across a model or palette change.
void PermissionOnboardingView::rebuild()
{
    // A row may be rebuilt from its own button's click: old rows leave now, die later.
    while (QLayoutItem *item = m_cardLayout->takeAt(0)) {
        // takeAt() hands over only the layout item. The widget still belongs to the card and has
        // to be removed separately.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            // Detaching takes the old row out of the card's children at once; otherwise rowViews()
            // would still find it until the deferred deletion runs.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    m_dividers = 0;
    // If the model has been destroyed, the card stays empty with a divider count of 0.
    if (!m_model)
        return;
    bool first = true;
    for (const PermissionRow row : m_model->rows()) {
        // A divider goes before each row but the first, so five rows get four and a single row
        // gets none.
        if (!first) {
            auto *divider = new Divider(m_card);
            m_cardLayout->addWidget(divider);
            divider->show();
            ++m_dividers;
        }
        first = false;
        auto *view = new PermissionRowView(
            row, m_model->status(row),
            [this, row] {
                if (m_onAction)
                    m_onAction(row);
            },
            m_card);
        m_cardLayout->addWidget(view);
        // Shown now, not on the layout's next turn: a hidden row would not count in the size the
        // window takes for its rows.
        view->show();
    }
    // Tells any enclosing layout that the size hint may have changed; the window itself is not
    // resized here.
    updateGeometry();
}

QList<PermissionRowView *> PermissionOnboardingView::rowViews() const
{
    // Dividers are children of the card too, but the type filter leaves them out. Rows come in
    // creation order, which is the model's order.
    return m_card->findChildren<PermissionRowView *>(QString(), Qt::FindDirectChildrenOnly);
}

PermissionRowView *PermissionOnboardingView::rowView(PermissionRow row) const
{
    // Gives null when the model does not list the row.
    for (auto *view : rowViews()) {
        if (view->row() == row)
            return view;
    }
    return nullptr;
}

int PermissionOnboardingView::dividerCount() const
{
    return m_dividers;
}

void PermissionOnboardingView::changeEvent(QEvent *event)
{
    // Icon tint and the "Enabled" text colour are fixed when a row is built, so repainting alone
    // would keep the old appearance's colours.
    if (event->type() == QEvent::PaletteChange)
        rebuild();
    QWidget::changeEvent(event);
}
