#pragma once

// Ready looks for CustomButton: primary blue, secondary white, link, folder picker, link title.

#include <QColor>

class CustomButton;
class QAbstractButton;

class CustomButtonStyleHelper
{
public:
    static const QColor &primaryBlue(); // 47, 118, 255
    static const QColor &primaryBluePressed(); // 19, 130, 215

    static void applyPrimaryBlueTo(CustomButton *button, bool bordered);
    static void applySecondaryWhiteTo(CustomButton *button);
    static void applyLinkTo(CustomButton *button);
    static void applyFolderPickerTo(CustomButton *button);
    // Any button: borderless, its title in `color` (primary blue unless told) and its own font.
    static void applyLinkTitleTo(QAbstractButton *button);
    static void applyLinkTitleTo(QAbstractButton *button, const QColor &color);
};
