#pragma once

// The table of functions the imaging module (quorvella-imaging.so, built from opencv/) gives the
// program: registration, the one part that needs OpenCV. Images cross as QImage; nothing of
// OpenCV crosses.

#include <QImage>
#include <QString>

namespace qv::imaging {

struct Translation;

struct ImagingFunctions
{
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

// Why registration cannot run: the module cannot be opened (it is opened, as the first
// registration would open it). Empty when it can.
QString registrationProblem();

// Why the module's file would be refused, from the checks made before it is mapped (nothing is
// mapped); empty when they pass.
QString imagingModuleFileProblem();

} // namespace qv::imaging
