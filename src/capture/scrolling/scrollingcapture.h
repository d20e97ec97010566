#pragma once

// Turns the frames of a scrolling capture into one tall image. Every frame is registered against
// a reference frame; once the content has moved up by more than a set part of the frame's height
// since the reference, the newly revealed strip at the bottom of the frame is cut off and kept,
// and the frame becomes the reference. The kept strips are merged into one image whenever six
// are held, so memory stays bounded by the stitched image itself. Along the way the capture
// reports registration messages and a small live preview, and derives the automatic scrolling
// speed from the frame's height.
//
// A footer fixed at the bottom of the area (a chat's input bar, a site's bottom bar) would be cut
// into every strip: once registration finds rows at the bottom that stay, at the first cut,
// strips are cut from above them, the first frame loses them, and the stitched image ends with
// one copy of them from the last frame.
//
// Frames are images whose device pixel ratio is the display's scale: registration works on
// copies of one pixel per point, strips are cut from the full-resolution frames.
//
// Thread-safe: every call runs under one lock (the capture's queue); the callbacks run on the
// caller's thread after the lock is released.

#include "capture/scrolling/imageregistration.h"

#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class ScrollingCapture
{
public:
    ScrollingCapture(const QImage &referenceImage, QString outputPath, qreal screenScale,
                     QSizeF screenSize);
    ScrollingCapture(const ScrollingCapture &) = delete;
    ScrollingCapture &operator=(const ScrollingCapture &) = delete;

    // Registers one frame and cuts a strip when the content has moved far enough. The last
    // frame given again (nothing new came) is a page that stopped: scrollingFinished, even
    // before anything moved, and nothing cut.
    void addFrame(const QImage &frame);
    // The stitched image: the strips stacked top to bottom, with what the last frame revealed
    // since the last cut. None before any frame was registered.
    std::optional<QImage> finalImage();
    // Sends the reference, as registration sees it, as the first preview.
    void publishPreview();
    // Lines per automatic scroll step, 1 to 3: fewer for a low capture area.
    int scrollSpeed() const;
    // The latest frame given to addFrame (null before the first).
    QImage floatingImage() const;
    int nextFrameChangeValue() const { return m_nextFrameChangeValue; }
    QString outputPath() const { return m_outputPath; }
    // Strips held now (the reference frame counts as the first).
    int heldImages() const;
    // Frames registered so far (including those that failed).
    int registeredFrames() const;

    // The preview after each change (small: at most `previewWidth` pixels wide).
    std::function<void(const QImage &preview)> onFinish;
    std::function<void(AutoScrollMessageType)> sendNewMessage;

    static constexpr int maxHeldImages = 6;
    static constexpr int previewWidth = 360;
    // The cut divisor for a frame `frameHeight` points high on a screen `screenHeight` high.
    static int frameChangeValue(double frameHeight, double screenHeight);
    static int speedFor(int frameChangeValue);

private:
    // Registers a new frame against the reference, cuts a strip when it has moved far enough,
    // and says what to send (under the lock).
    void registerFrame(const QImage &frame, std::vector<AutoScrollMessageType> &messages,
                       std::optional<QImage> &preview);
    QImage registrationCopy(const QImage &frame) const;
    // The `points` points of a frame just above its bottom `above` points, at full resolution.
    QImage bottomStrip(const QImage &frame, double points, double above = 0) const;
    // Takes `points` at the bottom as the footer from now on, unless one was settled before
    // (the first frame, held whole until then, loses them).
    void settleFooter(double points);
    // The image with the footer from the last frame beneath it (none settled: the image).
    QImage withFooter(const QImage &image) const;
    void appendImage(const QImage &image);
    QImage mergeImages(const QList<QImage> &images) const;
    void placeInPreview(const QImage &frameCopy, const ImageRegistration::Placement &placement);

    mutable std::mutex m_queue;
    ImageRegistration m_registration;
    QImage m_referenceImage;
    QImage m_resizedReferenceImage;
    QImage m_floatingImage;
    QImage m_floatingCopy;
    QImage m_preview; // scaled to at most previewWidth
    double m_previewHeight = 0; // in points
    QList<QImage> m_newImages;
    std::optional<qv::imaging::Translation> m_translationTransform;
    // Points at the bottom of every frame that stay: settled at the first cut.
    std::optional<double> m_footer;
    QString m_outputPath;
    qreal m_screenScale = 1;
    QSizeF m_screenSize;
    int m_nextFrameChangeValue = 3;
    bool m_shownWarning = false;
    bool m_hasMoved = false;
    bool m_noNeedToDoMore = false;
    int m_registeredFrames = 0;
};
