#include "core/log.h"
#include "modules/quorvella-imaging.h"
#include "platform/imaging/imagefilters.h"
#include "platform/imaging/registration.h"
#include "platform/loader/loadablemodule.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPainter>

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace {

// The process's own map of files: which libraries it has loaded.
QByteArray mappedFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

bool opencvMapped()
{
    return qvtest::processMaps(QStringLiteral("libopencv_"));
}

// A grey picture with a black square in it, and the same picture scrolled up by `scroll` rows.
QImage page(int scroll)
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    for (int i = 0; i < 40; ++i)
        p.fillRect(20 + (i * 37) % 340, 10 * i - scroll, 30, 6, QColor(i * 6, 90, 200 - i * 4));
    return image;
}

// Runs the child case `name` of this program with `environment` added; its failures are this
// test's.
void runChild(const char *name, const QStringList &environment = {})
{
    qvtest::runTestInChild(QStringLiteral("ImagingModuleChild.") + QLatin1String(name),
                           "QV_IMAGING_CHILD", environment, 60000);
}

bool inChild()
{
    return !qEnvironmentVariableIsEmpty("QV_IMAGING_CHILD");
}

TEST(ImagingModuleChild, FirstUseFromSeveralThreads)
{
    if (!inChild())
        GTEST_SKIP() << "run by ImagingModule.OpenedOnFirstUse";
    ASSERT_FALSE(opencvMapped());
    ASSERT_FALSE(qvtest::processMaps(QStringLiteral("quorvella-imaging.so")));
    // The filters are the program's own code: none of them opens the module (an editor making
    // its blurred and pixelated copies never loads OpenCV, which would stay for good).
    ASSERT_TRUE(qv::imaging::crystallize(page(0), 10));
    ASSERT_TRUE(qv::imaging::gaussianBlur(page(0), 12.5));
    ASSERT_TRUE(qv::imaging::pixellate(page(0), 16, QPoint(3, 5)));
    ASSERT_FALSE(opencvMapped());
    ASSERT_FALSE(qvtest::processMaps(QStringLiteral("quorvella-imaging.so")));

    // The first registration comes from several threads at once, as the sampler and the
    // scrolling capture's own queue may.
    const QImage reference = page(0);
    const QImage scrolled = page(40);
    constexpr int kThreads = 6;
    std::latch start(kThreads);
    std::vector<std::optional<qv::imaging::Translation>> moves(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            moves[i] = qv::imaging::registerTranslation(reference, scrolled);
        });
    }
    for (auto &thread : threads)
        thread.join();
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(moves[i]);
        EXPECT_EQ(moves[i]->ty, -40);
    }
    // Registration needs OpenCV's core and nothing more of it, whichever compiler built it.
    EXPECT_TRUE(qvtest::processMaps(QStringLiteral("libopencv_core")));
    EXPECT_FALSE(qvtest::processMaps(QStringLiteral("libopencv_imgproc")));
    EXPECT_TRUE(qvtest::processMaps(QStringLiteral("quorvella-imaging.so")));
}

TEST(ImagingModuleChild, UnavailableModule)
{
    if (!inChild())
        GTEST_SKIP() << "run by ImagingModule.MissingOrBrokenModuleFailsCleanly";
    const QImage image = page(0);
    for (int round = 0; round < 2; ++round)
        EXPECT_FALSE(qv::imaging::registerTranslation(image, page(40)));
    // The filters need no module; an empty input is answered as before.
    EXPECT_TRUE(qv::imaging::crystallize(image, 10));
    EXPECT_TRUE(qv::imaging::gaussianBlur(image, 4));
    EXPECT_TRUE(qv::imaging::pixellate(image, 16));
    EXPECT_FALSE(qv::imaging::gaussianBlur(QImage(), 4));
    EXPECT_FALSE(opencvMapped());
    Logger::flush();
    const QString log = Logger::readLogs().value_or(QString());
    EXPECT_EQ(log.count(QStringLiteral("Scrolling registration is unavailable")), 1)
        << log.toStdString();
}

TEST(ImagingModule, OpenedOnFirstUse)
{
    if (inChild())
        GTEST_SKIP();
    runChild("FirstUseFromSeveralThreads");
}

TEST(ImagingModule, MissingOrBrokenModuleFailsCleanly)
{
    if (inChild())
        GTEST_SKIP();
    const QString empty = qvtest::testHome() + QStringLiteral("/no-modules");
    QDir().mkpath(empty);
    // A file of the module's name that is no library, and one that is a library without the
    // module's entry.
    const QString broken = qvtest::testHome() + QStringLiteral("/broken-module");
    qvtest::writeFile(broken + QStringLiteral("/quorvella-imaging.so"), "not a library");
    const QString foreign = qvtest::testHome() + QStringLiteral("/foreign-module");
    QDir().mkpath(foreign);
    QString qtCore;
    for (const QByteArray &line : mappedFiles().split('\n')) {
        if (line.contains("libQt6Core.so"))
            qtCore = QString::fromLocal8Bit(line.mid(line.indexOf('/')));
    }
    ASSERT_FALSE(qtCore.isEmpty());
    ASSERT_TRUE(QFile::link(qtCore, foreign + QStringLiteral("/quorvella-imaging.so")));
    // The module cut short, as a copy that stopped half-way leaves it: mapped as it is, it
    // ended the program with SIGBUS.
    QByteArray module;
    for (const QString &folder : qv::modules::searchFolders()) {
        QFile file(folder + QStringLiteral("/quorvella-imaging.so"));
        if (module.isEmpty() && file.open(QIODevice::ReadOnly))
            module = file.readAll();
    }
    ASSERT_GT(module.size(), 6000);
    const QString truncated = qvtest::testHome() + QStringLiteral("/truncated-module");
    qvtest::writeFile(truncated + QStringLiteral("/quorvella-imaging.so"), module.left(6000));
    // The module of another build of the program: the same file with another build id.
    QByteArray stale = module;
    const qsizetype id = stale.indexOf(QByteArray(QV_BUILD_ID_QUORVELLA_IMAGING));
    ASSERT_GE(id, 0);
    stale[id] = stale[id] == '0' ? '1' : '0';
    const QString otherBuild = qvtest::testHome() + QStringLiteral("/other-build-module");
    qvtest::writeFile(otherBuild + QStringLiteral("/quorvella-imaging.so"), stale);
    for (const QString &folder : {empty, broken, foreign, truncated, otherBuild}) {
        SCOPED_TRACE(folder.toStdString());
        runChild("UnavailableModule", {QStringLiteral("QUORVELLA_MODULE_DIR=") + folder});
    }
}

} // namespace
