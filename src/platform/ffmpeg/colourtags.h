#pragma once

// Decoded pictures to RGB in the colours they were made with. swscale reads Y'CbCr with BT.601's
// coefficients unless told otherwise, while a picture may say that it holds BT.709's (every HD
// recording does, this program's own among them) or another matrix's, and whether it spans the
// full range.

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace qv::ffmpeg {

// Has `scaler`, made to convert pictures like `frame` to RGB, read the frame's Y'CbCr with the
// coefficients and the range the frame is tagged with; what the frame leaves unsaid keeps
// swscale's reading (BT.601, the range its pixel format implies). False when swscale refuses.
inline bool readColoursAsTagged(SwsContext *scaler, const AVFrame *frame)
{
    if (scaler == nullptr) {
        return false;
    }
    const AVPixFmtDescriptor *format = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (format == nullptr || (format->flags & AV_PIX_FMT_FLAG_RGB) != 0
        || format->nb_components < 3) {
        return true; // no Y'CbCr to read
    }
    int *coefficients = nullptr;
    int *table = nullptr;
    int fullRange = 0;
    int outputFullRange = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    if (sws_getColorspaceDetails(scaler, &coefficients, &fullRange, &table, &outputFullRange,
                                 &brightness, &contrast, &saturation)
        < 0) {
        return false;
    }
    const int *tagged = coefficients;
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_BT2020_NCL:
        tagged = sws_getCoefficients(frame->colorspace);
        break;
    default:
        break;
    }
    if (frame->color_range == AVCOL_RANGE_JPEG) {
        fullRange = 1;
    } else if (frame->color_range == AVCOL_RANGE_MPEG) {
        fullRange = 0;
    }
    return tagged != nullptr
        && sws_setColorspaceDetails(scaler, tagged, fullRange, table, outputFullRange, brightness,
                                    contrast, saturation)
        >= 0;
}

} // namespace qv::ffmpeg
