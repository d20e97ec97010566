/*
 * Builds the banner's widgets once, in the constructor, and afterwards switches them between a
 * collapsed and an open state. setVersion is the switch: it compares the new version with the
 * stored one, rewrites the message, shows or hides the card and moves the height limits to match.
 * The buttons look up onWhatsNew and onRelaunch at the moment of the click, so the owner may set
 * or replace them at any time after construction.
 */
#include "library/window/updatereadybanner.h"

#include "ui/cursorbutton.h"
#include "ui/fancybutton.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// One colour for the card's tint, the "What's New" title and the main button's fills, so a change
// here recolours them together.
const QColor &bannerPrimaryColour()
{
    static const QColor colour = QColor::fromRgbF(47 / 255.0F, 118 / 255.0F, 1.0F, 1.0F);
    return colour;
}

// Starts from the application's font, so the family follows it. The size is in points and may be
// fractional, as 11.5 is below.
QFont bannerFont(double size, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPointSizeF(size);
    font.setWeight(weight);
    return font;
}

} // namespace

UpdateReadyBannerView::UpdateReadyBannerView(QWidget *parent)
    : BackgroundView(parent)
{
    setObjectName(QStringLiteral("qvUpdateReadyBanner"));
    setAccessibleName(QStringLiteral("Update ready"));
    setBackground(QApplication::palette().color(QPalette::Base));

    card = new BackgroundView(this);
    // A copy, so that lowering the alpha to a tenth leaves the shared colour opaque for the
    // buttons.
    QColor fill = bannerPrimaryColour();
    fill.setAlphaF(0.1F);
    card->setBackground(fill);
    card->setCornerRadius(10);

    iconView = new QLabel(card);
    iconView->setFixedSize(32, 32);
    iconView->setScaledContents(true);

    titleLabel = new QLabel(QStringLiteral("A new version is ready"), card);
    titleLabel->setFont(bannerFont(13, QFont::DemiBold));
    messageLabel = new QLabel(card);
    messageLabel->setFont(bannerFont(11.5, QFont::Normal));
    messageLabel->setWordWrap(true);
    QPalette secondary = messageLabel->palette();
    secondary.setColor(QPalette::WindowText,
                       QApplication::palette().color(QPalette::PlaceholderText));
    messageLabel->setPalette(secondary);

    whatsNewButton = new FlatButton(card);
    whatsNewButton->setTitle(QStringLiteral("What's New →"));
    whatsNewButton->setFont(bannerFont(11.5, QFont::Medium));
    whatsNewButton->setTitleColor(bannerPrimaryColour());
    whatsNewButton->setAccessibleName(QStringLiteral("What's New"));
    // An unset callback makes the click do nothing. Naming this as the context ends the connection
    // together with the banner.
    connect(whatsNewButton, &QAbstractButton::clicked, this, [this] {
        if (onWhatsNew)
            onWhatsNew();
    });

    primaryButton = new FancyButton(card);
    const QFont buttonFont = bannerFont(11.5, QFont::Medium);
    primaryButton->setFont(buttonFont);
    primaryButton->setTitle(QStringLiteral("Relaunch to Update"));
    primaryButton->setTitleBaselineOffset(-1);
    // Normal, pressed and hovered share one fill. The loop compiles only while the listed setters
    // have the same signature.
    for (auto setter : {&FancyButton::setBackgroundColor, &FancyButton::setActiveBackgroundColor,
                        &FancyButton::setHoverBackgroundColor})
        (primaryButton->*setter)(bannerPrimaryColour());
    for (auto setter : {&FancyButton::setTextColor, &FancyButton::setActiveTextColor,
                        &FancyButton::setHoverTextColor})
        (primaryButton->*setter)(Qt::white);
    primaryButton->setBorderWidth(0);
    primaryButton->setCornerRadius(6);
    primaryButton->setActiveShadowColor(QColor(Qt::transparent));
    primaryButton->setAccessibleName(QStringLiteral("Relaunch to Update"));
    // The width is measured with the font the button was given: a text 120 pixels wide makes a
    // button of 148 by 28. The text here must stay the same as the title set above.
    primaryButton->setFixedSize(
        QFontMetrics(buttonFont).horizontalAdvance(QStringLiteral("Relaunch to Update")) + 28, 28);
    connect(primaryButton, &QAbstractButton::clicked, this, [this] {
        if (onRelaunch)
            onRelaunch();
    });

    auto *cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(12, 11, 14, 12);
    cardLayout->setSpacing(10);
    cardLayout->addWidget(iconView, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(titleLabel);
    texts->addWidget(messageLabel);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 7, 0, 0);
    buttons->addWidget(whatsNewButton);
    buttons->addStretch();
    buttons->addWidget(primaryButton);
    texts->addLayout(buttons);
    cardLayout->addLayout(texts, 1);

    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(10, 8, 10, 2);
    m_outer->addWidget(card);
    // The collapsed state has to be set here: setVersion with no version on a new banner equals
    // the stored value and returns early.
    card->hide();
    setFixedHeight(0);
}

void UpdateReadyBannerView::setVersion(const std::optional<QString> &version)
{
    // Two empty optionals compare equal too, so clearing twice is not counted as a change.
    if (version == m_version)
        return;
    m_version = version;
    ++m_layoutChanges;
    if (version) {
        messageLabel->setText(QStringLiteral("Version ") + *version
                              + QStringLiteral(" has been downloaded and is ready to install."));
        // The style's icon is read from its picture files, which loads every picture format the
        // program could read: the hidden list of an idle program would keep them all loaded.
        if (iconView->pixmap().isNull())
            iconView->setPixmap(style()->standardIcon(QStyle::SP_ArrowDown).pixmap(32));
        card->show();
        // setFixedHeight(0) had set both the minimum and the maximum to zero. Both are lifted, or
        // the shown card would still have no height.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        card->hide();
        setFixedHeight(0);
    }
    updateGeometry();
}
