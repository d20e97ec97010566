#pragma once

// Where a styled screenshot sits inside its background: nine positions in reading order, and the
// corner radii that follow from a position (corners against an edge stay square).

#include <QObject>

#include <array>
#include <optional>

enum class AlignmentPosition : qint16 {
    topLeading = 0,
    top = 1,
    topTrailing = 2,
    leading = 3,
    center = 4,
    trailing = 5,
    bottomLeading = 6,
    bottom = 7,
    bottomTrailing = 8,
};

// The position of a raw value 0 to 8, none for any other.
std::optional<AlignmentPosition> alignmentPositionFromRaw(qint16 raw);
// Every position in reading order.
const std::array<AlignmentPosition, 9> &allAlignmentPositions();
// "top-leading", "top", ... "bottom-trailing".
QString alignmentPositionDescription(AlignmentPosition position);
// Top-left, top-right, bottom-right, bottom-left: the radius where the corner touches no edge of
// the background, 0 where it does.
std::array<double, 4> cornerRadii(AlignmentPosition position, double radius);

class AlignmentPositionViewModel : public QObject
{
    Q_OBJECT

public:
    explicit AlignmentPositionViewModel(AlignmentPosition position = AlignmentPosition::center,
                                        QObject *parent = nullptr);
    AlignmentPosition imagePosition() const { return m_imagePosition; }
    void setImagePosition(AlignmentPosition position);

Q_SIGNALS:
    void changed();

private:
    AlignmentPosition m_imagePosition = AlignmentPosition::center;
};
