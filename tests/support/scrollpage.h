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

} // namespace qvtest
