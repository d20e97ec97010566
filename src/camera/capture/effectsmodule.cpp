// The camera effects module's entry: the engine behind effectsengine.h's interface, over
// ImageVisuals. Frames and results cross as QImage views of the same pixels.

#include "camera/capture/effectsengine.h"
#include "camera/capture/imagevisuals.h"
#include "camera/capture/personmodel.h"

#include <opencv2/core.hpp>

namespace qv::camera {

namespace {

// A view of the image's pixels (no copy, no detach); the image must outlive it.
cv::Mat wrap(const QImage &image)
{
    return {image.height(), image.width(), CV_8UC4, const_cast<uchar *>(image.constBits()),
            size_t(image.bytesPerLine())};
}

void releaseHeld(void *held)
{
    delete static_cast<cv::Mat *>(held);
}

class ModuleEngine : public EffectsEngine
{
public:
    ModuleEngine(std::shared_ptr<PersonSegmenter> segmenter, double (*now)())
        : m_engine(std::move(segmenter),
                   now ? std::function<double()>([now] { return now(); })
                       : std::function<double()>())
    { }

    QImage process(const QImage &frame, const QImage &background,
                   const EffectFrameSettings &settings, bool *personDetected) override
    {
        if (frame.isNull() || frame.format() != QImage::Format_ARGB32_Premultiplied) {
            return {};
        }
        m_engine.inputAmount = settings.inputAmount;
        m_engine.inputRadius = settings.inputRadius;
        m_engine.shouldtouchUp = settings.touchUp;
        m_engine.shouldAutoLight = settings.autoLight;
        m_engine.cutoutFrameEnabled = settings.cutoutFrame.showFrame;
        m_engine.cutoutFrameColorHex = settings.cutoutFrame.colorHex;
        m_engine.cutoutFrameIsRainbow = settings.cutoutFrame.isRainbow;
        m_engine.cutoutFrameGlowEnabled = settings.cutoutFrame.enableGlow;
        m_engine.cutoutFrameDisplaySize = settings.cutoutFrame.displaySize;
        const bool useBackground = settings.background && !background.isNull()
            && background.format() == QImage::Format_ARGB32_Premultiplied;
        const auto result
            = m_engine.process(wrap(frame), settings.blur, settings.cutout, useBackground,
                               useBackground ? wrap(background) : cv::Mat());
        if (!result || result->empty()) {
            return {};
        }
        if (settings.cutout && personDetected) {
            *personDetected = m_engine.didDetectPersonInLastCutout;
        }
        if (result->data == frame.constBits()) {
            return frame;
        }
        if (useBackground && result->data == background.constBits()) {
            return background;
        }
        // The result holds its buffer until the image's last copy goes: the engine does not
        // reuse a buffer that someone else still holds.
        auto *held = new cv::Mat(*result);
        return {held->data,
                held->cols,
                held->rows,
                int(held->step),
                QImage::Format_ARGB32_Premultiplied,
                &releaseHeld,
                held};
    }

private:
    ImageVisuals m_engine;
};

std::unique_ptr<EffectsEngine> createEngine(const EffectsHost &host,
                                            std::shared_ptr<PersonSegmenter> segmenter,
                                            const QString &modelPath)
{
    if (host.log) {
        setEffectsLog(host.log);
    }
    // Each preview processes its frames on its own queue, one at a time, within a frame's time on
    // one core: OpenCV's loops stay on that thread instead of starting workers on every core,
    // which a recording's encoder needs beside the camera.
    cv::setNumThreads(1);
    if (!segmenter && !modelPath.isEmpty()) {
        segmenter = loadPersonSegmenter(modelPath);
    }
    return std::make_unique<ModuleEngine>(std::move(segmenter), host.now);
}

} // namespace

} // namespace qv::camera

extern "C" __attribute__((visibility("default"))) const qv::camera::CameraEffectsFunctions *
qv_camera_effects_functions()
{
    static const qv::camera::CameraEffectsFunctions table{
        &qv::camera::createEngine,
    };
    return &table;
}
