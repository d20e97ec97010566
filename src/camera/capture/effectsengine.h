#pragma once

// The camera's effect engine as the preview sees it. The engine (imagevisuals.h and its filters,
// over OpenCV) lives in the module quorvella-camera-effects.so beside the program, which the
// preview opens when it first processes a frame: a program that never applies a camera effect
// neither maps nor initialises OpenCV. Frames cross as QImage (ARGB32 premultiplied); nothing of
// OpenCV crosses.

#include "core/log.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace qv::camera {

// Finds the person in a frame (imagevisuals.h); only the engine and segmenters built against it
// see its definition.
class PersonSegmenter;

struct CutoutFrameSettings
{
    bool showFrame = false;
    uint32_t colorHex = 0x4F9CFD;
    bool isRainbow = false;
    bool enableGlow = false;
    QSizeF displaySize;
    bool operator==(const CutoutFrameSettings &other) const = default;
};

// The engine's settings that the preview's owner sets on the main thread; read per frame.
struct EffectSettings
{
    std::atomic<double> inputAmount{1.0};
    std::atomic<double> inputRadius{1.0};
    std::atomic<bool> shouldtouchUp{false};
    std::atomic<bool> shouldAutoLight{false};
    // Whether the last cut-out frame held a person.
    std::atomic<bool> didDetectPersonInLastCutout{false};
};

// What one frame is processed with.
struct EffectFrameSettings
{
    bool blur = false;
    bool cutout = false;
    bool background = false;
    double inputAmount = 1.0;
    double inputRadius = 1.0;
    bool touchUp = false;
    bool autoLight = false;
    CutoutFrameSettings cutoutFrame;
};

class EffectsEngine
{
public:
    virtual ~EffectsEngine() = default;
    // The processed frame at the frame's size (ARGB32 premultiplied): the frame or the
    // background themselves, or an image over one of the engine's buffers, which the engine does
    // not reuse while any copy of the image lives. Null only for a null frame. `background` is
    // the replacement background at the frame's size (null: none). Sets `personDetected` for
    // cut-out frames. Called on one thread at a time.
    virtual QImage process(const QImage &frame, const QImage &background,
                           const EffectFrameSettings &settings, bool *personDetected)
        = 0;
};

// The program's services the engine uses: its log and its clock (seconds; tests move it).
struct EffectsHost
{
    void (*log)(const QString &message, LogType type) = nullptr;
    double (*now)() = nullptr;
};

struct CameraEffectsFunctions
{
    // A new engine that finds the person with `segmenter`, else with the person model at
    // `modelPath` (read now; a failure is logged), else finds nobody.
    std::unique_ptr<EffectsEngine> (*createEngine)(const EffectsHost &host,
                                                   std::shared_ptr<PersonSegmenter> segmenter,
                                                   const QString &modelPath)
        = nullptr;
};

inline constexpr char kCameraEffectsModuleFile[] = "quorvella-camera-effects.so";
inline constexpr char kCameraEffectsModuleEntry[] = "qv_camera_effects_functions";
using CameraEffectsEntry = const CameraEffectsFunctions *(*)();

// The module's table, opened on the first call (once, whichever thread asks first); null when the
// module is missing or does not match, which is logged once.
const CameraEffectsFunctions *cameraEffectsFunctions();

// Why the module's file would be refused, from the checks made before it is mapped (nothing is
// mapped); empty when they pass.
QString cameraEffectsModuleFileProblem();

// The installed person model: $QUORVELLA_SEGMENTER_MODEL when set, else the first existing file
// among the share/quorvella/models folder of the program's installation prefix and the folder the
// build was configured with. Empty when none exists.
QString personModelPath();

// Why the person model at `path` cannot find anybody (empty when it can): the file is read and
// prepared as the engine reads it, not run. Blur, backgrounds and the cut-out are offered only
// with a model that passes.
QString personModelProblem(const QString &path);

} // namespace qv::camera
