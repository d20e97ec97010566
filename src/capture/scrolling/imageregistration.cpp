#include "capture/scrolling/imageregistration.h"

#include <cmath>

ImageRegistration::Result
ImageRegistration::evaluate(const std::optional<qv::imaging::Translation> &answer,
                            double frameHeight, double previewHeight)
{
    Result result;
    if (!answer) {
        result.failed = true;
        return result;
    }
    const double ty = answer->ty;
    const double accumulated = previousTranslationYAxis + ty;
    if (accumulated > 0 || ty > 0) {
        // The content moved backwards: no cut, and the offset is remembered as it was seen.
        result.failed = true;
        previousTranslationYAxis = std::abs(ty);
        return result;
    }
    result.noMovement = accumulated == 0;
    // The frame's bottom goes |accumulated| points below the preview's bottom.
    Placement placement;
    placement.previewHeight = previewHeight - accumulated;
    placement.frameTop = placement.previewHeight - frameHeight;
    result.composite = placement;
    previousTranslationYAxis = std::abs(ty);
    result.transform = answer;
    result.tooFast = movementThreshold > accumulated;
    return result;
}
