#pragma once

// Synthetic input through XTest on a connection of its own, for tests under Xvfb. Every call
// waits until the server has the events and lets the test's event loop run a moment.

#include <QPoint>

#include <initializer_list>

struct _XDisplay;

namespace qvtest {

class XTestInput
{
public:
    XTestInput();
    ~XTestInput();
    XTestInput(const XTestInput &) = delete;
    XTestInput &operator=(const XTestInput &) = delete;

    bool isValid() const { return m_display != nullptr; }
    void move(int x, int y);
    void move(QPoint p) { move(p.x(), p.y()); }
    void button(bool down, unsigned int number = 1);
    void key(unsigned long keysym); // an X KeySym (XK_Escape...)
    // Holds the modifier keys (KeySyms: XK_Control_L...) down while `keysym` is pressed.
    void chord(std::initializer_list<unsigned long> modifiers, unsigned long keysym);
    void drag(QPoint from, QPoint to);
    // Wheel steps at the pointer: negative scrolls the content towards its end.
    void wheel(int steps);
    // Whether another client could take the pointer and keyboard now (nobody holds a grab).
    bool displayIsFree();
    // Whether another client could take the key (an X KeySym, no modifiers) as a hot key now: no
    // client holds a grab of it on the root window.
    bool keyIsFree(unsigned long keysym);

private:
    void flush();
    _XDisplay *m_display = nullptr;
};

} // namespace qvtest
