#pragma once

// The ISO base media boxes of an MP4 file, read and written: a box starts with its 32-bit size
// and its four-letter type; size 1 means a 64-bit size (`largesize`) follows the type, and the
// box's contents start 16 bytes in instead of 8. Every box reader and writer of the media files
// goes through here.

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QFile;

namespace qv::mp4 {

// One box inside a byte array: its type, where it starts, where its contents start and where
// it ends.
struct Box
{
    QByteArray type;
    qsizetype start = 0;
    qsizetype body = 0;
    qsizetype end = 0;
};

// The box whose header starts `head` (at least 8 bytes; 16 for a 64-bit size), when it is
// whole within `room` bytes from its start: its type, header length and whole length.
struct BoxHeader
{
    QByteArray type;
    int headerLength = 8;
    quint64 length = 0;
};
std::optional<BoxHeader> readBoxHeader(const QByteArray &head, quint64 room);

// The big-endian number of `width` bytes at `at`.
quint64 bigEndian(const QByteArray &bytes, qsizetype at, int width);
void putBigEndian(QByteArray &bytes, qsizetype at, int width, quint64 value);

// The box that starts at `at` and ends by `to`; none when none whole starts there.
std::optional<Box> boxAt(const QByteArray &bytes, qsizetype at, qsizetype to);
// The boxes that lie end to end in bytes[from, to); none when one of them is cut short or runs
// past `to`.
std::optional<std::vector<Box>> boxesIn(const QByteArray &bytes, qsizetype from, qsizetype to);
std::optional<std::vector<Box>> childrenOf(const QByteArray &bytes, const Box &box);
// The first box of `type` among the boxes end to end in [from, to), as far as they are whole.
std::optional<Box> findBox(const QByteArray &bytes, qsizetype from, qsizetype to, const char *type);

// A box of `type` around `body`, with a 64-bit size when a 32-bit one does not hold it.
QByteArray makeBox(const char *type, const QByteArray &body);
// Gives the box at `box.start` the length `length` in the size field it has; false (and nothing
// written) when its 32-bit size field cannot hold it.
bool setBoxLength(QByteArray &bytes, const Box &box, quint64 length);

// Walks the file's top-level boxes in order, each with its type and where it ends, as far as
// they are whole. Returns where the last whole box ends.
qint64 walkBoxes(QFile &file, const std::function<void(const QByteArray &type, qint64 end)> &box);

} // namespace qv::mp4
