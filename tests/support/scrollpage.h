#pragma once

// A tall generated page for scrolling-capture tests: lines of text, rows of coloured blocks and
// one band that appears twice, to tempt a registration into a wrong match. The same arguments
// always give the same pixels.

#include <QImage>

namespace qvtest {

QImage makeScrollingPage(int width, int height);

// Where the repeated band's two copies start, for a page of that height.
int repeatedBandTop(int height);
int repeatedBandCopyTop(int height);
constexpr int repeatedBandHeight = 90;

// A page of `lines` numbered lines of text 20 pixels apart, as a plain text editor shows them:
// "Line 0000 ====", each line in one of five colours in turn and its run of "=" one of seven
// lengths in turn, unlike its neighbours'. Lines far apart differ in little but their numbers,
// so many offsets look much alike. With `same` every line reads and looks the same.
QImage makeTextLinesPage(int width, int lines, bool same = false);

// The same page with a header `height` rows high across its top (a bar with a title), to be
// shown fixed above the scrolling rest.
QImage withHeader(const QImage &page, int height);

// The same page with a footer `height` rows high across its bottom (an input bar with a prompt),
// to be shown fixed below the scrolling rest.
QImage withFooter(const QImage &page, int height);

} // namespace qvtest
