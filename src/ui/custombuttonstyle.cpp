/*
 * Gives buttons a ready look by calling their ordinary setters, so painting stays in CustomButton
 * and a caller can still change single values afterwards. A look writes just the properties it
 * mentions; whatever an earlier look or the caller set elsewhere stays in force. The link title
 * look works on other buttons too, through the palette. A null button is ignored.
 */
#include "ui/custombuttonstyle.h"

#include "ui/custombutton.h"

#include <QPalette>
#include <QPushButton>

// The colour is built on the first call and lives until the program ends, so callers may keep the
// reference.
const QColor &CustomButtonStyleHelper::primaryBlue()
{
    static const QColor c(47, 118, 255);
    return c;
}

const QColor &CustomButtonStyleHelper::primaryBluePressed()
{
    static const QColor c(19, 130, 215);
    return c;
}

void CustomButtonStyleHelper::applyPrimaryBlueTo(CustomButton *button, bool bordered)
{
    if (!button)
        return;
    button->setCornerRadius(4);
    button->setBackgroundColor(primaryBlue());
    button->setActiveBackgroundColor(primaryBluePressed());
    button->setTextColor(Qt::white);
    button->setActiveTextColor(QColor(Qt::white));
    button->setTitleBaselineOffset(1);
    button->setBorderWidth(bordered ? 1 : 0);
    // With bordered false the width of 0 already keeps the border from being stroked; the colour
    // is cleared to match.
    button->setBorderColor(bordered ? primaryBluePressed() : QColor(Qt::transparent));
    button->setCursorType(Qt::PointingHandCursor);
}

void CustomButtonStyleHelper::applySecondaryWhiteTo(CustomButton *button)
{
    if (!button)
        return;
    button->setCornerRadius(4);
    button->setBackgroundColor(Qt::white);
    button->setActiveBackgroundColor(primaryBluePressed());
    button->setTextColor(Qt::black);
    button->setActiveTextColor(QColor(Qt::white));
    button->setBorderWidth(1);
    button->setBorderColor(Qt::gray);
    button->setActiveBorderColor(primaryBluePressed());
    button->setTitleBaselineOffset(1);
    button->setCursorType(Qt::PointingHandCursor);
    // Makes updateColors() set new colours at once, so the step from white to blue has no fade.
    button->shouldAnimate = false;
}

void CustomButtonStyleHelper::applyLinkTo(CustomButton *button)
{
    if (!button)
        return;
    button->setBackgroundColor(Qt::transparent);
    button->setActiveBackgroundColor(Qt::transparent);
    // With a clear hover background, moving the pointer in or out does not start a colour update.
    button->setHoverBackgroundColor(Qt::transparent);
    button->setTextColor(primaryBlue());
    button->setActiveTextColor(primaryBluePressed());
    button->setBorderWidth(0);
    button->setBorderColor(Qt::transparent);
    button->setCursorType(Qt::PointingHandCursor);
}

void CustomButtonStyleHelper::applyFolderPickerTo(CustomButton *button)
{
    if (!button)
        return;
    // Comes first, since it sets the base look that the lines below add to.
    applySecondaryWhiteTo(button);
    // The image stands left of the title, which is cut at its end; images are never dimmed.
    button->setLayoutDirection(Qt::LeftToRight);
    button->setProperty("lineBreakMode", QStringLiteral("truncateTail"));
}

void CustomButtonStyleHelper::applyLinkTitleTo(QAbstractButton *button)
{
    applyLinkTitleTo(button, primaryBlue());
}

void CustomButtonStyleHelper::applyLinkTitleTo(QAbstractButton *button, const QColor &color)
{
    if (!button)
        return;
    if (auto *push = qobject_cast<QPushButton *>(button))
        push->setFlat(true);
    // Works on a copy of the button's palette, so the roles not named here keep their colours.
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::WindowText, color);
    button->setPalette(palette);
    // A CustomButton paints its title from its own colour and not from the palette, so it has to
    // be told separately. A later setTitle(), setTextColor() or updateColors() puts the configured
    // colour back.
    if (auto *custom = qobject_cast<CustomButton *>(button))
        custom->setDisplayedTitleColor(color);
}
