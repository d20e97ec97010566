#pragma once

// The functions of the imaging module's table (platform/imaging/imagingmodule.h), with the
// contracts stated there.

#include "platform/imaging/registration.h"

class QImage;

namespace qv::imaging::opencv {

void gaussianBlur(QImage &image, double radius);
void pixellate(QImage &image, int scale, int originX, int originY);
bool registerTranslation(const QImage &reference, const QImage &floating, Translation &answer);

} // namespace qv::imaging::opencv
