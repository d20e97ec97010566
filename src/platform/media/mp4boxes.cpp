/*
 * Reads and builds MP4 boxes, both in byte arrays and straight from a file. Header parsing sits in
 * readBoxHeader, which refuses a box that does not fit the room it is given; boxAt turns its
 * result into positions, and the list, search and file walks step from one box's end to the next.
 * Since an accepted box is at least as long as its header, these loops move forward on each step
 * and come to an end.
 */
#include "platform/media/mp4boxes.h"

#include <QFile>

#include <limits>

namespace qv::mp4 {

quint64 bigEndian(const QByteArray &bytes, qsizetype at, int width)
{
    quint64 value = 0;
    for (int i = 0; i < width; ++i) {
        // Without the cast a byte from 0x80 up could be sign-extended and spoil the higher bytes.
        // 00 00 01 02 gives 258. The caller makes sure that the bytes exist.
        value = (value << 8) | static_cast<uchar>(bytes[at + i]);
    }
    return value;
}

void putBigEndian(QByteArray &bytes, qsizetype at, int width, quint64 value)
{
    for (int i = 0; i < width; ++i) {
        // Highest byte first: 258 in four bytes becomes 00 00 01 02. Bits that do not fit in
        // `width` are dropped.
        bytes[at + i] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xff);
    }
}

std::optional<BoxHeader> readBoxHeader(const QByteArray &head, quint64 room)
{
    if (head.size() < 8 || room < 8) {
        return std::nullopt;
    }
    BoxHeader header;
    header.type = head.mid(4, 4);
    header.length = bigEndian(head, 0, 4);
    if (header.length == 1) {
        if (head.size() < 16 || room < 16) {
            return std::nullopt;
        }
        header.length = bigEndian(head, 8, 8);
        header.headerLength = 16;
    }
    // A size of 0 (a box that runs to the end of a file whose writer never closed it) is not
    // a whole box.
    if (header.length < quint64(header.headerLength) || header.length > room) {
        return std::nullopt;
    }
    return header;
}

std::optional<Box> boxAt(const QByteArray &bytes, qsizetype at, qsizetype to)
{
    if (at < 0 || to > bytes.size() || to - at < 8) {
        return std::nullopt;
    }
    const auto header = readBoxHeader(bytes.mid(at, 16), quint64(to - at));
    if (!header) {
        return std::nullopt;
    }
    // The casts cannot overflow: the length was checked against `to - at`, itself a qsizetype.
    return Box{header->type, at, at + header->headerLength, at + qsizetype(header->length)};
}

// An empty range gives an empty list, which is not the same as the no-value result for a broken
// box.
std::optional<std::vector<Box>> boxesIn(const QByteArray &bytes, qsizetype from, qsizetype to)
{
    std::vector<Box> boxes;
    for (qsizetype at = from; at < to;) {
        auto box = boxAt(bytes, at, to);
        if (!box) {
            return std::nullopt;
        }
        at = box->end;
        boxes.push_back(std::move(*box));
    }
    return boxes;
}

std::optional<std::vector<Box>> childrenOf(const QByteArray &bytes, const Box &box)
{
    // Fits only a box whose contents are boxes from the first byte; where version or other fields
    // come first, call boxesIn with a later start.
    return boxesIn(bytes, box.body, box.end);
}

std::optional<Box> findBox(const QByteArray &bytes, qsizetype from, qsizetype to, const char *type)
{
    for (qsizetype at = from; at < to;) {
        auto box = boxAt(bytes, at, to);
        if (!box) {
            return std::nullopt;
        }
        // Returns at once, so damage after the match goes unnoticed here, while boxesIn would
        // reject the whole range.
        if (box->type == type) {
            return box;
        }
        at = box->end;
    }
    return std::nullopt;
}

QByteArray makeBox(const char *type, const QByteArray &body)
{
    const quint64 small = 8 + quint64(body.size());
    // A body of 4294967287 bytes makes 4294967295, the last length that fits 32 bits; one byte
    // more needs the 16-byte header, whose extra 8 bytes are added below.
    const bool large = small > std::numeric_limits<quint32>::max();
    QByteArray box(large ? 16 : 8, '\0');
    putBigEndian(box, 0, 4, large ? 1 : small);
    box.replace(4, 4, type, 4);
    if (large) {
        putBigEndian(box, 8, 8, small + 8);
    }
    return box + body;
}

bool setBoxLength(QByteArray &bytes, const Box &box, quint64 length)
{
    // The header keeps its form, since widening it would shift the contents. `length` counts the
    // header too, and `box.end` is not updated.
    if (box.body - box.start == 16) {
        putBigEndian(bytes, box.start + 8, 8, length);
        return true;
    }
    if (length > std::numeric_limits<quint32>::max()) {
        return false;
    }
    putBigEndian(bytes, box.start, 4, length);
    return true;
}

qint64 walkBoxes(QFile &file, const std::function<void(const QByteArray &type, qint64 end)> &box)
{
    const qint64 size = file.size();
    qint64 at = 0;
    while (at + 8 <= size) {
        if (!file.seek(at)) {
            break;
        }
        // Only the header is read and the contents are skipped by seeking, so large media data is
        // never loaded.
        const auto header = readBoxHeader(file.read(16), quint64(size - at));
        if (!header) {
            break;
        }
        at += qint64(header->length);
        // The callback may move the file position, as the loop seeks again before each read.
        box(header->type, at);
    }
    return at;
}

} // namespace qv::mp4
