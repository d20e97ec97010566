#include "platform/vision/readtextframes.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

namespace qv::vision::frames {

namespace {

// The bytes a line takes at the least: its length and box; and each unit of its text.
constexpr size_t kBoxBytes = 4 * sizeof(double);
constexpr size_t kLineBytes = sizeof(quint32) + kBoxBytes;
constexpr size_t kUnitBytes = sizeof(char16_t) + kBoxBytes;
// How far past the page's edge a box may reach: rounding in the helper's division, no more.
constexpr double kBoxSlack = 1e-6;
// How far short of a pixel's edge a box's edge may stop and still count as on it, in pixels.
constexpr double kPixelSlack = 1e-3;

// Whether the stretch [from, from + extent] of a side of `pixels` pixels (both normalised to
// it) holds at least one whole pixel.
bool holdsAPixel(double from, double extent, int pixels)
{
    const double first = std::ceil(from * pixels - kPixelSlack);
    const double end = std::floor((from + extent) * pixels + kPixelSlack);
    return end - first >= 1;
}

class Writer
{
public:
    void raw(const void *data, size_t size)
    {
        m_bytes.append(static_cast<const char *>(data), qsizetype(size));
    }
    template<typename T>
    void number(T value)
    {
        raw(&value, sizeof(value));
    }
    void box(const QRectF &r)
    {
        for (const double v : {r.x(), r.y(), r.width(), r.height()})
            number(v);
    }
    void reserve(size_t size) { m_bytes.reserve(qsizetype(size)); }
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

// Reads a received payload; every read checks that its bytes are there.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : m_bytes(bytes)
    { }

    size_t left() const { return size_t(m_bytes.size()) - m_at; }
    bool atEnd() const { return m_ok && left() == 0; }
    bool ok() const { return m_ok; }

    const char *raw(size_t size)
    {
        if (!m_ok || size > left()) {
            m_ok = false;
            return nullptr;
        }
        const char *at = m_bytes.constData() + m_at;
        m_at += size;
        return at;
    }
    template<typename T>
    T number()
    {
        T value{};
        if (const char *at = raw(sizeof(T)))
            std::memcpy(&value, at, sizeof(T));
        return value;
    }
    // A box inside the page: boxes are normalised to it, so each edge lies between 0 and 1 (a
    // hair of rounding aside). NaN, an infinity, a negative size or an edge off the page is an
    // error: such a box covers nothing of the picture, and a redaction placed by it would leave
    // the text readable.
    // A box of a page of that size that covers no whole pixel of it (a hair of a box) is an
    // error too, but for the empty box, which is no place at all.
    QRectF box(const QSize &page)
    {
        const double x = number<double>();
        const double y = number<double>();
        const double w = number<double>();
        const double h = number<double>();
        const auto onPage = [](double edge) { return edge >= -kBoxSlack && edge <= 1 + kBoxSlack; };
        // Written so that NaN fails every comparison.
        if (!(onPage(x) && onPage(y) && w >= 0 && h >= 0 && onPage(x + w) && onPage(y + h)))
            m_ok = false;
        else if ((w != 0 || h != 0)
                 && !(holdsAPixel(x, w, page.width()) && holdsAPixel(y, h, page.height())))
            m_ok = false;
        return {x, y, w, h};
    }
    // A count of items of at least `itemBytes` each: more than the bytes left can hold is an
    // error.
    std::optional<size_t> count(size_t itemBytes)
    {
        const auto n = size_t(number<quint32>());
        if (!m_ok || n > left() / itemBytes) {
            m_ok = false;
            return std::nullopt;
        }
        return n;
    }

private:
    const QByteArray &m_bytes;
    size_t m_at = 0;
    bool m_ok = true;
};

} // namespace

std::optional<QByteArray> frameHeader(char kind, size_t length)
{
    if (length > std::numeric_limits<quint32>::max())
        return std::nullopt;
    Writer out;
    out.number(kind);
    out.number(quint32(length));
    return out.take();
}

QByteArray frame(char kind, const QByteArray &payload)
{
    std::optional<QByteArray> bytes = frameHeader(kind, size_t(payload.size()));
    if (!bytes)
        return {};
    bytes->append(payload);
    return *bytes;
}

Header parseHeader(const char *bytes)
{
    Header header;
    header.kind = bytes[0];
    std::memcpy(&header.length, bytes + 1, sizeof(header.length));
    return header;
}

QByteArray loadPayload(int workers)
{
    Writer out;
    out.number(quint32(std::max(workers, 1)));
    return out.take();
}

std::optional<int> parseLoad(const QByteArray &payload)
{
    Reader in(payload);
    const auto workers = in.number<quint32>();
    if (!in.atEnd())
        return std::nullopt;
    return int(std::min<quint32>(workers, 64));
}

std::optional<size_t> readPayloadSize(const std::vector<QSize> &pages)
{
    size_t total = 2 * sizeof(quint32);
    for (const QSize &page : pages) {
        if (page.width() < 0 || page.height() < 0 || quint32(page.width()) > kMaxSide
            || quint32(page.height()) > kMaxSide)
            return std::nullopt;
        total += 2 * sizeof(quint32) + size_t(page.width()) * size_t(page.height());
        if (total > kMaxRequest)
            return std::nullopt;
    }
    return total;
}

QByteArray readPayload(const std::vector<QImage> &pages, int workers)
{
    std::vector<QSize> sizes;
    sizes.reserve(pages.size());
    for (const QImage &page : pages)
        sizes.push_back(page.size());
    const std::optional<size_t> size = readPayloadSize(sizes);
    if (!size)
        return {};
    Writer out;
    out.reserve(*size);
    out.number(quint32(std::max(workers, 1)));
    out.number(quint32(pages.size()));
    for (const QImage &page : pages) {
        out.number(quint32(page.width()));
        out.number(quint32(page.height()));
        for (int y = 0; y < page.height(); ++y)
            out.raw(page.constScanLine(y), size_t(page.width()));
    }
    return out.take();
}

std::optional<ReadRequest> parseRead(const QByteArray &payload)
{
    Reader in(payload);
    ReadRequest request;
    request.workers = int(std::min<quint32>(in.number<quint32>(), 64));
    const std::optional<size_t> pages = in.count(2 * sizeof(quint32));
    if (!pages)
        return std::nullopt;
    for (size_t i = 0; i < *pages; ++i) {
        const auto width = in.number<quint32>();
        const auto height = in.number<quint32>();
        if (!in.ok() || width > kMaxSide || height > kMaxSide)
            return std::nullopt;
        const char *pixels = in.raw(size_t(width) * height);
        if (!pixels)
            return std::nullopt;
        QImage page;
        if (width > 0 && height > 0) {
            page = QImage(int(width), int(height), QImage::Format_Grayscale8);
            if (page.isNull())
                return std::nullopt;
            for (quint32 y = 0; y < height; ++y)
                std::memcpy(page.scanLine(int(y)), pixels + size_t(y) * width, width);
        }
        request.pages.push_back(std::move(page));
    }
    if (!in.atEnd())
        return std::nullopt;
    return request;
}

QByteArray answerPayload(const Readings &readings)
{
    Writer out;
    for (const auto &lines : readings) {
        out.number(quint8(lines ? 1 : 0));
        if (!lines)
            continue;
        out.number(quint32(lines->size()));
        for (const TextObservation &line : *lines) {
            out.number(quint32(line.text.size()));
            out.raw(line.text.utf16(), size_t(line.text.size()) * sizeof(char16_t));
            out.box(line.boundingBox);
            for (qsizetype i = 0; i < line.text.size(); ++i)
                out.box(size_t(i) < line.characterBoxes.size() ? line.characterBoxes[size_t(i)]
                                                               : QRectF());
        }
    }
    return out.take();
}

std::optional<Readings> parseAnswer(const QByteArray &payload, const std::vector<QSize> &pages)
{
    Reader in(payload);
    Readings readings(pages.size());
    for (size_t page = 0; page < pages.size(); ++page) {
        std::optional<std::vector<TextObservation>> &reading = readings[page];
        const auto read = in.number<quint8>();
        if (!in.ok() || read > 1)
            return std::nullopt;
        if (read == 0)
            continue;
        const std::optional<size_t> lineCount = in.count(kLineBytes);
        if (!lineCount)
            return std::nullopt;
        std::vector<TextObservation> lines(*lineCount);
        for (TextObservation &line : lines) {
            const std::optional<size_t> units = in.count(kUnitBytes);
            if (!units)
                return std::nullopt;
            const char *text = in.raw(*units * sizeof(char16_t));
            if (!text)
                return std::nullopt;
            line.text.resize(qsizetype(*units));
            std::memcpy(line.text.data(), text, *units * sizeof(char16_t));
            line.boundingBox = in.box(pages[page]);
            line.characterBoxes.reserve(*units);
            for (size_t i = 0; i < *units; ++i)
                line.characterBoxes.push_back(in.box(pages[page]));
        }
        if (!in.ok())
            return std::nullopt;
        reading = std::move(lines);
    }
    if (!in.atEnd())
        return std::nullopt;
    return readings;
}

bool readExactly(int fd, char *into, size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, into, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        size -= size_t(got);
    }
    return true;
}

bool writeFrame(int fd, char kind, const QByteArray &payload)
{
    const QByteArray bytes = frame(kind, payload);
    if (bytes.isEmpty())
        return false;
    const char *at = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t put = ::write(fd, at, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        left -= size_t(put);
    }
    return true;
}

} // namespace qv::vision::frames
