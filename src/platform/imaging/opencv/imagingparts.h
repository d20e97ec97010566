#pragma once

// The functions of the imaging module's table (platform/imaging/imagingmodule.h), with the
// contracts stated there.

#include "platform/imaging/registration.h"

class QImage;

namespace qv::imaging::opencv {

bool registerTranslation(const QImage &reference, const QImage &floating, Translation &answer);

} // namespace qv::imaging::opencv
