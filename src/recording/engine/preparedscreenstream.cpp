#include "recording/engine/preparedscreenstream.h"

#include "core/log.h"

bool PreparedScreenStream::startGrabbing(const std::shared_ptr<const TakeClock> &clock)
{
    if (!source || dynamic_cast<GrabbingEarly *>(source.get()) != nullptr) {
        return false;
    }
    auto early = std::make_unique<GrabbingEarly>(std::move(source), clock, capture.framesHeld,
                                                 encodedSize);
    QString why;
    if (!early->grab(&why)) {
        Logger::log(QStringLiteral("The capture could not start early: ") + why,
                    LogType::Recording);
        return false; // the source went with it: the take makes its own
    }
    source = std::move(early);
    return true;
}
