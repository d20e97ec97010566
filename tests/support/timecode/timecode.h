#pragma once

// A time code a recording can be read back by: the monotonic clock's milliseconds (CLOCK_MONOTONIC,
// the low 32 bits, the clock the program's own frame times and qv::monotonicNanos use) drawn as
// bands of large black and white blocks across a scene. A band reads, from the left: the guard
// white-black, 32 bits (most significant first, white for 1), a parity block (white when the bits
// hold an odd number of ones), the guard black-white. Bands stand at a fixed share of the scene's
// height, and a block's size is a share of its width, so a frame of the scene that was scaled
// reads as well as one at the screen's size. Each block is read at its centre and near its top
// and bottom edges: a band painted half before and half after a change, a block blurred by
// scaling or coding, or a wrong parity leaves that band unread, and two bands of one frame that
// read differently leave the frame unread (parts of it were grabbed at different times).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvtest::timecode {

inline constexpr int kBits = 32;
// Guard, bits, parity and guard, with a block's width of margin on each side.
inline constexpr int kSlots = 2 + kBits + 1 + 2 + 2;

// The monotonic clock's milliseconds, as the code carries them.
uint32_t now();

// Milliseconds from `earlier` to `later` (codes wrap after 49 days).
inline int32_t elapsed(uint32_t earlier, uint32_t later)
{
    return static_cast<int32_t>(later - earlier);
}

// One block of a band: its place in a scene of `width` x `height`, and its colour.
struct Block
{
    int x = 0;
    int y = 0;
    int size = 0;
    bool white = false;
};

// The blocks of every band for `code` in a scene of that size (the guards, bits and parity).
std::vector<Block> blocks(uint32_t code, int width, int height);

// Draws the scene for `code` into a 32-bit picture (BGRA or RGBA): a dark grey background and
// the bands.
void paint(uint32_t *pixels, int width, int height, int stridePixels, uint32_t code);

// The code in a picture's brightness: a luma plane (Y of YUV) or a grey picture, 8 bits a pixel.
// None when no band reads or two bands disagree.
std::optional<uint32_t> read(const uint8_t *luma, int width, int height, int stride);

// One video frame of a recording: its presentation time in seconds and the code it shows.
struct Frame
{
    double seconds = 0;
    std::optional<uint32_t> code;
};

// What a recording holds, read with libavformat and libavcodec.
struct Recording
{
    std::string error; // empty when the file was read
    std::vector<Frame> frames; // in presentation order
    double frameRate = 0; // the video stream's own rate (frames a second), 0 when unknown
    std::optional<double> audioStart; // the first audio sample's time in seconds
    // The time in seconds at which the sound track ends: where its samples end, as the file's
    // sample durations say (the last packet's end where the file gives none).
    double audioEnd = 0;
    // The time at which the video track ends, its last picture shown until then: where its
    // last sample in decoding order ends, as the file's sample durations say (not the last
    // picture's time plus its duration, which a B-frame's reordering may carry past that).
    double videoEnd = 0;
};

// Decodes every video frame of `path` (MP4, fragmented MP4 such as joined HLS segments, or
// anything else libavformat opens) and reads its code.
Recording readRecording(const std::string &path);

} // namespace qvtest::timecode
