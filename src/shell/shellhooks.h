#pragma once

// What the shell needs from the application above it, set once at start-up. Every hook is
// optional; without one the shell does the plain thing (quitting quits the Qt application).

#include <functional>

class ShellHooks
{
public:
    ShellHooks() = delete;

    // The application delegate's terminate flag: while false, a request to quit is refused.
    static void setShouldTerminateHook(std::function<void(bool)> hook);
    static void setShouldTerminate(bool value);
    static bool shouldTerminate();

    // Ends the program (the Qt application's quit by default).
    static void setQuitHook(std::function<void()> hook);
    static void quitApplication();

    // The environment variable that marks a start made by the program itself to take its own
    // place: such a start waits for the program that made it to end instead of handing its
    // arguments over to it.
    static const char *relaunchMarker() { return "QUORVELLA_RELAUNCHED"; }
};
