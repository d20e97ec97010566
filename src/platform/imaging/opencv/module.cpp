// The imaging module's entry: the table the program asks for when it first registers two frames.

#include "platform/imaging/imagingmodule.h"
#include "platform/imaging/opencv/imagingparts.h"

extern "C" __attribute__((visibility("default"))) const qv::imaging::ImagingFunctions *
qv_imaging_functions()
{
    static const qv::imaging::ImagingFunctions table{
        &qv::imaging::opencv::registerTranslation,
    };
    return &table;
}
