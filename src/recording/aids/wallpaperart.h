#pragma once

// The drawn "graphite" recording wallpaper: a dark gradient under a faint low-polygon texture of
// jittered triangles, each a few per cent lighter or darker, and a soft vignette. The picture
// depends only on its pixel size and seed (an integer hash and a two-octave value noise of our
// own), so the same size and seed always give the same pixels. Callable on any thread.

#include <QImage>
#include <QPointF>
#include <QString>

#include <optional>

namespace WallpaperArt {

enum class Kind { graphite };
QString kindName(Kind kind);

// The lattice of a picture: scale to the 1080-pixel reference height, cell size, and the number
// of lattice columns and rows.
struct Grid
{
    double scale = 0;
    double spacing = 0;
    int columns = 0;
    int rows = 0;
};
Grid grid(int width, int height);

// A picture of exactly width x height pixels (both at least 1), or none when it cannot be made.
std::optional<QImage> render(Kind kind, int width, int height, quint32 seed);

// The building blocks: a hash of a seed and two integers in [0, 1]; smooth value noise; a jittered
// lattice point; a "#RRGGBB" colour as red, green and blue in [0, 1].
float hash01(quint32 seed, qint32 x, qint32 y);
float valueNoise(quint32 seed, float x, float y);
QPointF latticePoint(qint64 column, qint64 row, quint32 seed, double spacing, double jitter);
struct Rgb
{
    float r = 0, g = 0, b = 0;
};
Rgb rgb(const QString &hex);

} // namespace WallpaperArt
