/*
 * Locates what the camera effects need at run time: the function table of a loadable module and
 * the person model's file. One shared request serves both opening the module and checking its
 * file, so the two use the same name and build id. The model's path is searched for separately,
 * and its content is checked by reading it.
 */
#include "camera/capture/effectsengine.h"

#include "modules/quorvella-camera-effects.h"
#include "platform/loader/loadablemodule.h"
#include "platform/ml/tflitegraph.h"

#include <QCoreApplication>
#include <QFileInfo>

#ifndef QV_SEGMENTER_MODEL_DIR
#define QV_SEGMENTER_MODEL_DIR "/usr/local/share/quorvella/models"
#endif

namespace qv::camera {

namespace {

const modules::ModuleRequest &cameraEffectsModule()
{
    static const modules::ModuleRequest request{
        kCameraEffectsModuleFile, kCameraEffectsModuleEntry, QV_BUILD_ID_QUORVELLA_CAMERA_EFFECTS,
        "Camera effects are unavailable, frames are shown as they come"};
    return request;
}

} // namespace

const CameraEffectsFunctions *cameraEffectsFunctions()
{
    return modules::openTable<CameraEffectsFunctions>(cameraEffectsModule());
}

QString cameraEffectsModuleFileProblem()
{
    return modules::fileProblem(cameraEffectsModule());
}

QString personModelPath()
{
    // A non-empty override is final: if it names no file, the result is empty and the folders
    // below are not tried.
    const QString override = qEnvironmentVariable("QUORVELLA_SEGMENTER_MODEL");
    if (!override.isEmpty()) {
        return QFileInfo(override).isFile() ? override : QString();
    }
    QStringList folders;
    if (QCoreApplication::instance()) {
        // Installed: the program in <prefix>/bin or <prefix>/lib/quorvella, the models in
        // <prefix>/share/quorvella/models.
        const QString program = QCoreApplication::applicationDirPath();
        // From /opt/qv/bin the first entry gives /opt/qv/share/quorvella/models; from
        // /opt/qv/lib/quorvella the second does.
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

QString personModelProblem(const QString &path)
{
    std::string why;
    // Only success matters here; the model read is dropped.
    if (ml::readMaskModel(path.toStdString(), &why))
        return {};
    return QString::fromStdString(why);
}

} // namespace qv::camera
