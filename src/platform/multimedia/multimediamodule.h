#pragma once

// The parts of the program that play sound or video with Qt Multimedia: the module
// quorvella-multimedia.so (built from qt/) beside the program, opened on first use through this
// table of plain functions. Linked, Qt Multimedia and the sound server's library it links were
// loaded and started by every start of the program, though only the capture sound, the
// recording's countdown chime and the video tour use them. Without the module (or with one of
// another build) the sounds are not played and the tour shows no video; that is logged once.

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace qv::multimedia {

struct MultimediaFunctions
{
    // Plays a short sound (a WAV file: a qrc: resource or a local file) at a volume from 0 to 1,
    // on the application's thread. Each source is loaded once and kept; one that cannot be
    // played is skipped.
    void (*playSound)(const QUrl &source, float volume) = nullptr;
    // A video view, a child of `parent`, that plays what playVideo gives it; on the application's
    // thread.
    QWidget *(*makeVideoView)(QWidget *parent) = nullptr;
    // Plays `source` in a view of makeVideoView from its start, over and over; an empty address
    // stops it.
    void (*playVideo)(QWidget *view, const QUrl &source) = nullptr;
    // Tells `shown` whether the view shows a clip's pictures: true at the first picture of a clip,
    // false when a new clip starts (or playing stops) and when the clip cannot be played. One
    // function per view; an empty one stops the telling.
    void (*setPicturesShown)(QWidget *view, std::function<void(bool shown)> shown) = nullptr;
};

inline constexpr char kMultimediaModuleFile[] = "quorvella-multimedia.so";
inline constexpr char kMultimediaModuleEntry[] = "qv_multimedia_functions";

// The module's table, opened on the first call; null when the module cannot be used.
const MultimediaFunctions *multimediaFunctions();

// Why the module's file would be refused, from the checks made before it is mapped (nothing is
// mapped); empty when they pass.
QString multimediaModuleFileProblem();

// Plays a short sound when the module is there (see MultimediaFunctions::playSound).
void playSound(const QUrl &source, float volume = 1.0F);

} // namespace qv::multimedia
