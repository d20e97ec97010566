#pragma once

// Reading the text in an image: each line of text with its characters and their boxes. Boxes are
// normalised to the image (0 to 1 across and up) with the origin at the bottom-left corner, so a
// caller can place them on a picture of any size. Recognition runs on the calling thread and on
// helper threads of its own; the engines (one per thread, loaded once) are kept for the next call
// until released.

#include <QImage>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace qv::vision {

// One line of recognised text.
struct TextObservation
{
    // The words of the line joined by single blanks.
    QString text;
    // The whole line.
    QRectF boundingBox;
    // One box per character of `text`; a null box for the blanks between words.
    std::vector<QRectF> characterBoxes;

    // The smallest box holding the characters start .. start + length - 1 that have a box; none
    // when the range lies outside the text or holds no character with a box.
    std::optional<QRectF> boundingBoxOf(qsizetype start, qsizetype length) const;
};

struct RecognitionOptions
{
    // Worker threads, the calling one included; 0 picks as many as the process may use (at most
    // four).
    int threads = 0;
    // Asked between pieces of work: true stops the run (the result is then none).
    std::function<bool()> cancelled;
    // Told once, with a short reason, when pictures that hold text could not be read: the text
    // reader is missing, ended, went silent or answered something else, or the pictures are too
    // large to read. Not told for a cancelled run.
    std::function<void(const QString &why)> failed = {};
};

// The lines of text in the image, top to bottom. None when the engine cannot be loaded or the
// run was cancelled; an image without text gives an empty list.
std::optional<std::vector<TextObservation>> recognizeText(const QImage &image,
                                                          const RecognitionOptions &options = {});

// Reads several images with one set of workers, so that a small image does not leave workers
// idle: one result per image, as recognizeText gives it. When the run is cancelled or fails, the
// images not completely read are none.
std::vector<std::optional<std::vector<TextObservation>>>
recognizeTexts(const std::vector<QImage> &images, const RecognitionOptions &options = {});

// Loads the engines a reading with `threads` workers uses (0: as for recognizeText's default), so
// that the next reading starts at once. Blocks while they load: call it on a worker thread.
void preloadEngines(int threads = 0);

// Unloads the kept engines (each holds its model, several MiB) when no reading is expected soon;
// an engine in use is kept until its reading ends. The next reading loads them again.
void releaseEngines();

// The rows where the image may be cut into `parts` bands without cutting through text: rows in
// long runs without edges, each as close as possible to an even split. Fewer cuts when there is
// no such row near a split. (Pixel rows, ascending.)
std::vector<int> bandCuts(const QImage &grey, int parts);

} // namespace qv::vision
