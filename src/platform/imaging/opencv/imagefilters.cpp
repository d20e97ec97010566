// The OpenCV side of the image filters (see platform/imaging/imagefilters.h), built into the
// imaging module.

#include "platform/imaging/opencv/imagingparts.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace qv::imaging::opencv {

namespace {

// A view of the image's pixels (BGRA in memory on little-endian machines); no copy.
cv::Mat matOf(QImage &image)
{
    return cv::Mat(image.height(), image.width(), CV_8UC4, image.bits(),
                   static_cast<size_t>(image.bytesPerLine()));
}

// Whole-number division rounding towards minus infinity.
int floorDiv(int a, int b)
{
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

void gaussianBlur(QImage &out, double radius)
{
    cv::Mat m = matOf(out);
    // Odd kernel covering ±3 standard deviations; reflected edges keep the border's colours.
    const int k = 2 * static_cast<int>(std::ceil(radius * 3)) + 1;
    cv::GaussianBlur(m, m, cv::Size(k, k), radius, radius, cv::BORDER_REFLECT_101);
}

void pixellate(QImage &out, int scale, int originX, int originY)
{
    const int s = std::max(scale, 1);
    cv::Mat m = matOf(out);
    const int w = out.width(), h = out.height();
    const int x0 = originX - (floorDiv(originX, s) * s);
    const int y0 = originY - (floorDiv(originY, s) * s);
    for (int by = y0 - (y0 > 0 ? s : 0); by < h; by += s) {
        for (int bx = x0 - (x0 > 0 ? s : 0); bx < w; bx += s) {
            const cv::Rect block = cv::Rect(bx, by, s, s) & cv::Rect(0, 0, w, h);
            if (block.empty())
                continue;
            cv::Mat roi = m(block);
            roi.setTo(cv::mean(roi));
        }
    }
}

} // namespace qv::imaging::opencv
