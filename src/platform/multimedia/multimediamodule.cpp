#include "platform/multimedia/multimediamodule.h"

#include "modules/quorvella-multimedia.h"
#include "platform/loader/loadablemodule.h"

namespace qv::multimedia {

const MultimediaFunctions *multimediaFunctions()
{
    return modules::openTable<MultimediaFunctions>(
        {kMultimediaModuleFile, kMultimediaModuleEntry, QV_BUILD_ID_QUORVELLA_MULTIMEDIA,
         "Sounds and the tour's videos are unavailable"});
}

void playSound(const QUrl &source, float volume)
{
    if (const MultimediaFunctions *functions = multimediaFunctions())
        functions->playSound(source, volume);
}

} // namespace qv::multimedia
