#pragma once

// A page drawn by another X client that is no Qt program (qv_xpage): its pixels reach the server
// with the fourth byte 0, as many programs leave it, so a capture that takes the server's bytes
// as they come gives a transparent picture. The page shows the top of `picture` in `area` and
// scrolls by `step` pixels on each wheel notch.

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QRect>

#include <functional>

namespace qvtest {

class ForeignPage
{
public:
    // `program` is the path of qv_xpage; the window is named `title`.
    ForeignPage(const QString &program, const QImage &picture, QRect area, int step,
                const QString &title);
    ~ForeignPage();
    ForeignPage(const ForeignPage &) = delete;
    ForeignPage &operator=(const ForeignPage &) = delete;

    // The last scroll offset the page has drawn, or -1 before its first drawing.
    int offset();
    // Waits until the page has drawn itself at offset 0.
    bool waitUntilShown(int ms = 15000);
    QRect area() const { return m_area; }

    // The fourth byte of the server's pixel at a global point (the raw screen, no conversion).
    static int serverAlphaByte(QPoint at);

private:
    QProcess m_process;
    QByteArray m_output;
    QRect m_area;
};

// Every pixel of an image has full alpha, read from its stored bits (QImage::pixel() reports
// RGB32 pixels as opaque whatever they hold).
bool everyPixelOpaque(const QImage &image);

// Pixels of `a` and `b` that differ (RGB and alpha, after conversion to ARGB32); `skip` names
// pixels left out. Different sizes count every pixel of the larger.
qint64 differingPixels(const QImage &a, const QImage &b,
                       const std::function<bool(int x, int y)> &skip = {});

} // namespace qvtest
