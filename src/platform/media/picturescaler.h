#pragma once

// Screen pictures made smaller, into memory of their own: a frame that must wait a while is kept
// at the size the encoder takes, which at 4K is a ninth of what the capture grabbed.

#include <QSize>

#include <cstdint>
#include <memory>

struct SwsContext;

namespace qv {

class PictureScaler
{
public:
    // Pictures of 32-bit pixels in B, G, R, X byte order are scaled (bilinear) to `size`.
    explicit PictureScaler(QSize size);
    ~PictureScaler();
    PictureScaler(const PictureScaler &) = delete;
    PictureScaler &operator=(const PictureScaler &) = delete;

    // The picture at the scaler's size, rows `size().width() * 4` bytes apart; a picture of that
    // size already is copied. Where it cannot be scaled (FFmpeg cannot be loaded), a copy of
    // the same size, and `*scaled` (when given) says which size it has. Null without memory.
    std::shared_ptr<const uint8_t> scale(const uint8_t *pixels, int width, int height, int stride,
                                         QSize *scaled = nullptr);
    QSize size() const { return m_size; }

private:
    QSize m_size;
    QSize m_from;
    SwsContext *m_sws = nullptr;
};

} // namespace qv
