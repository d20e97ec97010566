// The multimedia module's entry and its functions (see platform/multimedia/multimediamodule.h):
// Qt Multimedia's sound effects, player and video widget.

#include "platform/multimedia/multimediamodule.h"

#include <QCoreApplication>
#include <QHash>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QVideoWidget>

namespace {

void playSound(const QUrl &source, float volume)
{
    // Loaded once per source and kept: the first play of a sound decodes its file.
    static QHash<QUrl, QSoundEffect *> effects;
    QSoundEffect *&effect = effects[source];
    if (!effect) {
        effect = new QSoundEffect(QCoreApplication::instance());
        effect->setSource(source);
    }
    if (effect->status() == QSoundEffect::Error)
        return;
    effect->setVolume(volume);
    effect->play();
}

QWidget *makeVideoView(QWidget *parent)
{
    auto *view = new QVideoWidget(parent);
    auto *player = new QMediaPlayer(view);
    player->setVideoOutput(view);
    player->setLoops(1);
    // Over and over: back to the start at the end.
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player,
                     [player](QMediaPlayer::MediaStatus status) {
                         if (status == QMediaPlayer::EndOfMedia) {
                             player->setPosition(0);
                             player->play();
                         }
                     });
    return view;
}

void playVideo(QWidget *view, const QUrl &source)
{
    auto *player = view ? view->findChild<QMediaPlayer *>() : nullptr;
    if (!player)
        return;
    player->stop();
    if (source.isEmpty())
        return;
    player->setSource(source);
    player->play();
}

} // namespace

extern "C" __attribute__((visibility("default"))) const qv::multimedia::MultimediaFunctions *
qv_multimedia_functions()
{
    // QtMultimedia's FFmpeg backend unless one was chosen (the GStreamer one hangs here); before
    // the first media object exists.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    static const qv::multimedia::MultimediaFunctions table{&playSound, &makeVideoView, &playVideo};
    return &table;
}
