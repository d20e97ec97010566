#pragma once

// Scroll-wheel steps posted to the X server as if the user turned the wheel (XTest), so the
// program under the pointer scrolls by itself. XTest events carry no mark of their sender; the
// program's own global monitors ignore wheel buttons altogether, so these never reach them.

namespace qv {

// Posts |lines| wheel steps at the pointer: negative values scroll the content towards its end
// (wheel button 5), positive values towards its start (button 4). False when there is no X
// display or the server lacks XTest.
bool postScrollWheel(int lines);

} // namespace qv
