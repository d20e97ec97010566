#pragma once

// A file of the program's own that cannot be read (cut short, filled with something else) is
// kept for a look rather than overwritten: it is moved aside as "<file>.damaged-<time>" (UTC,
// yyyyMMdd-HHmmss, with "-2", "-3", ... when that name is taken), and a fresh file takes its
// place.

#include <QString>

namespace qv {

// Moves the file aside; returns where it went, or an empty text when it could not be moved (it
// is then left where it is).
QString keepDamagedFile(const QString &path);

} // namespace qv
