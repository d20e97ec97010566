#pragma once

// The frames the program and its text-reading helper ("quorvella-read-text") exchange over the
// helper's standard input and output. A frame is a kind byte, the payload's length (32 bits) and
// the payload; numbers are in the machine's own byte order (both ends run on one machine).
//
//   program -> helper
//     'L' load the engines: u32 workers. Answered by 'l' (no payload) once they are loaded.
//     'R' read: u32 workers, u32 pages, then each page: u32 width, u32 height and its 8-bit grey
//         pixels, row after row. Answered by one 'p' per piece of work as it begins (at most
//         kMaxPiecesPerPage for each page) and then 'r': for each page a u8, 1 when read, then
//         u32 lines, each line: u32 length, its text (length UTF-16 units), its box and one box
//         per unit (four doubles each: x, y, width, height).
//
// Either side treats what it receives as untrusted: every length and count is checked against
// the bytes that are there before anything is allocated for it, and a box that is not inside the
// page (a number that is not finite, a negative size, an edge below 0 or past 1) or that covers
// no whole pixel of it makes the answer malformed. The empty box (no width and no height) is no
// place: it stands for a unit the reader has no box for, the space between two words.

#include "platform/vision/textrecognition.h"

#include <QByteArray>
#include <QImage>

#include <cstddef>
#include <optional>
#include <vector>

namespace qv::vision::frames {

enum Kind : char {
    kLoad = 'L',
    kLoaded = 'l',
    kRead = 'R',
    kProgress = 'p',
    kAnswer = 'r',
};

constexpr size_t kHeaderSize = 5;
// The largest payloads accepted: a request holds the pages' pixels, an answer their text.
constexpr quint32 kMaxRequest = 1U << 30;
constexpr quint32 kMaxAnswer = 64U << 20;
// Pages wider or taller than this are not sent (nor accepted).
constexpr quint32 kMaxSide = 1U << 16;
// The pieces of work (bands) one page is read in, at most.
constexpr size_t kMaxPiecesPerPage = 8;

using Readings = std::vector<std::optional<std::vector<TextObservation>>>;

struct Header
{
    char kind = 0;
    quint32 length = 0;
};

// A frame's header; none when the payload's length does not fit in its 32 bits.
std::optional<QByteArray> frameHeader(char kind, size_t length);
// A whole frame; empty when the payload is too long for one.
QByteArray frame(char kind, const QByteArray &payload = {});
Header parseHeader(const char *bytes);

// The helper's ends of its pipes. readExactly reads size bytes from fd, going on after an
// interrupted or a short read; false when the input ends or fails first. writeFrame writes a
// whole frame to fd; false when the payload is too long for a frame or the output fails.
bool readExactly(int fd, char *into, size_t size);
bool writeFrame(int fd, char kind, const QByteArray &payload = {});

QByteArray loadPayload(int workers);
std::optional<int> parseLoad(const QByteArray &payload);

// The bytes of a read request for pages of these sizes; none when a page is wider or taller
// than kMaxSide or the request would be larger than kMaxRequest (the helper refuses both).
std::optional<size_t> readPayloadSize(const std::vector<QSize> &pages);
// The pages must be 8-bit grey. Empty when readPayloadSize() refuses them.
QByteArray readPayload(const std::vector<QImage> &pages, int workers);
struct ReadRequest
{
    int workers = 1;
    std::vector<QImage> pages;
};
std::optional<ReadRequest> parseRead(const QByteArray &payload);

QByteArray answerPayload(const Readings &readings);
// None when the payload is not a well-formed answer for pages of these sizes.
std::optional<Readings> parseAnswer(const QByteArray &payload, const std::vector<QSize> &pages);

} // namespace qv::vision::frames
