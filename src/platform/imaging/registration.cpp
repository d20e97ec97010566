#include "platform/imaging/registration.h"

#include "platform/imaging/imagingmodule.h"

namespace qv::imaging {

// The search itself is OpenCV's part, in the imaging module (opencv/registration.cpp).
std::optional<Translation> registerTranslation(const QImage &reference, const QImage &floating)
{
    if (reference.isNull() || floating.isNull() || reference.size() != floating.size())
        return std::nullopt;
    const ImagingFunctions *functions = imagingFunctions();
    Translation answer;
    if (!functions || !functions->registerTranslation(reference, floating, answer))
        return std::nullopt;
    return answer;
}

} // namespace qv::imaging
