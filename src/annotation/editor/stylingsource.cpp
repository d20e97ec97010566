/*
 * Turns the nine alignment positions into grid offsets and corner radii, and loads the picture of
 * a preset's background. The grid arithmetic depends on the enum being numbered 0 to 8, row by
 * row. The two picture functions are shared by the whole process: backgroundPicture uses whichever
 * is installed at the time of the call and otherwise lets QImage load the picture, so they need to
 * be installed before the first picture is wanted.
 */
#include "annotation/editor/stylingsource.h"

namespace qv::editor {

namespace {

// A function-local static is built on first use, so a function can be installed even during static
// initialisation.
std::function<QImage(const QString &)> &resolver()
{
    static std::function<QImage(const QString &)> r;
    return r;
}

std::function<QImage(const QString &)> &ownReader()
{
    static std::function<QImage(const QString &)> r;
    return r;
}

} // namespace

std::optional<AlignmentPosition> alignmentPosition(int raw)
{
    if (raw < 0 || raw > 8)
        return std::nullopt;
    return static_cast<AlignmentPosition>(raw);
}

int alignmentColumn(AlignmentPosition position)
{
    // For trailing, 5 % 3 is 2 and the column is 1; in alignmentRow 5 / 3 is 1, which gives the
    // middle row, 0.
    return static_cast<int>(position) % 3 - 1;
}

int alignmentRow(AlignmentPosition position)
{
    return static_cast<int>(position) / 3 - 1;
}

std::array<qreal, 4> cornerRadii(AlignmentPosition position, qreal r)
{
    // topLeading touches the top and left edges, so just the third entry, bottom-right, keeps its
    // radius; top keeps both lower corners.
    switch (position) {
    case AlignmentPosition::topLeading:
        return {0, 0, r, 0};
    case AlignmentPosition::top:
        return {0, 0, r, r};
    case AlignmentPosition::topTrailing:
        return {0, 0, 0, r};
    case AlignmentPosition::leading:
        return {0, r, r, 0};
    case AlignmentPosition::center:
        return {r, r, r, r};
    case AlignmentPosition::trailing:
        return {r, 0, 0, r};
    case AlignmentPosition::bottomLeading:
        return {0, r, 0, 0};
    case AlignmentPosition::bottom:
        return {r, r, 0, 0};
    case AlignmentPosition::bottomTrailing:
        return {r, 0, 0, 0};
    }
    // Reached only by a value cast from outside the enum, which is rounded like center.
    return {r, r, r, r};
}

PresetBackground PresetBackground::solid(const QColor &color)
{
    PresetBackground b;
    b.kind = Kind::color;
    b.color = color;
    return b;
}

PresetBackground PresetBackground::picture(const QString &background, bool custom)
{
    PresetBackground b;
    b.kind = Kind::image;
    b.background = background;
    b.custom = custom;
    return b;
}

QImage backgroundPicture(const PresetBackground &background)
{
    // A colour, or a picture without a name, gives a null image without asking either function.
    if (background.kind != PresetBackground::Kind::image || background.background.isEmpty())
        return {};
    if (background.custom)
        return ownReader() ? ownReader()(background.background) : QImage(background.background);
    if (resolver())
        return resolver()(background.background);
    return QImage(QStringLiteral(":/backgrounds/") + background.background);
}

void setBackgroundPictureResolver(std::function<QImage(const QString &name)> r)
{
    resolver() = std::move(r);
}

void setOwnPictureReader(std::function<QImage(const QString &path)> reader)
{
    ownReader() = std::move(reader);
}

} // namespace qv::editor
