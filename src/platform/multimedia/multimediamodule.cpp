/*
 * Reaches the multimedia module through its function table: one fixed request names the module,
 * and opening it, checking its file and playing a sound go through that request.
 */
#include "platform/multimedia/multimediamodule.h"

#include "modules/quorvella-multimedia.h"
#include "platform/loader/loadablemodule.h"

namespace qv::multimedia {

namespace {

const modules::ModuleRequest &multimediaModule()
{
    static const modules::ModuleRequest request{kMultimediaModuleFile, kMultimediaModuleEntry,
                                                QV_BUILD_ID_QUORVELLA_MULTIMEDIA,
                                                "Sounds and the tour's videos are unavailable"};
    return request;
}

} // namespace

const MultimediaFunctions *multimediaFunctions()
{
    return modules::openTable<MultimediaFunctions>(multimediaModule());
}

QString multimediaModuleFileProblem()
{
    return modules::fileProblem(multimediaModule());
}

void playSound(const QUrl &source, float volume)
{
    // A null table means the module cannot be used, so the sound is dropped without telling the
    // caller.
    if (const MultimediaFunctions *functions = multimediaFunctions())
        functions->playSound(source, volume);
}

} // namespace qv::multimedia
