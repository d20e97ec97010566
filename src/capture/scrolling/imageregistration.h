#pragma once

// The registration state a scrolling capture keeps from frame to frame, and the rule that turns
// one registration answer into a vertical offset, a preview composite and three verdicts.
//
// Offsets follow the y-up convention of registration (see platform/imaging/registration.h): a
// translation ty below 0 means the page scrolled towards its end by |ty| points.

#include "platform/imaging/registration.h"

#include <QImage>

#include <optional>

// The messages a scrolling capture sends while it registers frames, in their stored order.
enum class AutoScrollMessageType : int {
    cursorOutOfBounds = 0,
    showWarning = 1, // registration lost track, or the content moved backwards
    scrollingFinished = 2, // the content stopped moving after it had moved
    scrollGently = 3, // the content moved too far between two frames
    workingOK = 4, // the frame was registered normally
};

class ImageRegistration
{
public:
    // |ty| of the last registered frame against the current reference; 0 at the start of a
    // capture and after each cut.
    double previousTranslationYAxis = 0;
    // Movement between two frames (negative) beyond which the content moved too fast; set to
    // −(frame height / 2.5) for every frame taller than 10 points.
    double movementThreshold = -400;

    // Where the new frame goes in the preview: its top this many points below the preview's top
    // (the preview grows to `previewHeight`).
    struct Placement
    {
        double frameTop = 0;
        double previewHeight = 0;
    };
    struct Result
    {
        std::optional<Placement> composite;
        std::optional<qv::imaging::Translation> transform;
        bool tooFast = false;
        bool noMovement = false;
        bool failed = false;
    };

    // One answer of the registration (none when it found nothing) for a frame `frameHeight`
    // points high over a preview `previewHeight` points high.
    Result evaluate(const std::optional<qv::imaging::Translation> &answer, double frameHeight,
                    double previewHeight);
};
