/*
 * Gives access to the imaging module's function table, or to the reason it cannot be had. All
 * three functions pass the same request, so they ask about the same file, entry and build id.
 */
#include "platform/imaging/imagingmodule.h"

#include "modules/quorvella-imaging.h"
#include "platform/loader/loadablemodule.h"

namespace qv::imaging {

namespace {

const modules::ModuleRequest &imagingModule()
{
    static const modules::ModuleRequest request{kImagingModuleFile, kImagingModuleEntry,
                                                QV_BUILD_ID_QUORVELLA_IMAGING,
                                                "Scrolling registration is unavailable"};
    return request;
}

} // namespace

const ImagingFunctions *imagingFunctions()
{
    return modules::openTable<ImagingFunctions>(imagingModule());
}

QString registrationProblem()
{
    QString problem;
    // The text is used only when no table came back.
    return modules::openTable<ImagingFunctions>(imagingModule(), &problem) ? QString() : problem;
}

QString imagingModuleFileProblem()
{
    return modules::fileProblem(imagingModule());
}

} // namespace qv::imaging
