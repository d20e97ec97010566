#include "platform/imaging/imagingmodule.h"

#include "core/log.h"
#include "platform/imaging/loadablemodule.h"

#include <mutex>

namespace qv::imaging {

const ImagingFunctions *imagingFunctions()
{
    static std::once_flag once;
    static const ImagingFunctions *functions = nullptr;
    std::call_once(once, [] {
        QString error;
        const auto entry = reinterpret_cast<ImagingEntry>(
            modules::openEntry(QLatin1String(kImagingModuleFile), kImagingModuleEntry, &error));
        const ImagingFunctions *table = entry ? entry() : nullptr;
        if (entry && (!table || table->version != ImagingFunctions::kVersion)) {
            error = QLatin1String(kImagingModuleFile)
                + QStringLiteral(" is of another version of the program");
            table = nullptr;
        }
        if (!table) {
            Logger::log(QStringLiteral("Image filters and scrolling registration are unavailable: ")
                            + error,
                        LogType::Error);
        }
        functions = table;
    });
    return functions;
}

} // namespace qv::imaging
