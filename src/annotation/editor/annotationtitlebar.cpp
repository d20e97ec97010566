/*
 * Builds the editor's tool bar and turns clicks, keys and menu choices into the callbacks the
 * editor installs. toolsHandler() is the centre: tool buttons, shortcuts, selectTool() and the
 * overflow menu all go through it, and it decides which option groups show. Stored settings choose
 * the first mark in each option menu. The zoom control exists twice, in the normal row and in the
 * crop row, and both are kept alike. When the bar or its controls change size, fitToWidth() shares
 * the width anew and moves what has no room into the "more" menu.
 */
#include "annotation/editor/annotationtitlebar.h"

#include "annotation/editor/annotatecoloroptview.h"
#include "annotation/shapes/shapeproperties.h"
#include "platform/foundation/userdefaults.h"
#include "ui/buttonstate.h"
#include "ui/colorbutton.h"
#include "ui/custombutton.h"
#include "ui/imagecatalogue.h"
#include "ui/menurowbutton.h"
#include "ui/popupbutton.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>

using namespace qv::shapes;

namespace {

const QColor kBorderGrey(0xD4, 0xD4, 0xD4);
const QColor kGreyText(0x66, 0x66, 0x66);
const QColor kActionBlue(0x2F, 0x76, 0xFF);
const QColor kPink(0xFD, 0x34, 0x6E);

qv::UserDefaults &defaults()
{
    return qv::UserDefaults::standard();
}

// Makes a menu title from a stored identifier: "outlined-inverse" becomes "Outlined Inverse". A
// doubled hyphen would give an empty word, and w[0] is out of range on an empty string, hence the
// test.
QString capitalisedWords(QString text)
{
    text.replace(QLatin1Char('-'), QLatin1Char(' '));
    QStringList words = text.split(QLatin1Char(' '));
    for (QString &w : words)
        if (!w.isEmpty())
            w[0] = w[0].toUpper();
    return words.join(QLatin1Char(' '));
}

QIcon tinted(const QString &name, const QColor &tint)
{
    return qv::images::icon(name, tint);
}

// Steps 0 to 5 stand for the odd thicknesses 1 to 11: step 3 gives "line-thick-7-toolbar".
QString lineThicknessToolbarImage(int step)
{
    return QStringLiteral("line-thick-%1-toolbar").arg(2 * step + 1);
}

// The stored annotation colour, pink when absent or unreadable.
QColor storedColor()
{
    const QVariant v = defaults().object(QStringLiteral("annotationcolor"));
    if (v.typeId() == QMetaType::QByteArray)
        if (auto c = unarchivedColor(v.toByteArray()))
            return *c;
    return kPink;
}

// The selector names this one widget, because a border without a selector would also apply to its
// children. The object name must not change afterwards, or the rule no longer matches.
void applyLayerBorder(QWidget *w)
{
    w->setObjectName(w->objectName().isEmpty() ? QStringLiteral("group") : w->objectName());
    w->setAttribute(Qt::WA_StyledBackground, true);
    w->setStyleSheet(QStringLiteral("#%1 { border: 1px solid #D4D4D4; border-radius: 6px; }")
                         .arg(w->objectName()));
}

// The tool buttons' images and tool tips, by tool.
struct ToolLook
{
    // Becomes the button's object name, by which toolsHandler() knows the tool. It also has to be
    // in toolIdentifiers(), or the choice is not reported.
    const char *id;
    const char *image;
    // fillMoreMenu() splits this text at its last " (", so a closing bracket may hold the shortcut
    // keys only.
    const char *tip;
};
// The order here is the order in the bar. Tools give up their room from the end of the table, so
// crop leaves first and arrow last. finishCrop() also relies on the arrow being the first entry.
const ToolLook kToolLooks[] = {
    {"arrow", "annotate-tool-arrow", "Arrow (A)"},
    {"line", "annotate-tool-line", "Line (L)"},
    {"square", "annotate-tool-square", "Rectangle (S)"},
    {"filledSquare", "annotate-tool-filledSquare", "Filled rectangle"},
    {"circle", "annotate-tool-circle", "Ellipse (E)"},
    {"pencil", "annotate-tool-pencil", "Pencil (P)"},
    {"highlighter", "annotate-tool-highlighter", "Highlighter (H)"},
    {"text", "annotate-tool-text", "Text (T)"},
    {"numbered", "annotate-tool-numbered", "Numbered marker (N)"},
    {"pixelate", "annotate-tool-pixelate", "Pixelate or blur (X, B)"},
    {"magnify", "annotate-tool-magnify", "Magnifier (M)"},
    {"focusRectangle", "annotate-tool-focusRectangle", "Focus rectangle (F)"},
    {"focusCircle", "annotate-tool-focusCircle", "Focus circle (O)"},
    {"emoji", "annotate-tool-emoji", "Emoji"},
    {"crop", "annotate-tool-crop", "Crop (C)"},
};

} // namespace

// These words are stored under "annotationblur", and they are what didSelectTool receives for the
// one pixelate button.
QString rawValue(BlurTypes type)
{
    return type == BlurTypes::blur ? QStringLiteral("blur") : QStringLiteral("pixelate");
}

// An unknown word gives none here, while buildOptions() takes anything but "blur" as pixelate.
// Case counts.
std::optional<BlurTypes> blurTypeFromRaw(const QString &raw)
{
    if (raw == QLatin1String("pixelate"))
        return BlurTypes::pixelate;
    if (raw == QLatin1String("blur"))
        return BlurTypes::blur;
    return std::nullopt;
}

// A wider list than the buttons: "none", "watermark", "blur" and "blurRecord" have no button.
// toolsHandler() uses it to tell known names from unknown ones.
QStringList AnnotationTitlebarAccesoryVC::toolIdentifiers()
{
    return {QStringLiteral("none"),
            QStringLiteral("pencil"),
            QStringLiteral("line"),
            QStringLiteral("arrow"),
            QStringLiteral("square"),
            QStringLiteral("watermark"),
            QStringLiteral("filledSquare"),
            QStringLiteral("circle"),
            QStringLiteral("text"),
            QStringLiteral("pixelate"),
            QStringLiteral("blur"),
            QStringLiteral("blurRecord"),
            QStringLiteral("emoji"),
            QStringLiteral("magnify"),
            QStringLiteral("highlighter"),
            QStringLiteral("focusCircle"),
            QStringLiteral("focusRectangle"),
            QStringLiteral("numbered"),
            QStringLiteral("crop")};
}

QStringList AnnotationTitlebarAccesoryVC::toolButtonIdentifiers()
{
    QStringList ids;
    for (const ToolLook &look : kToolLooks)
        ids.append(QString::fromLatin1(look.id));
    return ids;
}

// One title can stand for two kinds: "IP addresses" gives "IPv6 addresses" and "IP addresses", and
// "Credit Card numbers" brings the Amex kind along. The match is exact, so a title that is
// reworded or translated without changing this list gives nothing.
QStringList AnnotationTitlebarAccesoryVC::redactionTypesForTitle(const QString &title)
{
    static const QStringList known{
        QStringLiteral("Email addresses"),    QStringLiteral("Passwords"),
        QStringLiteral("API & License keys"), QStringLiteral("IP addresses"),
        QStringLiteral("IPv6 addresses"),     QStringLiteral("Credit Card numbers"),
        QStringLiteral("Amex Card numbers")};
    QStringList types;
    if (title == QLatin1String("IP addresses"))
        types.append(QStringLiteral("IPv6 addresses"));
    if (title == QLatin1String("Credit Card numbers"))
        types.append(QStringLiteral("Amex Card numbers"));
    if (known.contains(title))
        types.append(title);
    return types;
}

AnnotationTitlebarAccesoryVC::AnnotationTitlebarAccesoryVC(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(48);
    m_lineOptView = new AnnotateLineOptView(this);
    m_lineOptView->hide();
    m_textOptView = new AnnotateTextOptView(this);
    m_textOptView->hide();
    // This view, the redact button and the two sliders start without a parent and move into menu
    // rows later. They must exist before the build methods below run: buildOptions() places the
    // colour grid, and buildCropStack() hands over the crop slider.
    m_colorOptView = new AnnotateColorOptView;
    m_redactionMenu = new CustomMenu(QString(), this);
    m_redactButton = new CustomButton;
    m_statusSlider = new QSlider(Qt::Horizontal);
    m_statusCropSlider = new QSlider(Qt::Horizontal);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);

    // The tools, then the option groups of the current tool.
    m_toolStackView = new QWidget(this);
    auto *toolRow = new QHBoxLayout(m_toolStackView);
    toolRow->setContentsMargins(0, 0, 0, 0);
    toolRow->setSpacing(8);
    buildTools(toolRow);
    buildOptions(toolRow);
    row->addWidget(m_toolStackView);
    buildCropStack(row);
    row->addStretch(1);

    // Zoom, redaction, watermark and the background (styling sidebar) toggle.
    m_zoomPopdown = new QVPopupButton(this);
    m_zoomPopdown->setObjectName(QStringLiteral("zoomPopdown"));
    configureZoomMenu(m_zoomPopdown, m_statusSlider);
    row->addWidget(m_zoomPopdown);

    auto *redactionView = borderedGroup(row, QStringLiteral("redaction"));
    auto *redactionRow = new QHBoxLayout(redactionView);
    // The count stands clear of the group's edge, a round pill beside the title.
    redactionRow->setContentsMargins(4, 2, 8, 2);
    redactionRow->setSpacing(4);
    m_redactionPopdown = new QVPopupButton(redactionView);
    m_redactionPopdown->setText(tr("Redact"));
    m_redactionPopdown->titleTextColor = kGreyText;
    redactionRow->addWidget(m_redactionPopdown);
    m_badgeCounterContainer = new QWidget(redactionView);
    m_badgeCounterContainer->setStyleSheet(
        QStringLiteral("background: #DE4D71; border-radius: 8px;"));
    auto *badgeRow = new QHBoxLayout(m_badgeCounterContainer);
    badgeRow->setContentsMargins(5, 0, 5, 0);
    m_badgeCounterContainer->setFixedHeight(16);
    m_badgeCounterContainer->setMinimumWidth(16);
    m_badgeCounter = new QLabel(m_badgeCounterContainer);
    m_badgeCounter->setAlignment(Qt::AlignCenter);
    m_badgeCounter->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    QFont badgeFont = m_badgeCounter->font();
    badgeFont.setPointSizeF(8);
    m_badgeCounter->setFont(badgeFont);
    badgeRow->addWidget(m_badgeCounter);
    m_badgeCounterContainer->hide();
    redactionRow->addWidget(m_badgeCounterContainer, 0, Qt::AlignVCenter);
    // Loaded before the menu is built, because the rows take their marks from
    // savedRedactionOption.
    loadSavedRedactionOption();
    setupRedactionMenu();

    auto *watermarkView = borderedGroup(row, QStringLiteral("watermark"));
    auto *watermarkRow = new QHBoxLayout(watermarkView);
    watermarkRow->setContentsMargins(4, 2, 4, 2);
    m_watermarkBtn = new QVPopupButton(watermarkView);
    m_watermarkBtn->setText(tr("Watermark"));
    m_watermarkBtn->titleTextColor = kGreyText;
    m_watermarkBtn->cursor = QCursor(Qt::PointingHandCursor);
    // The pop-down shows the watermark panel once the styling side has given one.
    connect(m_watermarkBtn, &QAbstractButton::clicked, this,
            [this] { watermarkOptionOpen = !watermarkOptionOpen; });
    watermarkRow->addWidget(m_watermarkBtn);

    m_backgroundButton = new ColorButton(this);
    m_backgroundButton->setObjectName(QStringLiteral("background"));
    m_backgroundButton->setIcon(qv::images::icon(QStringLiteral("annotate_add_background")));
    m_backgroundButton->setToolTip(tr("Background"));
    m_backgroundButton->setFixedSize(32, 32);
    m_backgroundButton->setCursorType(QCursor(Qt::PointingHandCursor));
    connect(m_backgroundButton, &QAbstractButton::clicked, this, [this] {
        // The new state is set before the callback runs, so a listener that looks at the button
        // sees the same value it is told.
        const int next = ControlState::flipped(m_backgroundButton->state());
        m_backgroundButton->setState(next);
        if (didSelectBackground)
            didSelectBackground(next == ControlState::on);
    });
    row->addWidget(m_backgroundButton);
    updateBackgroundButton();

    // What the bar has no room for waits in a menu at its right end.
    m_moreButton = new QVPopupButton(this);
    m_moreButton->setObjectName(QStringLiteral("toolbarMore"));
    m_moreButton->setIcon(qv::images::icon(QStringLiteral("annotate-toolbar-more"), kGreyText));
    m_moreButton->setIconSize(QSize(18, 18));
    m_moreButton->setFixedSize(32, 32);
    m_moreButton->setToolTip(tr("More tools"));
    m_moreButton->setAccessibleName(tr("More tools"));
    m_moreButton->cursor = QCursor(Qt::PointingHandCursor);
    m_moreMenu = new QMenu(m_moreButton);
    m_moreMenu->setObjectName(QStringLiteral("toolbarMoreMenu"));
    // Filled again at each opening, because the chosen tool or the background state can change
    // without a pass of fitToWidth().
    connect(m_moreMenu, &QMenu::aboutToShow, this, &AnnotationTitlebarAccesoryVC::fillMoreMenu);
    m_moreButton->setMenu(m_moreMenu);
    m_moreButton->hide();
    row->addWidget(m_moreButton);
    // What leaves the bar first stands first: watermark, redaction, background, then the tools
    // from the right. neededWidth() counts everything in this list as shown unless told otherwise,
    // so a control added here must also enter its sum. The zoom control is not listed and
    // therefore never overflows.
    m_overflowOrder = {watermarkView, redactionView, m_backgroundButton};
    for (auto it = m_toolButtons.crbegin(); it != m_toolButtons.crend(); ++it)
        m_overflowOrder.append(*it);

    // The emoji picker: a small grid of emoji under the tool, one click places one.
    m_emojiPicker = new QMenu(this);
    m_emojiPicker->setObjectName(QStringLiteral("emojiPicker"));
    auto *grid = new QWidget(m_emojiPicker);
    auto *cells = new QGridLayout(grid);
    cells->setContentsMargins(6, 6, 6, 6);
    cells->setSpacing(2);
    const QStringList emoji = emojiChoices();
    constexpr int columns = 8;
    QFont emojiFont = font();
    emojiFont.setFamilies({QStringLiteral("Noto Color Emoji"), emojiFont.family()});
    emojiFont.setPointSizeF(emojiFont.pointSizeF() * 1.4);
    for (int i = 0; i < emoji.size(); ++i) {
        auto *cell = new QToolButton(grid);
        cell->setObjectName(QStringLiteral("emoji-") + QString::number(i));
        cell->setText(emoji.at(i));
        cell->setFont(emojiFont);
        cell->setAutoRaise(true);
        cell->setFixedSize(34, 34);
        cell->setFocusPolicy(Qt::TabFocus);
        // `chosen` is a copy, because the list it comes from is local to the constructor. The
        // picker closes before the editor is told.
        connect(cell, &QToolButton::clicked, this, [this, chosen = emoji.at(i)] {
            m_emojiPicker->hide();
            if (emojiSelected)
                emojiSelected(chosen);
        });
        cells->addWidget(cell, i / columns, i % columns);
    }
    auto *gridAction = new QWidgetAction(m_emojiPicker);
    gridAction->setDefaultWidget(grid);
    m_emojiPicker->addAction(gridAction);

    // The colour grid reports through the title bar.
    QPointer<AnnotationTitlebarAccesoryVC> self(this);
    // The guard turns a call after the bar's end into nothing. The menu closes and the swatch
    // changes before the editor hears of the colour.
    m_colorOptView->colorChanged = [self](const QColor &color) {
        if (!self)
            return;
        if (QMenu *menu = self->m_colorOptions->menu())
            menu->hide();
        self->applyColorSwatch(color);
        if (self->colorChanged)
            self->colorChanged(color);
    };
    m_lineOptView->thicknessChanged = [self](AnnotateLineOptView::Thickness thickness) {
        if (!self)
            return;
        if (QMenu *menu = self->m_optionPopups.value(int(OptionPopupKind::lineThickness))->menu())
            menu->hide();
        if (self->thicknessChanged)
            self->thicknessChanged(thickness);
    };
    // Comes last because it reaches into the option groups, the crop row, the swatch and the
    // overflow list, all made above. The callbacks are still empty, so the editor is not told of
    // this first choice.
    selectTool(QStringLiteral("arrow"));
}

QStringList AnnotationTitlebarAccesoryVC::emojiChoices()
{
    // The text is split at spaces, so a sign made of two code points, such as the warning sign
    // with its variation selector, must be written without a space inside. The 32 entries fill
    // four rows of eight.
    static const QStringList choices
        = QString::fromUtf8(
              "\U0001F600 \U0001F602 \U0001F60D \U0001F914 \U0001F62E \U0001F622 \U0001F621 "
              "\U0001F60E "
              "\U0001F44D \U0001F44E \U0001F44F \U0001F64F \U0001F449 \U0001F448 \U0001F446 "
              "\U0001F447 "
              "\u2705 \u274C \u2757 \u2753 \u26A0\uFE0F \U0001F6AB \U0001F4A1 \U0001F525 "
              "\u2B50 \u2764\uFE0F \U0001F389 \U0001F680 \U0001F41B \U0001F4CC \U0001F4AC "
              "\U0001F440")
              .split(QLatin1Char(' '));
    return choices;
}

AnnotationTitlebarAccesoryVC::~AnnotationTitlebarAccesoryVC()
{
    // This body runs before QWidget deletes its children. A deleted widget takes itself out of its
    // parent, so the menu rows that hold these four do not delete them a second time.
    delete m_colorOptView;
    delete m_redactButton;
    delete m_statusSlider;
    delete m_statusCropSlider;
}

QWidget *AnnotationTitlebarAccesoryVC::borderedGroup(QHBoxLayout *layout, const QString &name)
{
    // `name` is the key by which the class finds the group again. The object name has to be set
    // before applyLayerBorder(), which builds its selector from it.
    auto *group = new QWidget(this);
    group->setObjectName(name + QStringLiteral("View"));
    applyLayerBorder(group);
    m_groups.insert(name, group);
    // addWidget() moves the group to the widget that the layout belongs to. neededWidth()
    // recognises the option groups by that parent.
    layout->addWidget(group);
    return group;
}

QWidget *AnnotationTitlebarAccesoryVC::optionGroup(const QString &name) const
{
    // A name that was never registered gives null.
    return m_groups.value(name);
}

void AnnotationTitlebarAccesoryVC::buildTools(QHBoxLayout *layout)
{
    m_toolsContainer = new QWidget(m_toolStackView);
    auto *tools = new QHBoxLayout(m_toolsContainer);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(2);
    for (const ToolLook &look : kToolLooks) {
        auto *button = new ColorButton(m_toolsContainer);
        const QString id = QString::fromLatin1(look.id);
        button->setObjectName(id);
        button->setMomentary(false);
        button->setIcon(qv::images::icon(QString::fromLatin1(look.image), kGreyText));
        button->setIconSize(QSize(18, 18));
        button->setToolTip(tr(look.tip));
        button->setFixedSize(30, 30);
        button->setRoundedRadius(6);
        button->setBackground(Qt::transparent);
        button->setActive(QColor(0, 0, 0, 28));
        button->setCursorType(QCursor(Qt::PointingHandCursor));
        connect(button, &QAbstractButton::clicked, this, [this, button] { toolsHandler(button); });
        tools->addWidget(button);
        m_toolButtons.append(button);
        // Kept apart because toolsHandler() resets this button directly, so it must exist before
        // the first tool is chosen.
        if (id == QLatin1String("crop"))
            m_cropButton = button;
    }
    layout->addWidget(m_toolsContainer);
}

void AnnotationTitlebarAccesoryVC::buildOptions(QHBoxLayout *layout)
{
    // Puts a button and its arrow into one group and registers both under the kind, which is how
    // optionChosen() finds them. The arrow gets an empty menu here; without one,
    // configureOptionsPopup() returns at once, so this has to run before it.
    const auto addGroup = [&](const QString &name, OptionPopupKind kind, ColorButton *button,
                              QVPopupButton *popup) {
        QWidget *group = borderedGroup(layout, name);
        auto *groupRow = new QHBoxLayout(group);
        groupRow->setContentsMargins(4, 2, 4, 2);
        groupRow->setSpacing(0);
        button->setBackground(Qt::transparent);
        button->setTitleColor(kGreyText);
        button->setIconSize(QSize(18, 18));
        button->setMinimumSize(28, 28);
        // The button opens its pop-down, as the arrow beside it does.
        connect(button, &QAbstractButton::clicked, popup, [popup] { popup->showMenu(); });
        groupRow->addWidget(button);
        popup->setIcon(qv::images::icon(QStringLiteral("arrow-dropdown-spacey"), kGreyText));
        popup->setIconSize(QSize(12, 12));
        popup->setFixedWidth(18);
        popup->setMenu(new QMenu(popup));
        groupRow->addWidget(popup);
        m_optionButtons.insert(int(kind), button);
        m_optionPopups.insert(int(kind), popup);
    };

    // Line thickness.
    {
        auto *button = new ColorButton(this);
        auto *popup = new QVPopupButton(this);
        addGroup(QStringLiteral("line"), OptionPopupKind::lineThickness, button, popup);
        const auto stored = AnnotateLineOptView::thickness(
            int(defaults().integerForKey(QStringLiteral("annotationthickness"))));
        // A stored thickness of 5 gives (5 - 1) / 2 = step 2. Without a valid one, step 3 is
        // taken, which is thickness 7.
        const int selected = stored ? (int(*stored) - 1) / 2 : 3;
        QList<QIcon> images, active;
        for (int step = 0; step < 6; ++step) {
            images.append(qv::images::icon(lineThicknessToolbarImage(step)));
            active.append(tinted(lineThicknessToolbarImage(step), kActionBlue));
        }
        // One row is made for each title, so six empty titles are needed although these rows show
        // only a picture.
        configureOptionsPopup(popup, QStringList(6, QString()), images, active, selected, 50,
                              OptionPopupKind::lineThickness, 36);
        button->setIcon(tinted(lineThicknessToolbarImage(selected), kGreyText));
    }
    // Arrow shape.
    {
        auto *button = new ColorButton(this);
        auto *popup = new QVPopupButton(this);
        addGroup(QStringLiteral("arrow"), OptionPopupKind::arrowShape, button, popup);
        const QVariant stored = defaults().object(QStringLiteral("annotationArrowShape"));
        // The order must match the enumeration, because optionChosen() casts the row number to
        // ArrowShapes. A stored value that is not text or not in this list selects row 0,
        // "standard".
        const QStringList raws{QStringLiteral("standard"), QStringLiteral("fancy"),
                               QStringLiteral("curved"), QStringLiteral("double")};
        const int found
            = stored.typeId() == QMetaType::QString ? int(raws.indexOf(stored.toString())) : -1;
        const int selected = found < 0 ? 0 : found;
        QStringList titles;
        QList<QIcon> images, active;
        for (const QString &raw : raws) {
            titles.append(capitalisedWords(raw));
            images.append(tinted(QStringLiteral("arrow-shapes-") + raw, QColor(0x99, 0x99, 0x99)));
            active.append(tinted(QStringLiteral("arrow-shapes-") + raw, kActionBlue));
        }
        configureOptionsPopup(popup, titles, images, active, selected, 115,
                              OptionPopupKind::arrowShape, 30);
        button->setIcon(tinted(QStringLiteral("arrow-shapes-") + raws.at(selected), kGreyText));
    }
    // Text size.
    {
        auto *button = new ColorButton(this);
        auto *popup = new QVPopupButton(this);
        addGroup(QStringLiteral("textSize"), OptionPopupKind::textSize, button, popup);
        const QVariant stored = defaults().object(QStringLiteral("annotationtextsize"));
        const auto sizes = allTextSizes();
        // Stays 3 when the stored value is not an integer or matches no size. titles.at(selected)
        // below therefore relies on at least four sizes.
        int selected = 3;
        if (stored.typeId() == QMetaType::Int || stored.typeId() == QMetaType::LongLong)
            for (size_t i = 0; i < sizes.size(); ++i)
                if (int(sizes[i]) == stored.toInt())
                    selected = int(i);
        QStringList titles;
        QList<QIcon> images, active;
        for (TextSizeRange size : sizes) {
            titles.append(QStringLiteral("%1 pt").arg(int(size)));
            images.append(tinted(QStringLiteral("annotationtextsize"), QColor(0x99, 0x99, 0x99)));
            active.append(tinted(QStringLiteral("annotationtextsize"), kActionBlue));
        }
        configureOptionsPopup(popup, titles, images, active, selected, 110,
                              OptionPopupKind::textSize, 30);
        button->setTitle(titles.at(selected));
    }
    // Text style.
    {
        auto *button = new ColorButton(this);
        auto *popup = new QVPopupButton(this);
        addGroup(QStringLiteral("textStyle"), OptionPopupKind::textStyle, button, popup);
        const QVariant stored = defaults().object(QStringLiteral("annotationtextstyle"));
        const QStringList raws{QStringLiteral("standard"), QStringLiteral("rounded"),
                               QStringLiteral("outlined"), QStringLiteral("outlined-inverse"),
                               QStringLiteral("mono"),     QStringLiteral("box"),
                               QStringLiteral("mono-box"), QStringLiteral("rounded-box")};
        // With no text stored, row 2, "outlined", is marked and shown. A stored "mono" gives row 4
        // and its own picture.
        int selected = 2;
        QString shown = QStringLiteral("outlined");
        if (stored.typeId() == QMetaType::QString) {
            const int found = int(raws.indexOf(stored.toString()));
            selected = found < 0 ? 3 : found;
            if (found >= 0)
                shown = raws.at(found);
        }
        QStringList titles;
        QList<QIcon> images, active;
        for (const QString &raw : raws) {
            titles.append(capitalisedWords(raw));
            images.append(qv::images::icon(QStringLiteral("text-style-") + raw));
            active.append(
                qv::images::icon(QStringLiteral("text-style-") + raw + QStringLiteral("-active")));
        }
        configureOptionsPopup(popup, titles, images, active, selected, 197,
                              OptionPopupKind::textStyle, 36);
        button->setIcon(qv::images::icon(QStringLiteral("text-style-") + shown));
    }
    // Blur kind.
    {
        auto *button = new ColorButton(this);
        auto *popup = new QVPopupButton(this);
        addGroup(QStringLiteral("blur"), OptionPopupKind::blur, button, popup);
        // Anything but the exact word "blur", an absent setting included, means pixelate. Row 0 is
        // pixelate and row 1 is blur, as optionChosen() expects.
        blurType
            = defaults().stringForKey(QStringLiteral("annotationblur")) == QLatin1String("blur")
            ? BlurTypes::blur
            : BlurTypes::pixelate;
        configureOptionsPopup(popup, {QStringLiteral("Pixelate"), QStringLiteral("Blur")},
                              {qv::images::icon(QStringLiteral("annotate-box-blur")),
                               qv::images::icon(QStringLiteral("annotate-blur"))},
                              {tinted(QStringLiteral("annotate-box-blur"), kActionBlue),
                               tinted(QStringLiteral("annotate-blur"), kActionBlue)},
                              blurType == BlurTypes::blur ? 1 : 0, 110, OptionPopupKind::blur, 30);
        button->setIcon(qv::images::icon(blurType == BlurTypes::blur
                                             ? QStringLiteral("annotate-blur")
                                             : QStringLiteral("annotate-box-blur")));
    }
    // Colour: the swatch shows the colour, the pop-down holds the grid.
    {
        QWidget *group = borderedGroup(layout, QStringLiteral("color"));
        auto *groupRow = new QHBoxLayout(group);
        groupRow->setContentsMargins(6, 2, 4, 2);
        groupRow->setSpacing(2);
        m_colorOptionSelection = new QVPopupButton(group);
        m_colorOptionSelection->setObjectName(QStringLiteral("colorOptionSelection"));
        m_colorOptionSelection->setFixedSize(20, 20);
        m_colorOptionSelection->cursor = QCursor(Qt::PointingHandCursor);
        groupRow->addWidget(m_colorOptionSelection);
        m_colorOptions = new QVPopupButton(group);
        m_colorOptions->setIcon(
            qv::images::icon(QStringLiteral("arrow-dropdown-spacey"), kGreyText));
        m_colorOptions->setIconSize(QSize(12, 12));
        m_colorOptions->setFixedWidth(18);
        m_colorOptions->cursor = QCursor(Qt::PointingHandCursor);
        auto *menu = new QMenu(m_colorOptions);
        auto *grid = new QWidgetAction(menu);
        m_colorOptView->setFixedSize(150, 128);
        // The action takes ownership of the grid, and the menu owns the action. The member still
        // points to the grid for later use.
        grid->setDefaultWidget(m_colorOptView);
        m_colorOptView = static_cast<AnnotateColorOptView *>(grid->defaultWidget());
        menu->addAction(grid);
        m_colorOptions->setMenu(menu);
        connect(m_colorOptionSelection, &QAbstractButton::clicked, m_colorOptions,
                [this] { m_colorOptions->showMenu(); });
        groupRow->addWidget(m_colorOptions);
        applyColorSwatch(storedColor());
    }
}

void AnnotationTitlebarAccesoryVC::buildCropStack(QHBoxLayout *layout)
{
    m_cropStack = new QWidget(this);
    auto *crop = new QHBoxLayout(m_cropStack);
    crop->setContentsMargins(0, 0, 0, 0);
    crop->setSpacing(8);
    // Revert and Cancel keep this neutral look; Apply starts from it and gets its own colours
    // below.
    const auto plainButton = [this](const QString &title) {
        auto *b = new CustomButton(m_cropStack);
        b->setTitle(title);
        b->setBorderColor(kBorderGrey);
        b->setBorderWidth(1);
        b->setCornerRadius(6);
        b->setBackgroundColor(Qt::white);
        b->setTextColor(kGreyText);
        b->setCursorType(QCursor(Qt::PointingHandCursor));
        b->setMinimumSize(64, 28);
        return b;
    };
    const auto sizeLabel = [this] {
        auto *label = new QLabel(m_cropStack);
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumSize(70, 28);
        label->setStyleSheet(QStringLiteral("border: 1px solid #D4D4D4; border-radius: 6px; "
                                            "background: rgba(0,0,0,20); color: #666666;"));
        return label;
    };
    m_widthCropLabel = sizeLabel();
    m_heightCropLabel = sizeLabel();
    crop->addWidget(m_widthCropLabel);
    crop->addWidget(m_heightCropLabel);
    m_cropZoomPopup = new QVPopupButton(m_cropStack);
    m_cropZoomPopup->setObjectName(QStringLiteral("cropZoomPopup"));
    configureZoomMenu(m_cropZoomPopup, m_statusCropSlider);
    crop->addWidget(m_cropZoomPopup);
    m_cropRevert = plainButton(tr("Revert"));
    // updateCropSize() shows it when its caller asks for it, and leaving crop mode hides it again.
    m_cropRevert->hide();
    connect(m_cropRevert, &QAbstractButton::clicked, this, [this] {
        if (cropRevertChanged)
            cropRevertChanged(true);
    });
    crop->addWidget(m_cropRevert);
    m_cropCancel = plainButton(tr("Cancel"));
    connect(m_cropCancel, &QAbstractButton::clicked, this, [this] { cancelCropAction(); });
    crop->addWidget(m_cropCancel);
    m_cropActionButton = plainButton(tr("Apply"));
    m_cropActionButton->setBackgroundColor(kActionBlue);
    m_cropActionButton->setBorderColor(QColor(0x13, 0x7D, 0xCF));
    m_cropActionButton->setTextColor(Qt::white);
    connect(m_cropActionButton, &QAbstractButton::clicked, this, [this] { cropAction(); });
    crop->addWidget(m_cropActionButton);
    m_cropStack->hide();
    layout->addWidget(m_cropStack);
}

// Fills a pop-down with one row per title, each a button in a fixed-size widget inside a
// QWidgetAction. The choice is held twice, as the button's state for its look and as the action's
// check mark, and optionChosen() moves both. The icon lists may be shorter than the titles, since
// value() then gives an empty icon. Old rows are cleared first, so the same pop-down can be filled
// again.
void AnnotationTitlebarAccesoryVC::configureOptionsPopup(QVPopupButton *popup,
                                                         const QStringList &titles,
                                                         const QList<QIcon> &images,
                                                         const QList<QIcon> &activeImages,
                                                         int selectedIndex, int width,
                                                         OptionPopupKind kind, int height)
{
    popup->cursor = QCursor(Qt::PointingHandCursor);
    QMenu *menu = popup->menu();
    if (!menu)
        return;
    menu->clear();
    for (int i = 0; i < titles.size(); ++i) {
        auto *rowView = new QWidget;
        // The row is 10 wider than its button, which starts at x = 5. For a width of 50 the row is
        // 60 and 5 stay free at each side.
        rowView->setFixedSize(width + 10, height);
        auto *button = new CustomPopupMenuButton(rowView);
        button->titleString = titles.at(i);
        button->setText(titles.at(i));
        button->baselineOffset = -2;
        button->imagePaddingLeft = kind == OptionPopupKind::lineThickness ? 0 : 8;
        button->setIcon(images.value(i));
        button->setAlternateImage(activeImages.value(i));
        button->cursorType = QCursor(Qt::ArrowCursor);
        button->setProperty("tag", i);
        button->setBackground(Qt::transparent);
        button->setBorderColor(QColor(Qt::transparent));
        button->setBorderWidth(0);
        button->hoverBackgroundColor = QColor(0x34, 0x6F, 0xD3);
        button->setTitleColor(QColor(0x3B, 0x3B, 0x3B));
        button->setActiveTitleColor(kActionBlue);
        button->textPaddingLeft = kind == OptionPopupKind::lineThickness ? 0 : 10;
        button->updateTitle();
        button->setGeometry(5, 0, width, height);
        button->setState(i == selectedIndex ? ControlState::on : ControlState::off);
        connect(button, &QAbstractButton::clicked, this,
                [this, kind, i] { optionChosen(kind, i); });
        auto *item = new QWidgetAction(menu);
        item->setText(titles.at(i));
        item->setCheckable(true);
        item->setChecked(i == selectedIndex);
        // The row widget was made without a parent; from here the action owns it, and clearing the
        // menu deletes both.
        item->setDefaultWidget(rowView);
        menu->addAction(item);
    }
}

// Moves the marks to the clicked row, closes the menu, then updates the button and tells the
// editor through one callback. The row number is the value: it indexes lists that must keep the
// same order as those in buildOptions(). Only the blur kind is stored here.
void AnnotationTitlebarAccesoryVC::optionChosen(OptionPopupKind kind, int tag)
{
    QVPopupButton *popup = m_optionPopups.value(int(kind));
    if (!popup || !popup->menu())
        return;
    QMenu *menu = popup->menu();
    const auto actions = menu->actions();
    for (int i = 0; i < actions.size(); ++i) {
        auto *item = qobject_cast<QWidgetAction *>(actions.at(i));
        if (!item || !item->defaultWidget())
            continue;
        if (auto *row = item->defaultWidget()->findChild<CustomPopupMenuButton *>())
            row->setState(i == tag ? ControlState::on : ControlState::off);
        item->setChecked(i == tag);
    }
    menu->hide();
    ColorButton *button = m_optionButtons.value(int(kind));
    switch (kind) {
    case OptionPopupKind::textSize: {
        const auto sizes = allTextSizes();
        // A row number out of range stops here: the marks have moved, but neither the button nor
        // the editor changes.
        if (tag < 0 || tag >= int(sizes.size()))
            return;
        button->setTitle(QStringLiteral("%1 pt").arg(int(sizes[size_t(tag)])));
        if (textPropertyChanged)
            textPropertyChanged(QVariantMap{{QStringLiteral("size"), int(sizes[size_t(tag)])}});
        break;
    }
    case OptionPopupKind::textStyle: {
        static const QStringList raws{
            QStringLiteral("standard"), QStringLiteral("rounded"),
            QStringLiteral("outlined"), QStringLiteral("outlined-inverse"),
            QStringLiteral("mono"),     QStringLiteral("box"),
            QStringLiteral("mono-box"), QStringLiteral("rounded-box")};
        if (tag < 0 || tag >= raws.size())
            return;
        button->setIcon(qv::images::icon(QStringLiteral("text-style-") + raws.at(tag)
                                         + QStringLiteral("-toolbar")));
        if (textPropertyChanged)
            textPropertyChanged(QVariantMap{{QStringLiteral("style"), raws.at(tag)}});
        break;
    }
    case OptionPopupKind::lineThickness: {
        if (tag < 0 || tag > 5)
            return;
        button->setIcon(tinted(lineThicknessToolbarImage(tag), kGreyText));
        // The reverse of the step in buildOptions(): row 2 gives thickness 2 * 2 + 1 = 5.
        if (thicknessChanged)
            thicknessChanged(AnnotateLineOptView::Thickness(2 * tag + 1));
        break;
    }
    case OptionPopupKind::arrowShape: {
        if (tag < 0 || tag > 3)
            return;
        const auto shape = ArrowShapes(tag);
        button->setIcon(tinted(QStringLiteral("arrow-shapes-") + rawValue(shape), kGreyText));
        if (arrowShapeChanged)
            arrowShapeChanged(shape);
        break;
    }
    case OptionPopupKind::blur: {
        if (tag < 0 || tag > 1)
            return;
        blurType = tag == 1 ? BlurTypes::blur : BlurTypes::pixelate;
        button->setIcon(qv::images::icon(blurType == BlurTypes::blur
                                             ? QStringLiteral("annotate-blur")
                                             : QStringLiteral("annotate-box-blur")));
        // Choosing a blur kind also makes it the current tool, so the groups that belong to other
        // tools go, the kind is stored, and didSelectTool receives "blur" or "pixelate". blurType
        // has to be set before this, because the lines below read it.
        for (const char *name : {"line", "arrow", "textSize", "textStyle"})
            m_groups.value(QString::fromLatin1(name))->hide();
        m_groups.value(QStringLiteral("blur"))->show();
        defaults().setString(QStringLiteral("annotationblur"), rawValue(blurType));
        if (didSelectTool)
            didSelectTool(rawValue(blurType));
        break;
    }
    }
}

QVPopupButton *AnnotationTitlebarAccesoryVC::optionsPopup(OptionPopupKind kind) const
{
    return m_optionPopups.value(int(kind));
}

ColorButton *AnnotationTitlebarAccesoryVC::optionButton(OptionPopupKind kind) const
{
    return m_optionButtons.value(int(kind));
}

void AnnotationTitlebarAccesoryVC::applyColorSwatch(const QColor &color)
{
    // White and black get an opaque grey ring, other colours a faint one. The comparison includes
    // alpha, so half-transparent white counts as another colour.
    const bool plain = color == QColor(Qt::white) || color == QColor(Qt::black);
    m_colorOptionSelection->setBackground(color);
    m_colorOptionSelection->setStyleSheet(
        QStringLiteral("QAbstractButton { border: 2px solid %1; border-radius: 10px; }")
            .arg(plain ? QStringLiteral("rgb(102,102,102)") : QStringLiteral("rgba(0,0,0,26)")));
    m_colorOptionSelection->setProperty("swatchBorderSolid", plain);
}

// Names without a button, such as "none", give null, so callers have to test the result.
ColorButton *AnnotationTitlebarAccesoryVC::toolButton(const QString &identifier) const
{
    for (ColorButton *button : m_toolButtons)
        if (button->objectName() == identifier)
            return button;
    return nullptr;
}

// The one place where the tool changes. It settles the button states, swaps in the crop row if
// needed, shows the option groups that fit, shares the width anew and reports the tool last, so
// the editor meets a finished bar. The emoji tool returns early: it opens its picker and leaves
// the other tools' marks as they are.
void AnnotationTitlebarAccesoryVC::toolsHandler(ColorButton *sender)
{
    const QString id
        = sender->objectName().isEmpty() ? QStringLiteral("none") : sender->objectName();
    const bool known = toolIdentifiers().contains(id);
    if (id == QLatin1String("emoji")) {
        // Under the button, or under the "more" button when the tool waits in its menu.
        QWidget *anchor = sender->isVisible() ? static_cast<QWidget *>(sender) : m_moreButton;
        m_emojiPicker->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
        return;
    }
    // A button found off is switched on, so choosing the tool already in use leaves it marked.
    // Crop is left out because its own row replaces the tools.
    if (id != QLatin1String("crop") && sender->state() == ControlState::off)
        sender->setState(ControlState::on);
    // The buttons are in no button group; this loop is what makes the choice exclusive.
    for (ColorButton *button : m_toolButtons)
        if (button != sender)
            button->setState(ControlState::off);
    if (id == QLatin1String("crop")) {
        m_toolStackView->hide();
        m_cropStack->show();
    } else {
        m_cropButton->setState(ControlState::off);
        // An unknown name ends here: the option groups stay as they were and the editor is told
        // nothing.
        if (!known)
            return;
    }
    const bool text = id == QLatin1String("text");
    const bool pixelate = id == QLatin1String("pixelate");
    // Text shows its size, its style and the colour; pixelate shows the blur kind alone; arrow
    // shows thickness, shape and colour; the remaining tools show thickness and colour.
    m_groups.value(QStringLiteral("line"))->setVisible(!text && !pixelate);
    m_groups.value(QStringLiteral("arrow"))->setVisible(id == QLatin1String("arrow"));
    m_groups.value(QStringLiteral("textSize"))->setVisible(text);
    m_groups.value(QStringLiteral("textStyle"))->setVisible(text);
    m_groups.value(QStringLiteral("blur"))->setVisible(pixelate);
    m_groups.value(QStringLiteral("color"))->setVisible(!pixelate);
    // The pixelate button stands for both blur kinds, so the editor is given the kind now set, not
    // the button's name.
    const QString reported = pixelate ? rawValue(blurType) : id;
    // Follows the changes above, because neededWidth() leaves hidden groups out of its sum.
    fitToWidth();
    if (didSelectTool)
        didSelectTool(reported);
}

// The common end of Apply and Cancel, which differ only in the flag passed on. The normal row
// returns first, and the result of the crop is reported before the change of tool.
void AnnotationTitlebarAccesoryVC::finishCrop(bool apply)
{
    m_toolStackView->show();
    m_cropStack->hide();
    m_cropRevert->hide();
    fitToWidth();
    if (cropChanged)
        cropChanged(apply);
    if (didSelectTool)
        didSelectTool(QStringLiteral("arrow"));
    // The arrow was reported without going through toolsHandler(), so its mark is set here; it is
    // the first entry of kToolLooks.
    if (!m_toolButtons.isEmpty())
        m_toolButtons.first()->setState(ControlState::on);
}

void AnnotationTitlebarAccesoryVC::cropAction()
{
    finishCrop(true);
}

void AnnotationTitlebarAccesoryVC::cancelCropAction()
{
    finishCrop(false);
}

// Chooses a tool from code. The normal row is restored first; for "crop", toolsHandler() then
// swaps the crop row in again. A name without a button clears all marks and reports nothing.
void AnnotationTitlebarAccesoryVC::selectTool(const QString &tool)
{
    m_toolStackView->show();
    m_cropStack->hide();
    m_cropRevert->hide();
    for (ColorButton *button : m_toolButtons) {
        if (button->objectName() == tool) {
            button->setState(ControlState::on);
            toolsHandler(button);
        } else {
            button->setState(ControlState::off);
        }
    }
    // Colour, thickness and text size are read again, so the bar follows settings stored since the
    // last choice.
    applyColorSwatch(storedColor());
    m_lineOptView->loadSavedThickness();
    m_textOptView->loadSavedTextSize();
    fitToWidth();
}

// Called once for each zoom control, each with a menu and a slider of its own. The presets and
// "Fit to window" lead to zoomMenuChosen(), slider moves to zoomSliderMoved().
void AnnotationTitlebarAccesoryVC::configureZoomMenu(QVPopupButton *popdown, QSlider *slider)
{
    popdown->setStyleSheet(QStringLiteral("border: 1px solid #D4D4D4; border-radius: 6px;"));
    popdown->showPopup = true;
    popdown->alternateMenu = nullptr;
    auto *menu = new QMenu(popdown);
    menu->setTitle(QStringLiteral("Zoom Menu"));
    for (const char *title : {"25%", "50%", "75%", "100%"}) {
        QAction *item = menu->addAction(QString::fromLatin1(title));
        item->setCheckable(true);
        connect(item, &QAction::triggered, this,
                [this, popdown, item] { zoomMenuChosen(popdown, item->text()); });
    }
    menu->addSeparator();
    QAction *fit = menu->addAction(QStringLiteral("Fit to window"));
    connect(fit, &QAction::triggered, this,
            [this, popdown] { zoomMenuChosen(popdown, QStringLiteral("Fit to window")); });
    auto *sliderRow = new QWidget;
    sliderRow->setFixedSize(126, 32);
    slider->setParent(sliderRow);
    slider->setGeometry(18, 4, 90, 24);
    // Range and value are set before the signal is connected. zoomSliderMoved() walks both
    // pop-downs, and while the crop row's one is being built the other does not exist yet.
    slider->setRange(10, 100);
    slider->setValue(100);
    slider->setTracking(true);
    connect(slider, &QSlider::valueChanged, this, [this, slider] { zoomSliderMoved(slider); });
    auto *sliderItem = new QWidgetAction(menu);
    sliderItem->setDefaultWidget(sliderRow);
    menu->addAction(sliderItem);
    menu->setMinimumWidth(126);
    popdown->setMenu(menu);
    popdown->setText(QStringLiteral("100%"));
    popdown->titleTextColor = kGreyText;
    popdown->cursor = QCursor(Qt::PointingHandCursor);
    // 64 wide, or the widest level's ("100%") width where its font needs more: a minimum set
    // here stands in for the button's own, so it must hold the title.
    popdown->setMinimumWidth(std::max(64, popdown->sizeHint().width()));
    // Index 3 is "100%", in line with the title and the slider's first value. A preset added
    // before it would shift this number.
    menu->actions().at(3)->setChecked(true);
}

// Both menus lose their marks first, because they mirror each other. "Fit to window" is reported
// as -1 and leaves titles and sliders alone; "75%" is reported as 75 and becomes the title of both
// pop-downs.
void AnnotationTitlebarAccesoryVC::zoomMenuChosen(QVPopupButton *popdown, const QString &title)
{
    for (QVPopupButton *p : {m_zoomPopdown, m_cropZoomPopup})
        for (QAction *a : p->menu()->actions())
            a->setChecked(false);
    popdown->menu()->hide();
    if (title == QLatin1String("Fit to window")) {
        if (zoomChanged)
            zoomChanged(-1);
        return;
    }
    QString number = title;
    number.remove(QLatin1Char('%'));
    bool ok = false;
    const double value = number.toDouble(&ok);
    for (QVPopupButton *p : {m_zoomPopdown, m_cropZoomPopup}) {
        p->setText(title);
        for (QAction *a : p->menu()->actions())
            if (a->text() == title)
                a->setChecked(true);
    }
    if (ok) {
        // Without the block the slider's signal would run zoomSliderMoved(), which takes off the
        // mark just set and reports the level a second time.
        const QSignalBlocker block(m_statusSlider);
        m_statusSlider->setValue(int(value));
    }
    // A title that is not a whole number is reported as 100.
    bool intOk = false;
    const int level = number.toInt(&intOk);
    if (zoomChanged)
        zoomChanged(intOk ? level : 100);
}

// A slider gives any level from 10 to 100, so the preset marks are taken off both menus. Marking a
// preset that matches the level is left to updateZoomControls().
void AnnotationTitlebarAccesoryVC::zoomSliderMoved(QSlider *slider)
{
    for (QVPopupButton *p : {m_zoomPopdown, m_cropZoomPopup})
        for (QAction *a : p->menu()->actions())
            a->setChecked(false);
    const int level = slider->value();
    if (zoomChanged)
        zoomChanged(level);
    for (QVPopupButton *p : {m_zoomPopdown, m_cropZoomPopup})
        p->setText(QString::number(level) + QLatin1Char('%'));
}

// Starts from the title shown, not from scaleLevel, and only reports the new level without
// changing a control. A step of 10 from 95 is limited to 100; at 100 a further step up is not
// reported at all.
void AnnotationTitlebarAccesoryVC::stepZoom(int delta)
{
    QString title = m_zoomPopdown->text();
    title.remove(QLatin1Char('%'));
    bool ok = false;
    const int current = title.toInt(&ok);
    if (!ok)
        return;
    if ((current == 10 && delta < 0) || (current == 100 && delta > 0))
        return;
    if (zoomChanged)
        zoomChanged(std::clamp(current + delta, 10, 100));
}

// Tells whether the key was used, so that the caller can pass an unused one on. Only the key code
// is looked at, not the modifiers, so Ctrl+C selects crop just as C does if it is passed in.
bool AnnotationTitlebarAccesoryVC::handleToolShortcut(QKeyEvent *event)
{
    static const QMap<int, QString> keys{
        {Qt::Key_A, QStringLiteral("arrow")},          {Qt::Key_S, QStringLiteral("square")},
        {Qt::Key_F, QStringLiteral("focusRectangle")}, {Qt::Key_H, QStringLiteral("highlighter")},
        {Qt::Key_X, QStringLiteral("pixelate")},       {Qt::Key_C, QStringLiteral("crop")},
        {Qt::Key_B, QStringLiteral("blur")},           {Qt::Key_E, QStringLiteral("circle")},
        {Qt::Key_T, QStringLiteral("text")},           {Qt::Key_O, QStringLiteral("focusCircle")},
        {Qt::Key_P, QStringLiteral("pencil")},         {Qt::Key_L, QStringLiteral("line")},
        {Qt::Key_N, QStringLiteral("numbered")},       {Qt::Key_M, QStringLiteral("magnify")}};
    if (event->key() == Qt::Key_R) {
        // updateRedactionBadge() disables the button while nothing was found; the key then counts
        // as unused.
        if (m_redactButton->isDisabled())
            return false;
        // The key does what the Redact button does: cover the chosen kinds. (An empty list
        // would take every redaction box away instead.)
        if (redactButtonClicked)
            redactButtonClicked(chosenRedactionTypes());
        return true;
    }
    // A key outside the table gives "none", which has no button, so the result is null.
    ColorButton *button = toolButton(keys.value(event->key(), QStringLiteral("none")));
    if (!button)
        return false;
    toolsHandler(button);
    return true;
}

void AnnotationTitlebarAccesoryVC::updateCropSize(bool revertHidden, double width, double height)
{
    m_cropRevert->setVisible(!revertHidden);
    const auto text = [](const QString &letter, double value) {
        QString number = QString::number(qint64(std::floor(value)));
        if (number.size() >= 5)
            number = number.left(4);
        // The label shows rich text, where plain spaces would collapse, hence the hard ones. A
        // second one stands in for the missing digit below 1000, as in 640 beside 1920.
        const QString gap
            = value < 1000 ? QStringLiteral("&nbsp;&nbsp;") : QStringLiteral("&nbsp;");
        return QStringLiteral("<span style=\"font-weight:600\">%1</span>%2%3")
            .arg(letter, gap, number);
    };
    m_widthCropLabel->setText(text(QStringLiteral("W"), width));
    m_heightCropLabel->setText(text(QStringLiteral("H"), height));
}

// scaleLevel must hold the new level before the call. The sliders are blocked, or setting them
// would report the level back as a change by the user. In each menu at most one preset is marked:
// 50 marks "50%", 63 marks none. A level outside 10 to 100 appears in the title while the sliders
// stop at their end.
void AnnotationTitlebarAccesoryVC::updateZoomControls()
{
    const QString title = QString::number(scaleLevel) + QLatin1Char('%');
    for (QSlider *slider : {m_statusSlider, m_statusCropSlider}) {
        const QSignalBlocker block(slider);
        slider->setValue(scaleLevel);
    }
    for (QVPopupButton *p : {m_zoomPopdown, m_cropZoomPopup}) {
        p->setText(title);
        bool marked = false;
        for (QAction *a : p->menu()->actions()) {
            const bool on = !marked && a->isVisible() && a->text() == title;
            a->setChecked(on);
            marked = marked || on;
        }
    }
}

// Two counts with different jobs: redactionInfoCounter is the number in the pill, which hides at
// zero, while redactionInfoFoundCounter decides whether the redact button works.
// setupRedactionMenu() enables the button, so this has to run after a rebuild for the button to
// follow the count.
void AnnotationTitlebarAccesoryVC::updateRedactionBadge()
{
    m_badgeCounterContainer->setVisible(redactionInfoCounter != 0);
    m_badgeCounter->setText(QString::number(redactionInfoCounter));
    setRedactButtonEnabled(redactionInfoFoundCounter != 0);
    fitToWidth();
}

// The colours are set by hand together with the state, so changes should go through here:
// setDisabled() alone would leave the enabled colours. When disabled, the hover colour equals the
// background, so the button does not answer the pointer.
void AnnotationTitlebarAccesoryVC::setRedactButtonEnabled(bool enabled)
{
    m_redactButton->setBorderWidth(1);
    m_redactButton->setBorderColor(enabled ? QColor(0xDE, 0x4D, 0x71) : QColor(0xD8, 0x94, 0xA5));
    m_redactButton->setBackgroundColor(enabled ? QColor(0xDE, 0x4D, 0x71)
                                               : QColor(0xE1, 0xA1, 0xAE));
    m_redactButton->setHoverBackgroundColor(enabled ? QColor(0xC9, 0x3F, 0x62)
                                                    : QColor(0xE1, 0xA1, 0xAE));
    m_redactButton->setActiveBackgroundColor(enabled ? QColor(0xDE, 0x4D, 0x71)
                                                     : QColor(0xE1, 0xA1, 0xAE));
    m_redactButton->setTextColor(enabled ? QColor(Qt::white) : QColor(0xEC, 0xDA, 0xDF));
    m_redactButton->setActiveTextColor(enabled ? QColor(Qt::white) : QColor(0xEC, 0xDA, 0xDF));
    m_redactButton->setDisabled(!enabled);
}

void AnnotationTitlebarAccesoryVC::loadSavedRedactionOption()
{
    const QVariant stored = defaults().object(QStringLiteral("redactionTypes"));
    if (stored.typeId() != QMetaType::QVariantList)
        return;
    const QVariantList list = stored.toList();
    // One Boolean per title, or the stored list is not used at all.
    if (list.size() != redactionTitles.size())
        return;
    // Collected aside and assigned at the end, so a bad entry halfway leaves savedRedactionOption
    // as it was.
    QList<bool> flags;
    for (const QVariant &v : list) {
        if (v.typeId() != QMetaType::Bool)
            return;
        flags.append(v.toBool());
    }
    savedRedactionOption = flags;
}

int AnnotationTitlebarAccesoryVC::redactionMenuWidth() const
{
    // 204 points, or wider where the row font needs it for a title and a two-digit count.
    int width = 204;
    for (const QString &title : redactionTitles) {
        // A throw-away button measures the title with room for " (99)". The 10 added are the 5
        // left free at each side of a row, so a title that needs 210 makes the menu 220 wide.
        CustomMenuButton probe;
        probe.titleString = title;
        probe.countString = QStringLiteral(" (99)");
        probe.textPaddingLeft = 8;
        width = std::max(width, probe.sizeHint().width() + 10);
    }
    return width;
}

// Rebuilds the whole menu and can be called again, for instance after the counts have changed.
// Other methods rely on the positions: item 0 is the header, the rows start at 1, and the last two
// items are the separator and the footer. An entry added elsewhere would shift what
// selectedRedactionTypes() and redactionRowToggled() read.
void AnnotationTitlebarAccesoryVC::setupRedactionMenu()
{
    const int width = redactionMenuWidth();
    m_redactionPopdown->showPopup = false;
    m_redactionPopdown->alternateMenu = m_redactionMenu;
    // The footer of an earlier build holds the button; it outlives the rows.
    m_redactButton->setParent(nullptr);
    m_redactionMenu->clear();
    auto *header = new QWidgetAction(m_redactionMenu);
    auto *headerLabel = new QLabel;
    if (redactionReadFailure.isEmpty()) {
        headerLabel->setText(QStringLiteral("Select Info to Redact:"));
        // Clear of the menu's top edge, as a menu's first row is.
        headerLabel->setContentsMargins(13, 6, 0, 2);
        headerLabel->setFixedSize(width, headerLabel->sizeHint().height());
        headerLabel->setStyleSheet(QStringLiteral("color: #797979;"));
    } else {
        // Counts of nothing would read as a picture without sensitive text: say that the text
        // was not read, and why.
        headerLabel->setText(
            QStringLiteral("This picture's text could not be read: %1.").arg(redactionReadFailure));
        headerLabel->setWordWrap(true);
        headerLabel->setContentsMargins(7, 2, 7, 2);
        headerLabel->setStyleSheet(QStringLiteral("color: #B4232C;"));
        // Wrapped text has a height that depends on its width, so the height is asked for at the
        // width the menu will have.
        headerLabel->setFixedSize(width, headerLabel->heightForWidth(width));
    }
    header->setDefaultWidget(headerLabel);
    header->setEnabled(false);
    m_redactionMenu->addAction(header);
    addRedactionRows(m_redactionMenu);
    m_redactionMenu->addSeparator();
    m_redactionPopdown->cursor = QCursor(Qt::PointingHandCursor);
    m_redactionPopdown->titleTextColor = kGreyText;
    m_redactionMenu->setMinimumWidth(width);
    auto *footer = new QWidget;
    footer->setFixedSize(width, 44);
    m_redactButton->setTitle(QStringLiteral("Redact Sensitive Info"));
    m_redactButton->setTitleBaselineOffset(3);
    m_redactButton->setCornerRadius(4);
    setRedactButtonEnabled(true);
    m_redactButton->setToolTip(QStringLiteral("Redact Sensitive Info"));
    // Without this, each rebuild would add one more connection, and a single click would call
    // redactPressed() several times.
    m_redactButton->disconnect(this);
    connect(m_redactButton, &QAbstractButton::clicked, this, [this] { redactPressed(); });
    auto *footerItem = new QWidgetAction(m_redactionMenu);
    // Giving a widget a new parent hides it, hence the show() at the end.
    m_redactButton->setParent(footer);
    m_redactButton->setGeometry(10, 7, width - 20, 30);
    footerItem->setDefaultWidget(footer);
    m_redactionMenu->addAction(footerItem);
    // The footer now owns the button; the menu owns the footer.
    m_redactButton->show();
}

// Row p belongs to redactionTitles[p] and savedRedactionOption[p]; a row without a saved flag
// starts chosen. A count is shown only when it is not zero, as in " (3)".
void AnnotationTitlebarAccesoryVC::addRedactionRows(CustomMenu *menu)
{
    const int width = redactionMenuWidth();
    for (int p = 0; p < redactionTitles.size(); ++p) {
        const QString &title = redactionTitles.at(p);
        auto *rowView = new QWidget;
        rowView->setFixedSize(width, 26);
        auto *button = new CustomMenuButton(rowView);
        const int count = redactionDisplayResults.value(title, 0);
        button->countString = count != 0 ? QStringLiteral(" (%1)").arg(count) : QString();
        button->titleString = title;
        button->cursorType = QCursor(Qt::ArrowCursor);
        button->setProperty("tag", p);
        button->setBackground(Qt::transparent);
        button->setBorderColor(QColor(Qt::transparent));
        button->hoverBackgroundColor = QColor(52, 111, 211);
        button->setTitleColor(QColor(28, 28, 28));
        button->textPaddingLeft = 8;
        button->setGeometry(5, 0, width - 10, 26);
        button->setState(savedRedactionOption.value(p, true) ? ControlState::on
                                                             : ControlState::off);
        button->momentary = false;
        button->updateTitle();
        // The click goes to the button and not to the menu's action, so the state is flipped here
        // and redactionRowToggled() brings the action's check mark into line.
        connect(button, &QAbstractButton::clicked, this, [this, button, p] {
            const int next = ControlState::flipped(button->state());
            button->setState(next);
            button->updateTitle();
            redactionRowToggled(p, next == ControlState::on);
        });
        auto *item = new QWidgetAction(menu);
        item->setText(title);
        item->setCheckable(true);
        item->setChecked(savedRedactionOption.value(p, true));
        item->setDefaultWidget(rowView);
        menu->addAction(item);
    }
}

// Reads the rows between the header and the last two items: with five rows there are eight items,
// and k runs from 0 to 4 over items 1 to 5. It also writes each mark back to savedRedactionOption,
// which redactionRowToggled() relies on before saving.
QStringList AnnotationTitlebarAccesoryVC::selectedRedactionTypes(QMenu *menu)
{
    QStringList types;
    const auto items = menu->actions();
    if (items.size() < 3)
        return types;
    for (int k = 0; k + 1 <= items.size() - 3; ++k) {
        QAction *item = items.at(k + 1);
        if (k < savedRedactionOption.size())
            savedRedactionOption[k] = item->isChecked();
        if (item->isChecked())
            types += redactionTypesForTitle(item->text());
    }
    return types;
}

// Writes the form that loadSavedRedactionOption() accepts, one Boolean per title in the order of
// the titles. A list of another length is ignored at the next load.
void AnnotationTitlebarAccesoryVC::saveRedactionOption()
{
    QVariantList list;
    for (bool on : std::as_const(savedRedactionOption))
        list.append(on);
    defaults().setObject(QStringLiteral("redactionTypes"), list);
}

// The action must be marked before the menu is read; `row + 1` skips the header. With a listener,
// selectedRedactionTypes() brings the saved flags up to date; without one, the flag is set
// directly, so the save at the end has the new choice in both cases.
void AnnotationTitlebarAccesoryVC::redactionRowToggled(int row, bool on)
{
    const auto items = m_redactionMenu->actions();
    if (row + 1 < items.size())
        items.at(row + 1)->setChecked(on);
    if (redactInfoChanged)
        redactInfoChanged(selectedRedactionTypes(m_redactionMenu));
    else if (row < savedRedactionOption.size())
        savedRedactionOption[row] = on;
    saveRedactionOption();
}

void AnnotationTitlebarAccesoryVC::redactPressed()
{
    // The menu closes before the editor starts to redact.
    m_redactionMenu->hide();
    if (redactButtonClicked)
        redactButtonClicked(chosenRedactionTypes());
}

// Built from the saved flags and not from the menu, so the R key and the button give the same
// list. Titles without a flag are left out. "IP addresses" alone gives two kinds.
QStringList AnnotationTitlebarAccesoryVC::chosenRedactionTypes() const
{
    QStringList types;
    for (int p = 0; p < redactionTitles.size() && p < savedRedactionOption.size(); ++p)
        if (savedRedactionOption.at(p))
            types += redactionTypesForTitle(redactionTitles.at(p));
    return types;
}

void AnnotationTitlebarAccesoryVC::updateBackgroundButton()
{
    if (!m_backgroundButton)
        return;
    // A missing or non-Boolean setting counts as on. This sets the look only and does not call
    // didSelectBackground.
    const QVariant stored = defaults().object(QStringLiteral("isBackgroundChecked"));
    const bool on = stored.typeId() == QMetaType::Bool ? stored.toBool() : true;
    m_backgroundButton->setState(on ? ControlState::on : ControlState::off);
}

void AnnotationTitlebarAccesoryVC::watermarkModelWillChange()
{
    // Typing the watermark's words changes the settings at every key: the editor follows once
    // the changes pause.
    if (!m_watermarkDebounce) {
        m_watermarkDebounce = new QTimer(this);
        m_watermarkDebounce->setSingleShot(true);
        m_watermarkDebounce->setInterval(20);
        connect(m_watermarkDebounce, &QTimer::timeout, this,
                &AnnotationTitlebarAccesoryVC::watermarkModelChanged);
    }
    // Starting a running timer begins its 20 ms anew: changes at 0, 10 and 25 ms lead to a single
    // call at 45 ms.
    m_watermarkDebounce->start();
}

void AnnotationTitlebarAccesoryVC::watermarkModelChanged()
{
    // keyMonitor receives the opposite of watermarkEditing(), so false while the watermark is
    // being edited. Both callbacks have to be set, and this comes before the editor is told of the
    // change.
    if (keyMonitor && watermarkEditing)
        keyMonitor(!watermarkEditing());
    if (didWatermarkChange)
        didWatermarkChange();
}

// The action takes ownership of the panel, and the menu belongs to the button. Until this has been
// called the button has no menu, and the entry in the "more" menu stays disabled.
void AnnotationTitlebarAccesoryVC::setWatermarkPanel(QWidget *panel)
{
    m_watermarkPanel = panel;
    auto *menu = new QMenu(m_watermarkBtn);
    auto *item = new QWidgetAction(menu);
    item->setDefaultWidget(panel);
    menu->addAction(item);
    // A menu also closes by a click elsewhere or by a key, so the menu itself resets the flag that
    // the button's click toggles.
    connect(menu, &QMenu::aboutToHide, this, [this] { watermarkOptionOpen = false; });
    m_watermarkBtn->setMenu(menu);
}

// ---- Room ---------------------------------------------------------------------------------

namespace {

// The width a control takes in a row: its wish within its own limits.
int widthIn(const QWidget *w)
{
    // Later steps win: a hint of 20 with a minimum of 30 gives 30, and a maximum of 28 then cuts
    // that to 28. A control of fixed size gives that size whatever its hint says.
    return w->sizeHint()
        .expandedTo(w->minimumSizeHint())
        .expandedTo(w->minimumSize())
        .boundedTo(w->maximumSize())
        .width();
}

} // namespace

// Compares addresses with the list of tool buttons. fillMoreMenu() relies on this before it casts
// a widget to ColorButton.
bool AnnotationTitlebarAccesoryVC::isTool(const QWidget *w) const
{
    return std::any_of(m_toolButtons.cbegin(), m_toolButtons.cend(),
                       [w](const ColorButton *tool) { return tool == w; });
}

// Works out the width the bar would need with `hidden` gone, without touching a widget, so
// fitToWidth() can try one control more at a time. The margins and gaps repeat those set in the
// constructor and in the build methods, and must change together with them.
int AnnotationTitlebarAccesoryVC::neededWidth(const QList<QWidget *> &hidden) const
{
    // The row: 10 at each end, 8 between controls (the stretch takes none); the tools 2 apart.
    // What may overflow counts as shown unless it is in `hidden`, whatever it shows now.
    const auto shown = [&](const QWidget *w) {
        return (m_overflowOrder.contains(w) || !w->isHidden()) && !hidden.contains(w);
    };
    QList<int> widths;
    if (!m_toolStackView->isHidden()) {
        int stack = 0;
        int parts = 0;
        int tools = 0;
        // The gap comes before each tool but the first: three tools of 30 take 30 + 32 + 32 = 94.
        for (ColorButton *tool : m_toolButtons) {
            if (!hidden.contains(tool)) {
                stack += widthIn(tool) + (tools > 0 ? 2 : 0);
                ++tools;
            }
        }
        // All remaining tools count as one part, so the first option group gets its gap of 8 only
        // when something stands before it.
        parts = tools > 0 ? 1 : 0;
        for (QWidget *group : m_groups) {
            // m_groups also holds the redaction and watermark groups. They stand in the bar
            // itself, so the parent test skips them here and they are counted below.
            if (group->parentWidget() == m_toolStackView && !group->isHidden()) {
                stack += widthIn(group) + (parts > 0 ? 8 : 0);
                ++parts;
            }
        }
        widths << stack;
    }
    if (!m_cropStack->isHidden())
        widths << widthIn(m_cropStack);
    const std::initializer_list<const QWidget *> rightEnd{
        m_zoomPopdown, m_groups.value(QStringLiteral("redaction")),
        m_groups.value(QStringLiteral("watermark")), m_backgroundButton};
    for (const QWidget *w : rightEnd) {
        if (shown(w))
            widths << widthIn(w);
    }
    // The "more" button needs room as soon as one control is hidden. Hiding just the 32 wide
    // background button would gain nothing, as this one is 32 wide too.
    if (!hidden.isEmpty())
        widths << widthIn(m_moreButton);
    // Starts with the two margins of 10. Parts of 400, 64 and 90 give 20 + 554 + 2 * 8 = 590.
    int total = 20;
    for (int w : widths)
        total += w;
    return total + 8 * std::max(0, int(widths.size()) - 1);
}

// Takes controls out in the order of m_overflowOrder until the rest fits, then shows, hides and
// lists them accordingly. Each pass starts with nothing hidden, so controls come back as soon as
// there is room again.
void AnnotationTitlebarAccesoryVC::fitToWidth()
{
    // Showing or hiding a control can lead back here through event(), and the flag stops that
    // nesting. The second test covers calls made before the constructor has created the "more"
    // button.
    if (m_fitting || !m_moreButton)
        return;
    m_fitting = true;
    const int room = width();
    QList<QWidget *> hidden;
    for (QWidget *candidate : std::as_const(m_overflowOrder)) {
        // Say 980 are needed and 900 are there. Hiding a 100 wide group also brings in the 32 wide
        // "more" button, which gives 980 - 108 + 40 = 912, so a second control goes too.
        if (neededWidth(hidden) <= room)
            break;
        // The tools give room only while they show (not in crop mode).
        if (isTool(candidate) && m_toolStackView->isHidden())
            break;
        hidden.append(candidate);
    }
    bool anyTool = false;
    for (QWidget *candidate : std::as_const(m_overflowOrder)) {
        const bool hide = hidden.contains(candidate);
        // isHidden() tells whether the control itself was hidden. isVisible() would be false for
        // each child while the bar is not on screen yet, and would give the wrong answer here.
        if (candidate->isHidden() != hide)
            candidate->setVisible(!hide);
        if (!hide && isTool(candidate))
            anyTool = true;
    }
    // True when the container's state is the opposite of what is wanted. Left visible without any
    // tool, it would still take a gap in the row.
    if (m_toolsContainer->isHidden() == anyTool)
        m_toolsContainer->setVisible(anyTool);
    if (m_moreButton->isHidden() != hidden.isEmpty())
        m_moreButton->setVisible(!hidden.isEmpty());
    // In the bar's order: the tools from the left, then the buttons at the right end.
    m_overflowed.clear();
    for (ColorButton *tool : std::as_const(m_toolButtons))
        if (hidden.contains(tool))
            m_overflowed.append(tool);
    // The tools were added by the loop above, so the second test leaves only the other controls
    // for this one.
    for (auto it = m_overflowOrder.crbegin(); it != m_overflowOrder.crend(); ++it)
        if (hidden.contains(*it) && !m_overflowed.contains(*it))
            m_overflowed.append(*it);
    fillMoreMenu();
    m_fitting = false;
}

QList<QWidget *> AnnotationTitlebarAccesoryVC::overflowed() const
{
    return m_overflowed;
}

// Rebuilds the menu from m_overflowed: the tools, a separator if other controls follow, then
// redaction, watermark and background. The entries act through the hidden controls or their menus,
// so a choice here has the same effect as one in the bar.
void AnnotationTitlebarAccesoryVC::fillMoreMenu()
{
    m_moreMenu->clear();
    // Another menu opens once this one has closed.
    const auto openLater = [this](QMenu *menu) {
        // Either object may be deleted before the timer fires, so both are watched.
        QPointer<QMenu> guard(menu);
        QPointer<QVPopupButton> more(m_moreButton);
        QTimer::singleShot(0, this, [guard, more] {
            if (guard && more)
                guard->popup(more->menuPosition());
        });
    };
    bool tools = false;
    for (QWidget *w : std::as_const(m_overflowed)) {
        if (!isTool(w))
            continue;
        auto *tool = static_cast<ColorButton *>(w);
        // "Rectangle (S)": the name, and its key where menus show keys.
        const QString tip = tool->toolTip();
        // "Pencil (P)" gives the name "Pencil" and the key "P": mid() drops the space and the
        // opening bracket, chopped() the closing one. "Filled rectangle" has no bracket and stays
        // whole, with an empty key.
        const int open = int(tip.lastIndexOf(QLatin1String(" (")));
        const QString name = open > 0 ? tip.left(open) : tip;
        const QString key = open > 0 ? tip.mid(open + 2).chopped(1) : QString();
        // A menu draws the text after a tab in its shortcut column without registering a shortcut;
        // handleToolShortcut() acts on the key.
        QAction *item = m_moreMenu->addAction(
            tool->icon(), key.isEmpty() ? name : name + QLatin1Char('\t') + key);
        item->setObjectName(tool->objectName());
        // Emoji opens a picker and does not become the current tool, so its entry has no check
        // mark.
        if (tool->objectName() != QLatin1String("emoji")) {
            item->setCheckable(true);
            item->setChecked(tool->state() == ControlState::on);
        }
        QPointer<ColorButton> guard(tool);
        connect(item, &QAction::triggered, this, [this, guard] {
            if (!guard)
                return;
            if (guard->objectName() != QLatin1String("crop") && guard->state() == ControlState::off)
                guard->setState(ControlState::on);
            // The hidden button serves as the sender. It is not visible, so for emoji the picker
            // opens under the "more" button.
            toolsHandler(guard);
        });
        tools = true;
    }
    // Tools come first in the list, so its last entry tells whether anything else follows them.
    if (tools && m_overflowed.size() > 0 && !isTool(m_overflowed.constLast()))
        m_moreMenu->addSeparator();
    if (m_overflowed.contains(m_groups.value(QStringLiteral("redaction")))) {
        QAction *item = m_moreMenu->addAction(tr("Redact Sensitive Info\u2026"));
        item->setObjectName(QStringLiteral("redaction"));
        connect(item, &QAction::triggered, this, [this, openLater] { openLater(m_redactionMenu); });
    }
    if (m_overflowed.contains(m_groups.value(QStringLiteral("watermark")))) {
        QAction *item = m_moreMenu->addAction(tr("Watermark\u2026"));
        item->setObjectName(QStringLiteral("watermark"));
        item->setEnabled(m_watermarkBtn->menu() != nullptr);
        connect(item, &QAction::triggered, this, [this, openLater] {
            if (QMenu *menu = m_watermarkBtn->menu()) {
                // Set here because the watermark button's click, which toggles the flag, is
                // bypassed.
                watermarkOptionOpen = true;
                openLater(menu);
            }
        });
    }
    if (m_overflowed.contains(m_backgroundButton)) {
        QAction *item = m_moreMenu->addAction(m_backgroundButton->icon(), tr("Background"));
        item->setObjectName(QStringLiteral("background"));
        item->setCheckable(true);
        item->setChecked(m_backgroundButton->state() == ControlState::on);
        // Runs the button's own handler, which flips the state and reports it; click() works on a
        // hidden button too.
        connect(item, &QAction::triggered, this, [this] { m_backgroundButton->click(); });
    }
}

QSize AnnotationTitlebarAccesoryVC::sizeHint() const
{
    // The width at which nothing has to overflow, so the "more" button is not counted.
    return {neededWidth({}), 48};
}

QSize AnnotationTitlebarAccesoryVC::minimumSizeHint() const
{
    // The tools count only while they show.
    QList<QWidget *> all;
    for (QWidget *w : m_overflowOrder)
        if (!m_toolStackView->isHidden() || !isTool(w))
            all.append(w);
    // With all that may overflow gone, the zoom control, the visible option groups and the "more"
    // button remain. If the full width were the minimum, the bar could not become narrow enough
    // for fitToWidth() to have an effect.
    return {neededWidth(all), 48};
}

bool AnnotationTitlebarAccesoryVC::event(QEvent *event)
{
    // The base class handles the event first. fitToWidth() changes visibility only where it
    // differs, so a request caused by its own changes finds nothing more to move.
    const bool handled = QWidget::event(event);
    // A control grew or shrank (a longer title, the redaction count): the room is shared anew.
    if (event->type() == QEvent::LayoutRequest)
        fitToWidth();
    return handled;
}

void AnnotationTitlebarAccesoryVC::resizeEvent(QResizeEvent *event)
{
    // width() already gives the new size when this event arrives, and fitToWidth() takes it as its
    // room.
    QWidget::resizeEvent(event);
    fitToWidth();
}
