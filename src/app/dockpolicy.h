#pragma once

// Whether the program shows in the taskbar. It runs as an accessory program: its own small
// windows are tool windows without a taskbar entry, and only windows that need one carry the
// identifier "ShowDock" (the property "qvIdentifier"); while such a window is open the program
// counts as a regular one. Main thread only.

class QWidget;

class DockPolicy
{
public:
    static void setRegular(bool regular);
    static bool isRegular();
    // Marks a window as one that needs a taskbar entry.
    static void markShowDock(QWidget *window);
    static bool isShowDock(const QWidget *window);
    // Regular when a "ShowDock" window is visible or minimised, else accessory.
    static void checkDockState();
};
