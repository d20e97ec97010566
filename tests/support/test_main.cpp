// The main() of every test executable: a private home folder for the run, then a QApplication
// (offscreen unless the test runs under a real X display), then GoogleTest.

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qvtest-XXXXXX"));
    const QByteArray root = home.path().toLocal8Bit();
    setenv("HOME", root.constData(), 1);
    setenv("XDG_CONFIG_HOME", QByteArray(root + "/.config").constData(), 1);
    setenv("XDG_CACHE_HOME", QByteArray(root + "/.cache").constData(), 1);
    setenv("XDG_DATA_HOME", QByteArray(root + "/.local/share").constData(), 1);
    setenv("TMPDIR", QByteArray(root + "/tmp").constData(), 1);
    QDir().mkpath(home.path() + QStringLiteral("/tmp"));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvella"));
    return RUN_ALL_TESTS();
}
