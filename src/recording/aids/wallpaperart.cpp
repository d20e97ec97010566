/*
 * Draws the wallpaper in layers: an opaque gradient, a lattice of faintly tinted triangles, then a
 * vignette. render takes the lattice size from grid, places corners with latticePoint and tints
 * each triangle from hash01 and valueNoise. Nothing is stored between calls, and changing a
 * constant or the hash arithmetic changes the picture a given seed produces.
 */
#include "recording/aids/wallpaperart.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace WallpaperArt {

namespace {

constexpr double kReferenceHeight = 1080;
constexpr double kCell = 150;
// Together with the half-cell shift of odd rows this makes the triangles nearly equilateral before
// jitter: 0.5 across and 0.866 down is a side of about 1.
constexpr double kRowPitch = 0.866;
constexpr double kJitter = 0.28;
constexpr double kLineWidth = 0.6;
constexpr float kNoiseScale = 2.2f;
constexpr float kNoiseOffsetX = 3;
constexpr float kNoiseOffsetY = 8;
constexpr float kOctave2 = 2.03f;
constexpr double kRandomWeight = 1.4;
constexpr double kNoiseWeight = 0.9;
constexpr double kShade = 0.05;
constexpr double kVignette = 0.22;

QColor colour(const Rgb &c)
{
    return QColor::fromRgbF(c.r, c.g, c.b);
}

// A truncation toward zero into 32 bits, wrapping like the hash's arithmetic.
qint32 toInt32(double v)
{
    // Converting NaN or infinity to an integer is undefined.
    if (!std::isfinite(v))
        return 0;
    // Going through 64 bits lets larger values wrap: -3.7 gives -3, and 4294967301 gives 5.
    return static_cast<qint32>(static_cast<quint32>(static_cast<qint64>(v)));
}

} // namespace

QString kindName(Kind)
{
    return QStringLiteral("graphite");
}

float hash01(quint32 seed, qint32 x, qint32 y)
{
    // Unsigned arithmetic wraps by definition, so negative coordinates are fine too.
    quint32 h = seed + static_cast<quint32>(x) * 374761393u + static_cast<quint32>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // Both parts fit in 24 bits, so dividing by 16777215 cannot exceed 1.
    const quint32 v = (h & 0xFFFFFFu) ^ (h >> 16);
    return static_cast<float>(v) / 16777215.0f;
}

float valueNoise(quint32 seed, float x, float y)
{
    // floor, not truncation, keeps the fraction in 0 to 1 for negative coordinates as well.
    const float flx = std::floor(x);
    const float fly = std::floor(y);
    const auto xi = static_cast<qint32>(flx);
    const auto yi = static_cast<qint32>(fly);
    const float fx = x - flx;
    const float fy = y - fly;
    const float v00 = hash01(seed, xi, yi);
    const float v10 = hash01(seed, xi + 1, yi);
    const float v01 = hash01(seed, xi, yi + 1);
    const float v11 = hash01(seed, xi + 1, yi + 1);
    // This easing is flat at both ends, so cells join without a crease; 0.25 becomes 0.15625.
    const float sx = fx * fx * (3 - 2 * fx);
    const float sy = fy * fy * (3 - 2 * fy);
    const float a = v00 + sx * (v10 - v00);
    const float b = v01 + sx * (v11 - v01);
    return a + sy * (b - a);
}

QPointF latticePoint(qint64 column, qint64 row, quint32 seed, double spacing, double jitter)
{
    const float u1 = hash01(seed, static_cast<qint32>(column), static_cast<qint32>(row));
    // The offset of 500 draws a second value from the same hash, so x and y jitter differ.
    const float u2
        = hash01(seed, static_cast<qint32>(column + 500), static_cast<qint32>(row + 500));
    const double shift = (row % 2 != 0) ? spacing / 2 : 0.0;
    // Column and row 0 lie one step outside the picture, before jitter and the odd-row shift.
    const double x
        = static_cast<double>(column - 1) * spacing + shift + jitter * spacing * (2.0 * u1 - 1.0);
    const double y
        = static_cast<double>(row - 1) * spacing * kRowPitch + jitter * spacing * (2.0 * u2 - 1.0);
    return {x, y};
}

Rgb rgb(const QString &hex)
{
    bool ok = false;
    // Drops the first character unchecked; unreadable digits give black.
    const quint32 v = hex.mid(1).toUInt(&ok, 16);
    const quint32 value = ok ? v : 0;
    return {static_cast<float>((value >> 16) & 0xFF) / 255.0f,
            static_cast<float>((value >> 8) & 0xFF) / 255.0f,
            static_cast<float>(value & 0xFF) / 255.0f};
}

// Height must be at least 1, or the spacing is zero and the divisions fail. 1920 x 1080 gives
// spacing 150, 15 columns and 11 rows; at 2160 high the spacing doubles.
Grid grid(int width, int height)
{
    Grid g;
    g.scale
        = static_cast<double>(static_cast<float>(height) / static_cast<float>(kReferenceHeight));
    g.spacing = kCell * g.scale;
    g.columns = static_cast<int>(width / g.spacing) + 3;
    g.rows = static_cast<int>(height / (kRowPitch * g.spacing)) + 3;
    return g;
}

std::optional<QImage> render(Kind kind, int width, int height, quint32 seed)
{
    Q_UNUSED(kind);
    if (width < 1 || height < 1)
        return std::nullopt;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    const double W = width;
    const double H = height;
    const Grid g = grid(width, height);
    const double s = g.scale;
    const double A = g.spacing;

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Lighter at the top left, darker at the bottom right.
    QLinearGradient base(0, 0, W, H);
    base.setSpread(QGradient::PadSpread);
    base.setColorAt(0, colour(rgb(QStringLiteral("#3A3D44"))));
    base.setColorAt(0.5, colour(rgb(QStringLiteral("#2A2C31"))));
    base.setColorAt(1, colour(rgb(QStringLiteral("#1E2024"))));
    // A new QImage holds undefined pixels, so this opaque fill must cover all of it before the
    // translucent layers.
    p.fillRect(QRectF(0, 0, W, H), base);

    const quint32 hs = seed * 2654435761u;
    const auto point = [&](int c, int r) { return latticePoint(c, r, hs, A, kJitter); };
    const auto shade = [&](const QPointF &a, const QPointF &b, const QPointF &c, double kx,
                           double ky) {
        const double cx = (a.x() + b.x() + c.x()) / 3;
        const double cy = (a.y() + b.y() + c.y()) / 3;
        const float nx = static_cast<float>(cx / W) * kNoiseScale + kNoiseOffsetX;
        const float ny = static_cast<float>(cy / H) * kNoiseScale + kNoiseOffsetY;
        // Dividing by the weights' sum, 0.75, brings the noise back to 0 to 1.
        const float fbm
            = (0.5f * valueNoise(hs, nx, ny) + 0.25f * valueNoise(hs, kOctave2 * nx, kOctave2 * ny))
            / 0.75f;
        const float rnd = hash01(hs, toInt32(kx), toInt32(ky));
        // With rnd 0.9 and fbm 0.6 this is (0.56 + 0.09) * 0.05 = 0.0325, a white veil of about 3
        // per cent; negative values darken with black.
        const double v = ((rnd - 0.5) * kRandomWeight + (fbm - 0.5) * kNoiseWeight) * kShade;
        const QColor tone = v >= 0 ? QColor::fromRgbF(1, 1, 1, static_cast<float>(v))
                                   : QColor::fromRgbF(0, 0, 0, static_cast<float>(-v));
        QPainterPath path;
        path.moveTo(a);
        path.lineTo(b);
        path.lineTo(c);
        path.closeSubpath();
        p.fillPath(path, tone);
        // The thin outline in the same tone covers the hairline seams that antialiasing leaves
        // between neighbours.
        p.strokePath(path, QPen(tone, kLineWidth * s));
    };
    // Stops at the second-to-last row and column because each cell also reads the next ones.
    for (int r = 0; r <= g.rows - 2; ++r) {
        for (int c = 0; c <= g.columns - 2; ++c) {
            const QPointF p00 = point(c, r);
            const QPointF p10 = point(c + 1, r);
            const QPointF p01 = point(c, r + 1);
            const QPointF p11 = point(c + 1, r + 1);
            // The row below is shifted right here and left in odd rows, so the diagonal flips to
            // keep the triangles even. The added 7, 14 and 21 give triangles that share a corner
            // point different hash keys.
            if (r % 2 == 0) {
                shade(p00, p10, p01, p00.x() / s, p00.y() / s);
                shade(p10, p11, p01, p10.x() / s, p10.y() / s + 7);
            } else {
                shade(p00, p10, p11, p00.x() / s, p00.y() / s + 14);
                shade(p00, p11, p01, p00.x() / s, p00.y() / s + 21);
            }
        }
    }

    // The vignette: nothing inside the inner circle, full strength beyond the outer one.
    const QPointF centre(W / 2, H / 2);
    // At 1920 x 1080 the radii are 486 and 1440; a corner, about 1101 from the centre, darkens by
    // roughly 14 per cent.
    QRadialGradient vignette(centre, 0.75 * W, centre, 0.45 * H);
    vignette.setSpread(QGradient::PadSpread);
    vignette.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0));
    vignette.setColorAt(1, QColor::fromRgbF(0, 0, 0, kVignette));
    p.fillRect(QRectF(0, 0, W, H), vignette);
    // The return value is built before the painter is destroyed, so the painter must release the
    // image first.
    p.end();
    return image;
}

} // namespace WallpaperArt
