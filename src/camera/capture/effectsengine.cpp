#include "camera/capture/effectsengine.h"

#include "platform/imaging/loadablemodule.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <mutex>

#ifndef QV_SEGMENTER_MODEL_DIR
#define QV_SEGMENTER_MODEL_DIR "/usr/local/share/quorvella/models"
#endif

namespace qv::camera {

const CameraEffectsFunctions *cameraEffectsFunctions()
{
    static std::once_flag once;
    static const CameraEffectsFunctions *functions = nullptr;
    std::call_once(once, [] {
        QString error;
        const auto entry = reinterpret_cast<CameraEffectsEntry>(modules::openEntry(
            QLatin1String(kCameraEffectsModuleFile), kCameraEffectsModuleEntry, &error));
        const CameraEffectsFunctions *table = entry ? entry() : nullptr;
        if (entry && (!table || table->version != CameraEffectsFunctions::kVersion)) {
            error = QLatin1String(kCameraEffectsModuleFile)
                + QStringLiteral(" is of another version of the program");
            table = nullptr;
        }
        if (!table) {
            Logger::log(QStringLiteral("Camera effects are unavailable, frames are shown as they "
                                       "come: ")
                            + error,
                        LogType::Error);
        }
        functions = table;
    });
    return functions;
}

QString personModelPath()
{
    const QString override = qEnvironmentVariable("QUORVELLA_SEGMENTER_MODEL");
    if (!override.isEmpty()) {
        return QFileInfo(override).isFile() ? override : QString();
    }
    QStringList folders;
    if (QCoreApplication::instance()) {
        // Installed: the program in <prefix>/bin or <prefix>/lib/quorvella, the models in
        // <prefix>/share/quorvella/models.
        const QString program = QCoreApplication::applicationDirPath();
        folders << program + QStringLiteral("/../share/quorvella/models")
                << program + QStringLiteral("/../../share/quorvella/models");
    }
    folders << QStringLiteral(QV_SEGMENTER_MODEL_DIR);
    for (const QString &folder : folders) {
        const QString file = folder + QStringLiteral("/selfie_segmentation_landscape.tflite");
        if (QFileInfo(file).isFile()) {
            return QFileInfo(file).absoluteFilePath();
        }
    }
    return {};
}

} // namespace qv::camera
