#include "platform/imaging/imagingmodule.h"

#include "modules/quorvella-imaging.h"
#include "platform/loader/loadablemodule.h"

namespace qv::imaging {

const ImagingFunctions *imagingFunctions()
{
    return modules::openTable<ImagingFunctions>({kImagingModuleFile, kImagingModuleEntry,
                                                 QV_BUILD_ID_QUORVELLA_IMAGING,
                                                 "Scrolling registration is unavailable"});
}

} // namespace qv::imaging
