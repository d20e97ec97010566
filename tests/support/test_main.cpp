// The main() of every test executable: a private home folder for the run, then a QApplication
// (offscreen unless the test runs under a real X display), then GoogleTest.

#include "platform/foundation/leakcheck.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    // Listing the tests (CTest's discovery) prints the names and nothing else: no application,
    // no home, so no warning of Qt's can end up glued to a test's name.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    // The session bus of whoever runs the tests is not the tests': a keyring installed on the
    // machine would be started by the first call to its name. A test that needs a bus starts
    // one of its own (tests/support/privatebus.h).
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // The program looks for its modules and its text-reading helper only beside itself (an
    // installed program never at a path of the build machine); tests run in the build, so they
    // name the build's, unless the caller named others. Set, even empty, is left as it is.
    if (!qEnvironmentVariableIsSet("QUORVELLA_MODULE_DIR"))
        setenv("QUORVELLA_MODULE_DIR", QV_BUILD_BIN_DIR, 1);
    if (!qEnvironmentVariableIsSet("QV_READ_TEXT_HELPER"))
        setenv("QV_READ_TEXT_HELPER", QV_BUILD_BIN_DIR "/quorvella-read-text", 1);
    // Tests that need a real X server run themselves again under a private Xvfb display, of
    // 1920x1080 pixels unless QV_XVFB_SCREEN names another size ("1366x768").
    if (!qEnvironmentVariableIsEmpty("QV_NEEDS_X11") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("QV_UNDER_XVFB")) {
        setenv("QV_UNDER_XVFB", "1", 1);
        const QByteArray size = qEnvironmentVariableIsEmpty("QV_XVFB_SCREEN")
            ? QByteArray("1920x1080")
            : qgetenv("QV_XVFB_SCREEN");
        QByteArray screen = "-screen 0 " + size + "x24 -nolisten tcp";
        std::vector<char *> args{const_cast<char *>("xvfb-run"), const_cast<char *>("-a"),
                                 const_cast<char *>("-s"), screen.data()};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        perror("xvfb-run");
        return 1;
    }
    // Tests that need a Wayland desktop join the one the test run brought up (its variables are
    // in the file QV_NEEDS_WAYLAND names); without one they skip.
    if (!qEnvironmentVariableIsEmpty("QV_NEEDS_WAYLAND")) {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            QFile env(qEnvironmentVariable("QV_NEEDS_WAYLAND"));
            if (env.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : env.readAll().split('\n')) {
                    const int eq = line.indexOf('=');
                    if (eq > 0)
                        setenv(line.left(eq).constData(), line.mid(eq + 1).constData(), 1);
                }
            }
            if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                && qEnvironmentVariableIsEmpty("QV_WAYLAND_UNAVAILABLE"))
                setenv("QV_WAYLAND_UNAVAILABLE", "no Wayland session was started for the test", 1);
        }
        if (qEnvironmentVariableIsEmpty("QV_WAYLAND_UNAVAILABLE")) {
            unsetenv("DISPLAY");
            setenv("QT_QPA_PLATFORM", "wayland", 1);
        }
    }
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qvtest-XXXXXX"));
    // QV_KEEP_TEST_HOME keeps the test's home (settings, logs, caches) for a look afterwards.
    home.setAutoRemove(qEnvironmentVariableIsEmpty("QV_KEEP_TEST_HOME"));
    const QByteArray root = home.path().toLocal8Bit();
    setenv("HOME", root.constData(), 1);
    setenv("XDG_CONFIG_HOME", QByteArray(root + "/.config").constData(), 1);
    setenv("XDG_CACHE_HOME", QByteArray(root + "/.cache").constData(), 1);
    setenv("XDG_DATA_HOME", QByteArray(root + "/.local/share").constData(), 1);
    setenv("TMPDIR", QByteArray(root + "/tmp").constData(), 1);
    QDir().mkpath(home.path() + QStringLiteral("/tmp"));
    // A runtime folder of the test's own (Qt warns without one, and sockets go there).
    QDir().mkpath(home.path() + QStringLiteral("/run"));
    QFile::setPermissions(home.path() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("XDG_RUNTIME_DIR", QByteArray(root + "/run").constData(), 1);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    ::testing::InitGoogleTest(&argc, argv);
    qv::keepBusThreadForTheProcess();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvella"));
    return RUN_ALL_TESTS();
}
