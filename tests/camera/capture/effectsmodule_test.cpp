// The camera's effect engine lives in a module opened when a preview first processes a frame:
// each case runs in a fresh child process, whose map of files tells what it has loaded. A module
// that is missing, damaged or not the one the build made leaves the camera showing its frames.

#include "camera/capture/camerapreview.h"
#include "camera/capture/effectsengine.h"
#include "core/log.h"
#include "platform/camera/cameradevices.h"
#include "platform/loader/loadablemodule.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstring>
#include <utility>

using namespace qv::camera;

namespace {

bool opencvMapped()
{
    return qvtest::processMaps(QStringLiteral("libopencv_"));
}

bool inChild()
{
    return !qEnvironmentVariableIsEmpty("QV_CAMERA_EFFECTS_CHILD");
}

void runChild(const char *name, const QStringList &environment = {})
{
    qvtest::runTestInChild(QStringLiteral("CameraEffectsModuleChild.") + QLatin1String(name),
                           "QV_CAMERA_EFFECTS_CHILD", environment, 120000);
}

// A started preview on a camera that delivers a frame when asked.
struct Pipeline
{
    std::shared_ptr<SyntheticCamera> camera;
    std::shared_ptr<CameraPreview> preview;

    explicit Pipeline(const QString &id)
    {
        SyntheticCameraOptions options;
        options.framesPerSecond = 0;
        options.sizes = {QSize(320, 180)};
        options.brightness = 0.5;
        camera = SyntheticCamera::add(id, id, options);
        // The program's road: the person model by its path, read by the engine when it is made.
        preview = CameraPreview::create({}, personModelPath());
    }

    bool start()
    {
        std::atomic<int> calls{0};
        std::atomic<bool> running{false};
        preview->configureAndStart(camera->uniqueID(), 0, [&](bool value) {
            running = value;
            ++calls;
        });
        return qvtest::waitUntil([&] { return calls.load() == 1; }) && running.load();
    }

    // Delivers one frame and returns the processed display's picture of it (null when none came).
    // Waits until the preview has finished with the frame, so the next one is not held back.
    QImage processed()
    {
        auto ready = std::make_shared<std::atomic<bool>>(false);
        preview->addProcessedFrameReadyHandler([ready] { *ready = true; });
        preview->attachVideoOutput();
        CameraPreview::sharedSessionQueue().sync([] {});
        preview->processingQueue().sync([] {});
        if (!camera->pushFrame())
            return {};
        if (!qvtest::waitUntil([&] { return ready->load(); }))
            return {};
        return preview->displayLayer()->currentFrame();
    }

    QImage frame() const
    {
        return SyntheticCamera::renderScene({320, 180}, camera->framesDelivered() - 1, 0.5);
    }
};

TEST(CameraEffectsModuleChild, OpenedByTheFirstFrameWithAnEffect)
{
    if (!inChild())
        GTEST_SKIP() << "run by CameraEffectsModule.OpenedByTheFirstFrameWithAnEffect";
    Pipeline pipeline(QStringLiteral("test:effects-first-use"));
    ASSERT_TRUE(pipeline.start());
    // Raw frames, then an effect chosen but no frame through it yet: nothing of OpenCV.
    ASSERT_TRUE(pipeline.camera->pushFrame());
    pipeline.preview->processingQueue().sync([] {});
    pipeline.preview->setAutoLighting(true);
    ASSERT_FALSE(opencvMapped());
    ASSERT_FALSE(qvtest::processMaps(QStringLiteral("quorvella-camera-effects.so")));

    const QImage lit = pipeline.processed();
    ASSERT_EQ(lit.size(), QSize(320, 180));
    // The lighting brightened the dark wall: the engine ran.
    EXPECT_GT(qRed(lit.pixel(5, 5)), qRed(pipeline.frame().pixel(5, 5)) + 10);
    EXPECT_TRUE(qvtest::processMaps(QStringLiteral("libopencv_core")));
    EXPECT_TRUE(qvtest::processMaps(QStringLiteral("quorvella-camera-effects.so")));

    // The blurred background through the engine's own person model, frame after frame.
    pipeline.preview->setAutoLighting(false);
    pipeline.preview->setBlur(true);
    for (int i = 0; i < 3; ++i) {
        const QImage blurred = pipeline.processed();
        ASSERT_EQ(blurred.size(), QSize(320, 180)) << i;
        EXPECT_NE(blurred, pipeline.frame().convertToFormat(blurred.format())) << i;
    }
    Logger::flush();
    const QString log = Logger::readLogs().value_or(QString());
    EXPECT_FALSE(log.contains(QStringLiteral("Camera effects are unavailable")));
}

TEST(CameraEffectsModuleChild, FramesShownAsTheyComeWithoutTheModule)
{
    if (!inChild())
        GTEST_SKIP() << "run by CameraEffectsModule.AMissingOrBrokenModuleLeavesTheCameraWorking";
    Pipeline pipeline(QStringLiteral("test:effects-missing"));
    ASSERT_TRUE(pipeline.start());
    pipeline.preview->setAutoLighting(true);
    pipeline.preview->setTouchUp(true, 0.5);
    for (int i = 0; i < 2; ++i) {
        const QImage shown = pipeline.processed();
        ASSERT_EQ(shown.size(), QSize(320, 180)) << i;
        const QImage frame = pipeline.frame().convertToFormat(shown.format());
        EXPECT_EQ(shown, frame) << i;
    }
    pipeline.preview->setBlur(true);
    EXPECT_FALSE(pipeline.processed().isNull());
    EXPECT_FALSE(opencvMapped());
    Logger::flush();
    const QString log = Logger::readLogs().value_or(QString());
    EXPECT_EQ(log.count(QStringLiteral("Camera effects are unavailable")), 1) << log.toStdString();
}

TEST(CameraEffectsModule, OpenedByTheFirstFrameWithAnEffect)
{
    if (inChild())
        GTEST_SKIP();
    runChild("OpenedByTheFirstFrameWithAnEffect");
}

// Where the section `name` of an ELF file's bytes lies: its offset and size (0, 0 when none).
std::pair<qsizetype, qsizetype> sectionOf(const QByteArray &elf, const char *name)
{
    ElfW(Ehdr) header{};
    if (elf.size() < qsizetype(sizeof header))
        return {0, 0};
    std::memcpy(&header, elf.constData(), sizeof header);
    const auto section = [&](int index) {
        ElfW(Shdr) s{};
        std::memcpy(&s, elf.constData() + header.e_shoff + size_t(index) * sizeof s, sizeof s);
        return s;
    };
    const ElfW(Shdr) names = section(header.e_shstrndx);
    for (int i = 0; i < header.e_shnum; ++i) {
        const ElfW(Shdr) s = section(i);
        if (std::strcmp(elf.constData() + names.sh_offset + s.sh_name, name) == 0)
            return {qsizetype(s.sh_offset), qsizetype(s.sh_size)};
    }
    return {0, 0};
}

TEST(CameraEffectsModule, AMissingOrBrokenModuleLeavesTheCameraWorking)
{
    if (inChild())
        GTEST_SKIP();
    const QString empty = qvtest::testHome() + QStringLiteral("/no-modules");
    QDir().mkpath(empty);
    const QString broken = qvtest::testHome() + QStringLiteral("/broken-module");
    qvtest::writeFile(broken + QStringLiteral("/quorvella-camera-effects.so"), "not a library");
    // The build's module with its code overwritten by random bytes: size, headers, build id and
    // the digest beside it as the build made them. Opened, it ended the program with SIGSEGV.
    const QString built = qv::modules::searchFolders().value(0) + QLatin1Char('/')
        + QLatin1String(kCameraEffectsModuleFile);
    QFile file(built);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray module = file.readAll();
    QFile digest(built + QStringLiteral(".sha256"));
    ASSERT_TRUE(digest.open(QIODevice::ReadOnly));
    const auto [text, textSize] = sectionOf(module, ".text");
    ASSERT_GT(textSize, 4096);
    QRandomGenerator random(89);
    for (qsizetype i = text; i < text + textSize; ++i)
        module[i] = char(random.bounded(256));
    const QString garbled = qvtest::testHome() + QStringLiteral("/garbled-module");
    qvtest::writeFile(garbled + QStringLiteral("/quorvella-camera-effects.so"), module);
    qvtest::writeFile(garbled + QStringLiteral("/quorvella-camera-effects.so.sha256"),
                      digest.readAll());
    // The build's own module without the digest it is checked by.
    const QString undigested = qvtest::testHome() + QStringLiteral("/undigested-module");
    QDir().mkpath(undigested);
    ASSERT_TRUE(file.copy(undigested + QStringLiteral("/quorvella-camera-effects.so")));
    for (const QString &folder : {empty, broken, garbled, undigested}) {
        SCOPED_TRACE(folder.toStdString());
        runChild("FramesShownAsTheyComeWithoutTheModule",
                 {QStringLiteral("QUORVELLA_MODULE_DIR=") + folder});
    }
}

} // namespace
