/*
 * Maps the nine positions to and from raw numbers and text, and derives corner radii from them.
 * The enum values form a three by three grid in reading order, so dividing a raw value by 3 gives
 * the row and the remainder gives the column. Renumbering the enum would break that arithmetic.
 * The view model holds one position and signals when it is set.
 */
#include "annotation/styling/alignmentposition.h"

std::optional<AlignmentPosition> alignmentPositionFromRaw(qint16 raw)
{
    // The unsigned cast lets one comparison reject both ends of the range: -1 becomes 65535, which
    // is not below 9.
    if (quint16(raw) >= 9)
        return std::nullopt;
    return AlignmentPosition(raw);
}

const std::array<AlignmentPosition, 9> &allAlignmentPositions()
{
    static const std::array<AlignmentPosition, 9> all = {
        AlignmentPosition::topLeading,     AlignmentPosition::top,
        AlignmentPosition::topTrailing,    AlignmentPosition::leading,
        AlignmentPosition::center,         AlignmentPosition::trailing,
        AlignmentPosition::bottomLeading,  AlignmentPosition::bottom,
        AlignmentPosition::bottomTrailing,
    };
    return all;
}

QString alignmentPositionDescription(AlignmentPosition position)
{
    switch (position) {
    case AlignmentPosition::topLeading:
        return QStringLiteral("top-leading");
    case AlignmentPosition::top:
        return QStringLiteral("top");
    case AlignmentPosition::topTrailing:
        return QStringLiteral("top-trailing");
    case AlignmentPosition::leading:
        return QStringLiteral("leading");
    case AlignmentPosition::center:
        return QStringLiteral("center");
    case AlignmentPosition::trailing:
        return QStringLiteral("trailing");
    case AlignmentPosition::bottomLeading:
        return QStringLiteral("bottom-leading");
    case AlignmentPosition::bottom:
        return QStringLiteral("bottom");
    case AlignmentPosition::bottomTrailing:
        return QStringLiteral("bottom-trailing");
    }
    // Reached for a value outside the nine enumerators, which a plain cast from an integer can
    // produce.
    return QStringLiteral("center");
}

std::array<double, 4> cornerRadii(AlignmentPosition position, double radius)
{
    const int raw = int(position);
    const int row = raw / 3; // 0 top, 1 middle, 2 bottom
    const int column = raw % 3; // 0 leading, 1 middle, 2 trailing
    const bool top = row == 0;
    const bool bottom = row == 2;
    const bool leading = column == 0;
    const bool trailing = column == 2;
    // An edge squares both corners it touches. For topTrailing (2), row 0 and column 2 set top and
    // trailing, so the result is {0, 0, 0, radius}; for center no flag is set and all four corners
    // keep the radius.
    auto corner = [radius](bool againstEdge) { return againstEdge ? 0.0 : radius; };
    return {corner(top || leading), corner(top || trailing), corner(bottom || trailing),
            corner(bottom || leading)};
}

AlignmentPositionViewModel::AlignmentPositionViewModel(AlignmentPosition position, QObject *parent)
    : QObject(parent)
    , m_imagePosition(position)
{ }

void AlignmentPositionViewModel::setImagePosition(AlignmentPosition position)
{
    m_imagePosition = position;
    // Emitted even when the position is unchanged, so a directly connected slot that sets the
    // position again would recurse.
    Q_EMIT changed();
}
