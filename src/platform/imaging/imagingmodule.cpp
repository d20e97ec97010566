#include "platform/imaging/imagingmodule.h"

#include "platform/loader/loadablemodule.h"

namespace qv::imaging {

const ImagingFunctions *imagingFunctions()
{
    return modules::openTable<ImagingFunctions>(
        {kImagingModuleFile, kImagingModuleEntry,
         "Image filters and scrolling registration are unavailable"});
}

} // namespace qv::imaging
