#include "capture/capturesound.h"

#include <QCoreApplication>
#include <QSoundEffect>
#include <QUrl>

namespace CaptureSound {

void play()
{
    static QSoundEffect *effect = [] {
        auto *e = new QSoundEffect(QCoreApplication::instance());
        e->setSource(QUrl(QStringLiteral("qrc:/sounds/ScreenCapture.wav")));
        e->setVolume(0.6f);
        return e;
    }();
    if (effect->status() == QSoundEffect::Error)
        return;
    effect->play();
}

} // namespace CaptureSound
