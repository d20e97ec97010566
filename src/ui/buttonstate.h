#pragma once

// The three values of a button's state, as the controls of this kit use them.
namespace ControlState {
constexpr int off = 0;
constexpr int on = 1;
constexpr int mixed = -1;

// On becomes off; off and mixed become on.
constexpr int toggled(int state)
{
    return state == on ? off : on;
}
// Off becomes on; on and mixed become off.
constexpr int flipped(int state)
{
    return state == off ? on : off;
}
} // namespace ControlState
