/*
 * Checks that the multimedia module and Qt Multimedia are loaded by the first sound rather than at
 * startup, and that a missing module leaves the process running with a single log message. Each
 * MultimediaModule test launches a child process for one MultimediaModuleChild test, because a
 * library loaded earlier in the same process would spoil the not-yet-loaded checks.
 * QV_MULTIMEDIA_CHILD tells the roles apart: child tests skip without it, parent tests skip with
 * it.
 */
#include "core/log.h"
#include "platform/multimedia/multimediamodule.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>

namespace {

bool inChild()
{
    return !qEnvironmentVariableIsEmpty("QV_MULTIMEDIA_CHILD");
}

void runChild(const char *name, const QStringList &environment = {})
{
    qvtest::runTestInChild(QStringLiteral("MultimediaModuleChild.") + QLatin1String(name),
                           "QV_MULTIMEDIA_CHILD", environment, 60000);
}

// A tenth of a second of silence as a WAV file.
QUrl silenceFile()
{
    // At two bytes per mono sample this makes 8820 data bytes, so the RIFF size field holds 36 +
    // 8820 = 8856, the length of everything after that field.
    const quint32 samples = 4410;
    QByteArray wav("RIFF");
    const auto put32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char *>(&v), 4); };
    const auto put16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char *>(&v), 2); };
    put32(36 + samples * 2);
    wav.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(44100);
    put32(44100 * 2);
    put16(2);
    put16(16);
    wav.append("data");
    put32(samples * 2);
    wav.append(QByteArray(int(samples * 2), '\0'));
    return QUrl::fromLocalFile(
        qvtest::writeFile(qvtest::testHome() + QStringLiteral("/silence.wav"), wav));
}

TEST(MultimediaModuleChild, OpenedByTheFirstSound)
{
    if (!inChild())
        GTEST_SKIP() << "run by MultimediaModule.OpenedOnFirstUse";
    // Neither library may be mapped yet, or the same checks after playSound would not show that
    // the sound loaded them.
    ASSERT_FALSE(qvtest::processMaps(QStringLiteral("libQt6Multimedia")));
    ASSERT_FALSE(qvtest::processMaps(QStringLiteral("quorvella-multimedia.so")));

    qv::multimedia::playSound(silenceFile(), 0.5F);
    EXPECT_TRUE(qvtest::processMaps(QStringLiteral("quorvella-multimedia.so")));
    EXPECT_TRUE(qvtest::processMaps(QStringLiteral("libQt6Multimedia")));
    const qv::multimedia::MultimediaFunctions *media = qv::multimedia::multimediaFunctions();
    ASSERT_TRUE(media);
    QWidget parent;
    QWidget *view = media->makeVideoView(&parent);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->parent(), &parent);
    // A clip that is not there, then a stop: neither fails.
    media->playVideo(view, QUrl::fromLocalFile(qvtest::testHome() + QStringLiteral("/none.mp4")));
    media->playVideo(view, QUrl());
    qvtest::spin(100);
}

TEST(MultimediaModuleChild, UnavailableModule)
{
    if (!inChild())
        GTEST_SKIP() << "run by MultimediaModule.MissingModuleLeavesSoundsOut";
    // Two rounds make four calls into the module, yet the log below must hold the message once.
    for (int round = 0; round < 2; ++round) {
        qv::multimedia::playSound(silenceFile());
        EXPECT_FALSE(qv::multimedia::multimediaFunctions());
    }
    EXPECT_FALSE(qvtest::processMaps(QStringLiteral("libQt6Multimedia")));
    Logger::flush();
    const QString log = Logger::readLogs().value_or(QString());
    EXPECT_EQ(log.count(QStringLiteral("Sounds and the tour's videos are unavailable")), 1)
        << log.toStdString();
}

TEST(MultimediaModule, OpenedOnFirstUse)
{
    if (inChild())
        GTEST_SKIP();
    runChild("OpenedByTheFirstSound");
}

TEST(MultimediaModule, MissingModuleLeavesSoundsOut)
{
    if (inChild())
        GTEST_SKIP();
    // The directory exists but stays empty, so the child finds no module to load there.
    const QString empty = qvtest::testHome() + QStringLiteral("/no-modules");
    QDir().mkpath(empty);
    runChild("UnavailableModule", {QStringLiteral("QUORVELLA_MODULE_DIR=") + empty});
}

} // namespace
