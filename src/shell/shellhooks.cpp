/*
 * Keeps the application's hooks and the terminate flag in process-wide state usable from any
 * thread. Hooks are copied under the mutex and called after its release, so a hook may install
 * another without deadlocking.
 */
#include "shell/shellhooks.h"

#include <QCoreApplication>

#include <atomic>
#include <mutex>

namespace {
std::mutex g_mutex;
std::function<void(bool)> g_shouldTerminateHook;
std::function<void()> g_quitHook;
std::atomic<bool> g_shouldTerminate{false};
} // namespace

void ShellHooks::setShouldTerminateHook(std::function<void(bool)> hook)
{
    const std::lock_guard lock(g_mutex);
    g_shouldTerminateHook = std::move(hook);
}

void ShellHooks::setShouldTerminate(bool value)
{
    // Stored before the hook runs, so a hook that calls shouldTerminate() already sees the new
    // value.
    g_shouldTerminate = value;
    std::function<void(bool)> hook;
    {
        const std::lock_guard lock(g_mutex);
        hook = g_shouldTerminateHook;
    }
    if (hook)
        hook(value);
}

bool ShellHooks::shouldTerminate()
{
    return g_shouldTerminate;
}

void ShellHooks::setQuitHook(std::function<void()> hook)
{
    const std::lock_guard lock(g_mutex);
    g_quitHook = std::move(hook);
}

void ShellHooks::quitApplication()
{
    std::function<void()> hook;
    {
        const std::lock_guard lock(g_mutex);
        hook = g_quitHook;
    }
    if (hook)
        hook();
    else
        QCoreApplication::quit();
}
