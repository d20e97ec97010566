#pragma once

// Checks a window the way a user sees it: renders it (children included) through a recording
// paint device and collects every text it draws together with its font, so a test can fail on a
// character no installed font can show (it would appear as an empty box), on a text cut off by
// the edge of the widget that draws it, or on a child that lies outside its window.

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

class QWidget;

namespace qvtest {

struct DrawnText
{
    QString text;
    QFont font;
    QRectF bounds; // where the run lies, in the rendered widget's coordinates
};

// Every text run the widget draws when rendered at its current size.
QList<DrawnText> drawnTexts(QWidget *widget);
// The drawn texts holding a character their font (with its fallbacks) cannot show, each as
// "text (U+XXXX)"; empty when every character can be shown.
QStringList unshowableTexts(QWidget *widget);
// What is cut off in the window and its visible descendants: each text a widget draws wider or
// taller than the widget itself or than the clip it draws it under, and each widget that lies
// outside its parent (the content of a scroll area excepted), as "objectName (class): what". Empty
// when nothing is.
QStringList cutOffParts(QWidget *window);
// The contrast of two colours as the accessibility guidelines count it, from 1 (the same) to 21
// (black on white).
double contrastRatio(const QColor &a, const QColor &b);
// The controls of the window whose ink (text, symbol or placeholder) stands out from their own
// background by less than `least`: each visible, enabled button with a text or an icon, each
// label with a text and each empty line edit with a placeholder, looked at as the window shows
// it, as "objectName (class): 1.1:1, #rrggbb on #rrggbb". The background is the control's most
// common colour; its ink the colour of the strongest contrast that a few of its pixels reach.
// Not looked at: a control mostly scrolled away or wholly under a sibling, and a colour swatch
// (a button whose picture is a filled shape: its colour is its content).
QStringList lowContrastControls(QWidget *window, double least = 3.0);

} // namespace qvtest
