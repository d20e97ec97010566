#pragma once

// The table of functions the imaging module (quorvella-imaging.so, built from opencv/) gives the
// program: the OpenCV parts of the image filters and of registration. Images cross as QImage,
// already converted by the caller; nothing of OpenCV crosses.

#include <QImage>

namespace qv::imaging {

struct Translation;

struct ImagingFunctions
{
    // In place on a 32-bit premultiplied image that is not null; radius above 0.
    void (*gaussianBlur)(QImage &image, double radius) = nullptr;
    // In place on a 32-bit premultiplied image that is not null.
    void (*pixellate)(QImage &image, int scale, int originX, int originY) = nullptr;
    // Pictures of the same size, neither null; false when they share no content.
    bool (*registerTranslation)(const QImage &reference, const QImage &floating,
                                Translation &answer)
        = nullptr;
};

inline constexpr char kImagingModuleFile[] = "quorvella-imaging.so";
inline constexpr char kImagingModuleEntry[] = "qv_imaging_functions";
using ImagingEntry = const ImagingFunctions *(*)();

// The module's table, opened on the first call (once, whichever thread asks first); null when the
// module is missing or does not match, which is logged once.
const ImagingFunctions *imagingFunctions();

} // namespace qv::imaging
