// The multimedia module's entry and its functions (see platform/multimedia/multimediamodule.h):
// Qt Multimedia's sound effects, player and video widget.

#include "platform/multimedia/multimediamodule.h"

#include <QCoreApplication>
#include <QHash>
#include <QMediaPlayer>
#include <QSoundEffect>
#include <QVideoFrame>
#include <QVideoSink>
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

// Whether a view shows a clip's pictures, and who is told when that changes.
class PicturesShown : public QObject
{
public:
    explicit PicturesShown(QObject *parent)
        : QObject(parent)
    { }

    void set(bool value)
    {
        if (value == shown)
            return;
        shown = value;
        if (tell)
            tell(value);
    }

    bool shown = false;
    std::function<void(bool)> tell;
};

PicturesShown *picturesShownOf(QWidget *view)
{
    for (QObject *child : view ? view->children() : QObjectList())
        if (auto *pictures = dynamic_cast<PicturesShown *>(child))
            return pictures;
    return nullptr;
}

QWidget *makeVideoView(QWidget *parent)
{
    auto *view = new QVideoWidget(parent);
    auto *player = new QMediaPlayer(view);
    auto *pictures = new PicturesShown(view);
    player->setVideoOutput(view);
    player->setLoops(1);
    // Over and over: back to the start at the end. A clip that cannot be played shows nothing.
    QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player,
                     [player, pictures](QMediaPlayer::MediaStatus status) {
                         if (status == QMediaPlayer::EndOfMedia) {
                             player->setPosition(0);
                             player->play();
                         } else if (status == QMediaPlayer::InvalidMedia) {
                             pictures->set(false);
                         }
                     });
    QObject::connect(player, &QMediaPlayer::errorOccurred, pictures,
                     [pictures] { pictures->set(false); });
    QObject::connect(view->videoSink(), &QVideoSink::videoFrameChanged, pictures,
                     [player, pictures](const QVideoFrame &frame) {
                         if (frame.isValid() && !player->source().isEmpty())
                             pictures->set(true);
                     });
    return view;
}

void playVideo(QWidget *view, const QUrl &source)
{
    auto *player = view ? view->findChild<QMediaPlayer *>() : nullptr;
    if (!player)
        return;
    player->stop();
    // Until the new clip's first picture the view shows none of its own.
    if (auto *pictures = picturesShownOf(view))
        pictures->set(false);
    player->setSource(source);
    if (source.isEmpty())
        return;
    player->play();
}

void setPicturesShown(QWidget *view, std::function<void(bool shown)> shown)
{
    if (auto *pictures = picturesShownOf(view))
        pictures->tell = std::move(shown);
}

} // namespace

extern "C" __attribute__((visibility("default"))) const qv::multimedia::MultimediaFunctions *
qv_multimedia_functions()
{
    // QtMultimedia's FFmpeg backend unless one was chosen (the GStreamer one hangs here); before
    // the first media object exists.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    static const qv::multimedia::MultimediaFunctions table{&playSound, &makeVideoView, &playVideo,
                                                           &setPicturesShown};
    return &table;
}
