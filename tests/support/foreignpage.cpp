/*
 * Runs a separate X program that shows a picture, and compares captured images pixel by pixel. The
 * constructor writes the picture to a raw file and passes its path, the area and the step as
 * arguments; offset() then reads what the program prints, and waitUntilShown() polls offset(). The
 * image functions read the stored pixel words directly, so that a wrong alpha byte is not hidden.
 */
#include "foreignpage.h"

#include "testsupport.h"

#include <QFile>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>

namespace qvtest {

ForeignPage::ForeignPage(const QString &program, const QImage &picture, QRect area, int step,
                         const QString &title)
    : m_area(area)
{
    // The picture as the server stores it, the fourth byte left 0.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    // A text line with width and height, then four bytes a pixel, row by row without padding.
    QByteArray raw
        = QByteArray::number(rgb.width()) + ' ' + QByteArray::number(rgb.height()) + '\n';
    for (int y = 0; y < rgb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = row[x] & 0x00ffffffU;
            raw.append(reinterpret_cast<const char *>(&p), 4);
        }
    }
    // A new name for each page, so that a second one does not overwrite the file of the first.
    static int serial = 0;
    const QString file = testHome() + QStringLiteral("/xpage-%1.raw").arg(++serial);
    QFile out(file);
    if (out.open(QIODevice::WriteOnly))
        out.write(raw);
    out.close();
    m_process.setProgram(program);
    m_process.setArguments({file, QString::number(area.x()), QString::number(area.y()),
                            QString::number(area.width()), QString::number(area.height()),
                            QString::number(step), title});
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
}

ForeignPage::~ForeignPage()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

int ForeignPage::offset()
{
    m_output += m_process.readAllStandardOutput();
    // The last line counts: after "offset 0" and "offset 40" the result is 40. While that last
    // line still lacks its line break the answer is -1, so a half-read number is not returned.
    const int at = m_output.lastIndexOf("offset ");
    if (at < 0)
        return -1;
    const int end = m_output.indexOf('\n', at);
    return end < 0 ? -1 : m_output.mid(at + 7, end - at - 7).toInt();
}

bool ForeignPage::waitUntilShown(int ms)
{
    return waitUntil([this] { return offset() == 0; }, ms);
}

int ForeignPage::serverAlphaByte(QPoint at)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    int alpha = -1;
    // xcb_connect gives an object even when it fails, so the disconnect below is right in both
    // cases and the result stays -1.
    if (!xcb_connection_has_error(c)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_get_image_reply_t *reply
            = xcb_get_image_reply(c,
                                  xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(at.x()),
                                                int16_t(at.y()), 1, 1, ~0U),
                                  nullptr);
        // The data lies inside the reply, which the caller must free, so the byte is read before
        // that.
        if (reply && xcb_get_image_data_length(reply) >= 4)
            alpha = xcb_get_image_data(reply)[3];
        std::free(reply);
    }
    xcb_disconnect(c);
    return alpha;
}

bool everyPixelOpaque(const QImage &image)
{
    if (image.isNull())
        return false;
    // An RGB32 image is left as it is: converting it would set the fourth byte to 255 and hide a
    // 0.
    const QImage argb = image.format() == QImage::Format_RGB32
        ? image
        : image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(row[x]) != 255)
                return false;
    }
    return true;
}

qint64 differingPixels(const QImage &a, const QImage &b,
                       const std::function<bool(int x, int y)> &skip)
{
    // For 100x50 against 80x60 this is 100 * 60 = 6000; skip is not asked.
    if (a.size() != b.size())
        return qint64(std::max(a.width(), b.width())) * std::max(a.height(), b.height());
    // Stored bits: an RGB32 pixel with a fourth byte other than 0xFF is not what it claims.
    const auto stored = [](const QImage &i) {
        return i.format() == QImage::Format_RGB32 ? i : i.convertToFormat(QImage::Format_ARGB32);
    };
    const QImage p = stored(a);
    const QImage q = stored(b);
    qint64 differing = 0;
    for (int y = 0; y < p.height(); ++y) {
        const auto *r = reinterpret_cast<const QRgb *>(p.constScanLine(y));
        const auto *s = reinterpret_cast<const QRgb *>(q.constScanLine(y));
        for (int x = 0; x < p.width(); ++x)
            if (r[x] != s[x] && !(skip && skip(x, y)))
                ++differing;
    }
    return differing;
}

} // namespace qvtest
