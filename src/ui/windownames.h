#pragma once

// Names of the program's own windows. A window has an identifier ("com.quorvella.ScreenRecorder.
// Controls") that the program tells it apart by, and a title in words that task switchers and
// screen readers show: the identifier never becomes the title.

#include <QString>

class QWidget;

namespace WindowNames {

// What a program window is called for people: "<what> — Quorvella", or "Quorvella" alone for an
// identifier it has no words for.
QString humanTitle(const QString &identifier);
// Names a window: its identifier (kept as the object name unless it has one, and as the
// "qvWindowIdentifier" property) and its human title.
void name(QWidget *window, const QString &identifier);
// The identifier `name` gave the window; empty for other windows.
QString identifier(const QWidget *window);

} // namespace WindowNames
