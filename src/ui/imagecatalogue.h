#pragma once

// The image catalogue: the one way the program gets an image by name. Every name resolves through
// one table (imagecatalogue.cpp) to a symbolic SVG of the Adwaita icon theme, compiled into the
// program (resources/icons, with the theme's licence), and is drawn with Qt SVG at the size and
// device pixel ratio asked for, so it stays crisp at 1× and 2×.
//
// An entry has a look: a template image (the symbol alone, drawn in the colour the caller gives),
// or a coloured picture built around the symbol (a tile, a badge, a file-type thumbnail, the
// status-item progress ring and upload animation frames). A name the table lacks draws the
// "missing image" symbol (never an empty box) and is logged once.
//
// Adding an image is one line in the table; a symbol not yet copied into resources/icons comes in
// with `bash scripts/icons.sh` (it copies every symbol the table names from the installed theme).

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

namespace qv::images {

// Whether the table has an image under this name.
bool contains(const QString &name);
// Whether the image is a template (drawn in the caller's tint); coloured pictures ignore the tint.
bool isTemplate(const QString &name);
// Every name the table resolves (families written out: "arrow_exit_1" … "arrow_exit_11").
QStringList names();

// The image for a name at `points` (device-independent size), rendered with `dpr` pixels per
// point; the result carries that device pixel ratio. A template image is drawn in `tint` (an
// invalid colour gives the default ink, a dark grey). A name the table lacks gives the missing-
// image symbol and is logged once. A size of zero or less gives a null image.
QImage image(const QString &name, const QSize &points, qreal dpr = 1.0, const QColor &tint = {});
inline QImage image(const QString &name, int points, qreal dpr = 1.0, const QColor &tint = {})
{
    return image(name, QSize(points, points), dpr, tint);
}
QPixmap pixmap(const QString &name, const QSize &points, qreal dpr = 1.0, const QColor &tint = {});
// An icon that draws the image at whatever size and scale it is shown at, when shown (it keeps no
// pixmaps of its own); its listed sizes are 16, 20, 24, 32 and 48 points.
QIcon icon(const QString &name, const QColor &tint = {});

// Forgets the images drawn so far, which are otherwise kept for the next call (they are drawn
// again when next asked for): for when a window that asked for many of them has closed.
void releaseCache();

// Names asked for that the table lacks, in the order first asked (tests check it is empty).
QStringList missingNames();
void clearMissingNames();

// The default ink of template images.
QColor defaultTint();

} // namespace qv::images
