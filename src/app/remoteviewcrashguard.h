#pragma once

// A guard that another desktop platform needs around one of its system views. Linux has no such
// view and no such assertion, so installing the guard changes nothing and logs nothing; it is
// kept so start-up reads the same on every platform.
class RemoteViewCrashGuard
{
public:
    static void install() { }
    static bool shouldInstall() { return false; }
};
