#include "recording/engine/earlyframes.h"

#include <algorithm>

EarlyFrames::EarlyFrames(int asGrabbed, QSize copySize, size_t copiesBytes)
    : m_asGrabbed(std::max(0, asGrabbed))
    , m_budget(copiesBytes)
    , m_scaler(std::make_unique<qv::PictureScaler>(copySize))
{ }

int EarlyFrames::add(const qv::CapturedFramePtr &frame)
{
    if (!frame) {
        return 0;
    }
    if (!frame->pixels) {
        // A tick without a change repeats the picture before it: only while that one is kept,
        // and none once pictures were let go (the picture it would repeat could be older).
        if (m_every == 1 && m_lastPictureKept) {
            m_kept.push_back({frame, m_offered, 0, false});
        }
        return 0;
    }
    const int64_t index = m_offered++;
    if (index % m_every != 0) {
        m_lastPictureKept = false;
        return 1;
    }
    // Once the writer takes frames its own queue holds the capture's memory: what waits behind
    // it is copied, or the capture would run out of memory to grab into.
    if (m_thins && m_heldAsGrabbed < m_asGrabbed) {
        m_kept.push_back({frame, index, 0, true});
        ++m_heldAsGrabbed;
        ++m_pictures;
        m_lastPictureKept = true;
        return 0;
    }
    const QSize wanted
        = m_scaler->size().isEmpty() ? QSize(frame->width, frame->height) : m_scaler->size();
    const auto need
        = static_cast<size_t>(wanted.width()) * static_cast<size_t>(wanted.height()) * 4;
    int letGo = 0;
    if (!m_thins) {
        // No more pictures wait than did when the writer opened, and the memory the capture
        // got back from those the writer took may hold their copies.
        const auto given = static_cast<size_t>(m_asGrabbed - m_heldAsGrabbed) * need;
        if (m_pictures >= m_most || m_bytes + need > m_budget + given) {
            m_lastPictureKept = false;
            return 1;
        }
    }
    // A copy that would not fit: half of what is kept goes, evenly, until it does (one copy is
    // kept whatever its size).
    while (m_thins && m_bytes > 0 && m_bytes + need > m_budget) {
        m_every *= 2;
        letGo += thin();
        if (index % m_every != 0) {
            m_lastPictureKept = false;
            return letGo + 1;
        }
    }
    QSize size;
    auto pixels
        = m_scaler->scale(frame->pixels.get(), frame->width, frame->height, frame->stride, &size);
    if (!pixels) {
        m_lastPictureKept = false;
        return letGo + 1;
    }
    auto copy = std::make_shared<qv::CapturedFrame>(*frame);
    copy->width = size.width();
    copy->height = size.height();
    copy->stride = size.width() * 4;
    copy->pixels = std::move(pixels);
    const auto bytes = static_cast<size_t>(size.width()) * static_cast<size_t>(size.height()) * 4;
    m_kept.push_back({std::move(copy), index, bytes, false});
    m_bytes += bytes;
    ++m_pictures;
    m_lastPictureKept = true;
    return letGo;
}

int EarlyFrames::thin()
{
    int letGo = 0;
    std::erase_if(m_kept, [&](const Kept &kept) {
        if (!kept.frame->pixels) {
            return true; // it could follow a picture that goes
        }
        if (kept.index % m_every == 0) {
            return false;
        }
        ++letGo;
        --m_pictures;
        m_bytes -= kept.bytes;
        m_heldAsGrabbed -= kept.asGrabbed ? 1 : 0;
        return true;
    });
    return letGo;
}

qv::CapturedFramePtr EarlyFrames::takeFirst()
{
    if (m_kept.empty()) {
        return nullptr;
    }
    Kept first = std::move(m_kept.front());
    m_kept.pop_front();
    m_bytes -= first.bytes;
    m_heldAsGrabbed -= first.asGrabbed ? 1 : 0;
    m_pictures -= first.frame->pixels ? 1 : 0;
    if (m_kept.empty()) {
        m_offered = 0;
        m_every = 1;
        m_bytes = 0;
        m_heldAsGrabbed = 0;
        m_pictures = 0;
    }
    return std::move(first.frame);
}
