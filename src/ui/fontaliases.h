#pragma once

// The one table from the font names the program's texts ask for (the interface text faces, the
// rounded and monospaced faces, the badge and watermark face, the colour emoji face) to the
// fonts installed on the system (Inter, DejaVu Sans Mono, Lato, Noto Color Emoji, Open Sans).
// Sizes here are canvas points: one point is one unit of the painting device at 96 dots per
// inch, whatever the device, so text metrics match the geometry they are laid out in.

#include <QFont>
#include <QString>

#include <optional>

namespace qv::fonts {

// The font for a name at a size; none when the name is unknown or its family is not installed.
std::optional<QFont> font(const QString &name, qreal size);
// The same with the system's bold face standing in for an unknown or missing one.
QFont fontOrFallback(const QString &name, qreal size);
// Whether the family behind a name is installed.
bool isAvailable(const QString &name);

// The interface's own font (the application font) at a size in points and a weight.
QFont interfaceFont(double points, QFont::Weight weight = QFont::Normal);

// A font's size in canvas points, and a copy of it at another size.
qreal size(const QFont &font);
QFont withSize(QFont font, qreal size);

} // namespace qv::fonts
