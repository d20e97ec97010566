/*
 * Builds the watermark panel and ties its controls to the watermark model. A control writes its
 * value into the model's fields and then calls notifyChanged; the model's changed signal comes
 * back to modelChanged, which redraws the mode buttons, the visible page, the logo box and the
 * colour rings. The switch, the sliders and the text box are filled only by syncFromModel, which
 * runs at the end of construction and on each showing. While it sets the switch and sliders,
 * m_syncing stops their handlers from writing back. The text box has its own path through
 * applyText, which caps the length and writes only in text mode.
 */
#include "annotation/styling/watermarkpanel.h"

#include "annotation/styling/watermarkviewmodel.h"
#include "core/questionbox.h"
#include "ui/colors.h"
#include "ui/imagecatalogue.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor kTitleGrey(102, 102, 102);
const QColor kAccent(0x1A, 0x72, 0xFF);

QLabel *title(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont f = label->font();
    f.setPointSizeF(11);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, kTitleGrey);
    label->setPalette(p);
    return label;
}

// Sliders hold whole percentages while the model holds fractions, so the handlers divide by 100
// (35 becomes 0.35) and syncFromModel multiplies and rounds.
QSlider *unitSlider(QWidget *parent)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, 100);
    slider->setTracking(true);
    slider->setCursor(Qt::PointingHandCursor);
    return slider;
}

// At most `limit` characters as the user sees them (a combined character or an emoji is one).
QString firstCharacters(const QString &text, int limit)
{
    // Counting grapheme boundaries keeps the cut from splitting a surrogate pair or a combined
    // character. With a limit of 3, the text "abcd" stops at position 3 and gives "abc". Shorter
    // text runs out of boundaries and comes back whole. The limit must be at least 1, since the
    // count is compared after it is raised.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) {
        if (++count == limit)
            return text.left(finder.position());
    }
    return text;
}

// A colour dot 22 across (a red bar across the white one that means no fill), with the ring.
QIcon cellIcon(const QString &entry, bool ringed)
{
    QPixmap pm(28, 28);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF dot(3, 3, 22, 22);
    if (entry == QLatin1String("custom")) {
        QConicalGradient wheel(dot.center(), 0);
        // Seven stops 60 degrees apart. The last one wraps from 360 to hue 0, which closes the
        // wheel without a seam and stays within the 0 to 359 that fromHsv accepts.
        for (int i = 0; i <= 6; ++i)
            wheel.setColorAt(i / 6.0, QColor::fromHsv((i * 60) % 360, 220, 255));
        p.setBrush(wheel);
        p.setPen(Qt::NoPen);
        p.drawEllipse(dot);
    } else {
        // The empty entry and a string that cannot be parsed both give white; the bar drawn below
        // is what tells the empty entry from the real white cell.
        const QColor fill
            = qv::color::fromHexString(entry.isEmpty() ? QStringLiteral("#FFFFFF") : entry)
                  .value_or(QColor(Qt::white));
        p.setBrush(fill);
        QColor edge(0, 0, 0);
        edge.setAlphaF(0.18 * 0.5);
        p.setPen(QPen(edge, 1));
        p.drawEllipse(dot);
        if (entry.isEmpty()) {
            p.save();
            // With the origin moved to the dot's centre, the 22 long bar reaches edge to edge,
            // from top left to bottom right after the turn. The restore puts the ring below back
            // into pixmap coordinates.
            p.translate(dot.center());
            p.rotate(-45);
            p.fillRect(QRectF(-1, -11, 2, 22), Qt::red);
            p.restore();
        }
    }
    if (ringed) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kAccent, 2));
        // The pen is 2 wide and centred on the outline, so the ring covers 0 to 28, exactly the
        // pixmap, and leaves a gap of 1 around the dot that starts at 3.
        p.drawEllipse(QRectF(1, 1, 26, 26));
    }
    return QIcon(pm);
}

} // namespace

WatermarkPanel::WatermarkPanel(WatermarkViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setFixedSize(216, 314);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);

    auto *showRow = new QHBoxLayout;
    showRow->addWidget(title(tr("Show Watermark"), this));
    showRow->addStretch(1);
    m_show = new QCheckBox(this);
    showRow->addWidget(m_show);
    column->addLayout(showRow);
    connect(m_show, &QCheckBox::toggled, this, [this](bool on) {
        // Runs during a sync as well, because the controls must follow the switch even when the
        // model is not to be written.
        updateEnabled();
        if (m_syncing)
            return;
        m_model.showWaterMark = on;
        m_model.notifyChanged();
    });

    auto *modes = new QWidget(this);
    modes->setFixedHeight(29);
    modes->setStyleSheet(QStringLiteral(
        "QWidget#modes { background: white; border: 1px solid rgba(128,128,128,0.4);"
        " border-radius: 6px; }"
        "QToolButton { border: none; border-radius: 4px; padding: 0 4px; color: black; }"
        "QToolButton:checked { background: #1A72FF; color: white; }"));
    // The name that the #modes selector above matches; it keeps the white ground and border to the
    // strip and off its buttons.
    modes->setObjectName(QStringLiteral("modes"));
    auto *modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(4, 4, 4, 4);
    modeRow->setSpacing(0);
    m_logoMode = new QToolButton(modes);
    m_logoMode->setText(tr("Logo"));
    m_textMode = new QToolButton(modes);
    m_textMode->setText(tr("Text"));
    for (QToolButton *b : {m_logoMode, m_textMode}) {
        b->setCheckable(true);
        b->setAutoExclusive(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        modeRow->addWidget(b);
    }
    // The mode buttons listen to clicked, which setChecked does not emit, so modelChanged can set
    // them without a guard against writing back.
    connect(m_logoMode, &QToolButton::clicked, this, [this] {
        m_model.mode = WatermarkMode::logo;
        m_model.notifyChanged();
    });
    connect(m_textMode, &QToolButton::clicked, this, [this] {
        m_model.mode = WatermarkMode::text;
        m_model.notifyChanged();
    });
    column->addWidget(modes);

    m_content = new QStackedWidget(this);
    m_content->setFixedSize(192, 56);
    auto *logoPage = new QWidget(m_content);
    m_logoBox = new QToolButton(logoPage);
    m_logoBox->setGeometry(0, 0, 192, 56);
    m_logoBox->setIconSize(QSize(172, 36));
    m_logoBox->setCursor(Qt::PointingHandCursor);
    m_logoBox->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px dashed #C2C2C2; border-radius: 8px; }"));
    // With a logo present a click does nothing; the logo has to be removed before another can be
    // picked here.
    connect(m_logoBox, &QToolButton::clicked, this, [this] {
        if (m_model.image.isEmpty())
            chooseLogoFile();
    });
    m_remove = new QToolButton(logoPage);
    m_remove->setIcon(
        qv::images::icon(QStringLiteral("annotate-watermark-remove"), QColor(0x66, 0x66, 0x66)));
    m_remove->setIconSize(QSize(10, 10));
    m_remove->setToolTip(tr("Remove"));
    m_remove->setAccessibleName(tr("Remove"));
    // The logo page has no layout: this button lies over the top right corner of the box, from 176
    // to 192 across.
    m_remove->setGeometry(192 - 16, 0, 16, 16);
    m_remove->setStyleSheet(QStringLiteral(
        "QToolButton { background: white; border: 1px solid #D4D4D4; border-radius: 8px; }"));
    connect(m_remove, &QToolButton::clicked, this, &WatermarkPanel::removeLogo);
    m_content->addWidget(logoPage);
    m_text = new QLineEdit(m_content);
    m_text->setFixedHeight(36);
    // textChanged also fires for setText, unlike textEdited, so words put in by syncFromModel take
    // the same path as typed ones.
    connect(m_text, &QLineEdit::textChanged, this, &WatermarkPanel::applyText);
    // While the words are being typed the editor window keeps its own keys to itself.
    m_text->installEventFilter(this);
    // The logo page must be added first and the text box second, as modelChanged picks them by
    // index 0 and 1.
    m_content->addWidget(m_text);
    column->addWidget(m_content);

    m_sliders = new QWidget(this);
    auto *sliderRow = new QHBoxLayout(m_sliders);
    sliderRow->setContentsMargins(0, 0, 0, 0);
    sliderRow->setSpacing(20);
    auto *opacityColumn = new QVBoxLayout;
    opacityColumn->setSpacing(10);
    opacityColumn->addWidget(title(tr("Opacity"), m_sliders));
    m_opacity = unitSlider(m_sliders);
    opacityColumn->addWidget(m_opacity);
    auto *shadowColumn = new QVBoxLayout;
    shadowColumn->setSpacing(10);
    shadowColumn->addWidget(title(tr("Shadow"), m_sliders));
    m_shadow = unitSlider(m_sliders);
    shadowColumn->addWidget(m_shadow);
    sliderRow->addLayout(opacityColumn);
    sliderRow->addLayout(shadowColumn);
    column->addWidget(m_sliders);
    connect(m_opacity, &QSlider::valueChanged, this, [this](int v) {
        // Without this guard a sync would write the rounded value back: an opacity of 0.333 shows
        // as 33 and would return as 0.33.
        if (m_syncing)
            return;
        m_model.opacity = v / 100.0;
        m_model.notifyChanged();
    });
    connect(m_shadow, &QSlider::valueChanged, this, [this](int v) {
        if (m_syncing)
            return;
        m_model.shadow = v / 100.0;
        m_model.notifyChanged();
    });

    m_colors = new QWidget(this);
    auto *colorColumn = new QVBoxLayout(m_colors);
    colorColumn->setContentsMargins(0, 0, 0, 0);
    colorColumn->setSpacing(10);
    colorColumn->addWidget(title(tr("Fill"), m_colors));
    // Six columns of 22-point dots 12 apart: each cell is 28 wide for the dot's selection ring,
    // so the cells stand 6 apart less the point that keeps the row inside the panel's padding.
    auto *grid = new QGridLayout;
    // Six cells of 28 and five gaps of 5 make 193, within the 196 left between the margins; gaps
    // of 6 would make 198.
    grid->setHorizontalSpacing(5);
    grid->setVerticalSpacing(12);
    for (int i = 0; i < m_model.colors.size(); ++i) {
        const QString entry = m_model.colors.at(i);
        auto *cell = new QToolButton(m_colors);
        cell->setFixedSize(28, 28);
        cell->setIconSize(QSize(28, 28));
        cell->setAutoRaise(true);
        cell->setCursor(Qt::PointingHandCursor);
        // refreshColors reads the entry back from this property to draw the cell and to decide on
        // its ring.
        cell->setProperty("entry", entry);
        connect(cell, &QToolButton::clicked, this, [this, entry] {
            m_model.colorString = entry;
            // Set on every pick, so choosing a palette colour also clears an earlier custom
            // choice.
            m_model.isCustomColor = entry == QLatin1String("custom");
            m_model.notifyChanged();
            // The model is already on the custom entry when the host is told. The hook may be
            // unset, and calling an empty std::function would throw.
            if (entry == QLatin1String("custom") && onCustomColor)
                onCustomColor();
        });
        // Rows of six: the twelfth entry, index 11, lands in row 1, column 5.
        grid->addWidget(cell, i / 6, i % 6);
        m_cells.append(cell);
    }
    colorColumn->addLayout(grid);
    column->addWidget(m_colors);
    column->addStretch(1);

    connect(&m_model, &WatermarkViewModel::changed, this, &WatermarkPanel::modelChanged);
    // Has to come last, since the sync touches the switch, the sliders, the text box, the logo box
    // and the cells.
    syncFromModel();
}

QAbstractButton *WatermarkPanel::logoButton() const
{
    return m_logoMode;
}

QAbstractButton *WatermarkPanel::textButton() const
{
    return m_textMode;
}

bool WatermarkPanel::isRinged(QAbstractButton *cell) const
{
    return cell && cell->property("ringed").toBool();
}

void WatermarkPanel::showEvent(QShowEvent *event)
{
    // modelChanged does not move the switch, the sliders or the text box, so changes made to those
    // values elsewhere are picked up here.
    syncFromModel();
    QWidget::showEvent(event);
}

void WatermarkPanel::syncFromModel()
{
    m_syncing = true;
    // The words shown when none were typed; an empty text goes back into the model as these.
    const QString words
        = m_model.text.isEmpty() ? QStringLiteral("Captured with Quorvella") : m_model.text;
    m_show->setChecked(m_model.showWaterMark);
    m_opacity->setValue(int(std::lround(m_model.opacity * 100)));
    m_shadow->setValue(int(std::lround(m_model.shadow * 100)));
    m_text->setPlaceholderText(words);
    // Cleared before the text is set, so that applyText may put the default words into a model
    // that has none.
    m_syncing = false;
    // setText emits nothing when the text is unchanged. If the box already shows the default words
    // but the model's text is empty, applyText is therefore called directly. In logo mode the
    // model's text stays as it is.
    if (m_text->text() != words)
        m_text->setText(words);
    else if (m_model.mode == WatermarkMode::text && m_model.text != words)
        applyText(words);
    // Called outright, because a sync in which no value differed fires no signal, and the mode,
    // logo box and rings still need drawing.
    modelChanged();
}

bool WatermarkPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_text
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const bool editing = event->type() == QEvent::FocusIn;
        // Announces only a real change of state. The event itself is passed on, so the text box
        // still handles its focus.
        if (m_model.isEditing != editing) {
            m_model.isEditing = editing;
            m_model.notifyChanged();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WatermarkPanel::applyText(const QString &text)
{
    const QString capped = firstCharacters(text, maxTextLength);
    if (capped != text) {
        // This re-enters applyText through textChanged with text that now fits, and that inner
        // call updates the model. Returning here keeps the uncut words out of it.
        m_text->setText(capped);
        return;
    }
    // The words go into the model only while the text box is shown.
    if (m_syncing || m_model.mode != WatermarkMode::text || m_model.text == capped)
        return;
    m_model.text = capped;
    m_model.notifyChanged();
}

void WatermarkPanel::modelChanged()
{
    m_logoMode->setChecked(m_model.mode == WatermarkMode::logo);
    m_textMode->setChecked(m_model.mode == WatermarkMode::text);
    m_content->setCurrentIndex(m_model.mode == WatermarkMode::logo ? 0 : 1);
    // A non-empty box wins over differing model text in text mode; an empty box must not wipe the
    // model's words on a mode switch.
    if (m_model.mode == WatermarkMode::text && m_model.text != m_text->text() && !m_syncing
        && !m_text->text().isEmpty()) {
        // Coming into text mode: the box's words are the watermark's.
        m_model.text = m_text->text();
        // The nested modelChanged finds both texts equal and does the refresh, so the recursion
        // ends after one step and this call has nothing left to do.
        m_model.notifyChanged();
        return;
    }
    refreshLogoBox();
    refreshColors();
    updateEnabled();
}

void WatermarkPanel::updateEnabled()
{
    const bool on = m_show->isChecked();
    // Only the content, sliders and colours are greyed; the logo and text buttons stay usable
    // while the watermark is off.
    m_content->setEnabled(on);
    m_sliders->setEnabled(on);
    m_colors->setEnabled(on);
    refreshColors();
}

void WatermarkPanel::refreshLogoBox()
{
    const bool hasImage = !m_model.image.isEmpty();
    m_remove->setVisible(hasImage);
    // Keeps the button above the logo box it overlaps, where it can be clicked.
    m_remove->raise();
    if (!hasImage) {
        m_logoBox->setIcon(QIcon());
        m_logoBox->setText(tr("Upload Logo"));
        m_logoBox->setToolButtonStyle(Qt::ToolButtonTextOnly);
        return;
    }
    m_logoBox->setText(QString());
    m_logoBox->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // A logo that cannot be read leaves the box blank, without the upload label, and the remove
    // button stays available.
    const QImage logo = m_model.logoImage();
    m_logoBox->setIcon(logo.isNull() ? QIcon() : QIcon(QPixmap::fromImage(logo)));
}

void WatermarkPanel::refreshColors()
{
    const bool enabled = m_show->isChecked();
    for (QAbstractButton *cell : std::as_const(m_cells)) {
        const QString entry = cell->property("entry").toString();
        // While the watermark is off no cell is ringed, though the model keeps its colour. The
        // comparison is on the exact string, so an empty colorString rings the no-fill cell.
        const bool ringed = enabled && entry == m_model.colorString;
        cell->setProperty("ringed", ringed);
        cell->setIcon(cellIcon(entry, ringed));
    }
}

bool WatermarkPanel::addLogoFile(const QString &file)
{
    // The model copies the picture over the own logo and points at the copy.
    return m_model.replaceLogo(file);
}

void WatermarkPanel::chooseLogoFile()
{
    auto *dialog = new QFileDialog(this, tr("Choose Logo"), QString(),
                                   tr("Images (*.jpg *.jpeg *.png *.heic)"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    QuestionBox::open(dialog, this, [this, dialog](int result) {
        const QStringList files = dialog->selectedFiles();
        // A cancelled dialog or an empty selection leaves the logo as it was.
        if (result == QDialog::Accepted && !files.isEmpty() && !files.constFirst().isEmpty())
            addLogoFile(files.constFirst());
    });
}

void WatermarkPanel::removeLogo()
{
    // The own logo file stays; the next pick overwrites it.
    m_model.image.clear();
    m_model.notifyChanged();
}
