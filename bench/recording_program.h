#pragma once

// Takes through the real program, seen from outside (recording_program.cpp).
namespace qvbench {

// Runs the takes and prints their figures; 0 when every take could be measured.
int programTakes();

} // namespace qvbench
