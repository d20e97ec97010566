/*
 * Draws synthetic page images with QPainter for tests that scroll and capture. Two generators
 * paint a page from nothing, one with random text and colour blocks, the other with evenly spaced
 * lines. Two further functions take a finished page and paint a bar over its top or bottom rows,
 * leaving its size as it was. The band positions are functions of height alone, so a test can work
 * out where the repeat lies without searching the pixels.
 */
#include "scrollpage.h"

#include <QPainter>
#include <QRandomGenerator>

namespace qvtest {

int repeatedBandTop(int height)
{
    return height / 3;
}

int repeatedBandCopyTop(int height)
{
    // For a height of 3000 the band covers rows 1000 to 1089 and its copy starts at 1220, leaving
    // 130 rows of other content between them.
    return height / 3 + 2 * repeatedBandHeight + 40;
}

QImage makeScrollingPage(int width, int height)
{
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(QColor(250, 250, 247));
    // The fixed seed repeats the same number sequence on each call. Adding or removing a draw
    // below shifts all the content after it.
    QRandomGenerator random(20261215);
    QPainter p(&page);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    p.setFont(font);
    int y = 8;
    int line = 0;
    while (y < height) {
        if (line % 5 == 4) {
            // A row of coloured blocks of varied widths.
            int x = 10;
            while (x < width - 10) {
                const int w = 20 + int(random.bounded(60));
                // The last block is cut at the right margin: at width 400 with x 370 and w 50, it
                // is drawn 20 wide.
                p.fillRect(x, y, std::min(w, width - 10 - x), 34,
                           QColor::fromHsv(int(random.bounded(360)), 160 + int(random.bounded(90)),
                                           150 + int(random.bounded(100))));
                x += w + 6;
            }
            y += 44;
        } else {
            p.setPen(
                QColor(int(random.bounded(90)), int(random.bounded(90)), int(random.bounded(120))));
            QString text = QStringLiteral("%1  ").arg(line, 4, 10, QLatin1Char('0'));
            const int words = 4 + int(random.bounded(8));
            for (int i = 0; i < words; ++i) {
                const int len = 2 + int(random.bounded(8));
                for (int c = 0; c < len; ++c)
                    text += QChar('a' + int(random.bounded(26)));
                text += QLatin1Char(' ');
            }
            p.drawText(12 + int(random.bounded(20)), y + 15, text);
            y += 22 + int(random.bounded(6));
        }
        ++line;
    }
    // Ends this painter first, since an image takes only one active painter at a time and the band
    // needs a second.
    p.end();
    // The same band twice.
    const int top = repeatedBandTop(height);
    const int copyTop = repeatedBandCopyTop(height);
    // Pages under 464 rows have no room for the copy and keep a single band, though
    // repeatedBandCopyTop() still returns a position.
    if (copyTop + repeatedBandHeight <= height) {
        const QImage band = page.copy(0, top, width, repeatedBandHeight);
        QPainter q(&page);
        q.drawImage(0, copyTop, band);
    }
    return page;
}

QImage makeTextLinesPage(int width, int lines, bool same)
{
    constexpr int pitch = 20;
    QImage page(width, lines * pitch + 6, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(14);
    p.setFont(font);
    const QColor colours[] = {QColor(20, 20, 20), QColor(160, 30, 30), QColor(30, 120, 40),
                              QColor(30, 50, 170), QColor(130, 40, 140)};
    for (int i = 0; i < lines; ++i) {
        p.setPen(same ? colours[0] : colours[i % 5]);
        const int run = same ? 40 : 40 + i % 7;
        const QString number
            = same ? QStringLiteral("0000") : QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        p.drawText(6, 3 + i * pitch + 14,
                   QStringLiteral("Line ") + number + QLatin1Char(' ')
                       + QString(run, QLatin1Char('=')));
    }
    return page;
}

QImage withHeader(const QImage &page, int height)
{
    // The copy shares its pixels until the painter opens on it and detaches it, so the caller's
    // page stays unchanged.
    QImage out = page;
    QPainter p(&out);
    p.fillRect(0, 0, out.width(), height, QColor(48, 62, 110));
    p.setPen(Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    p.setFont(font);
    p.drawText(QRect(12, 0, out.width() - 24, height), Qt::AlignVCenter, QStringLiteral("Notes"));
    return out;
}

QImage withFooter(const QImage &page, int height)
{
    QImage out = page;
    QPainter p(&out);
    const QRect bar(0, out.height() - height, out.width(), height);
    p.fillRect(bar, QColor(236, 238, 242));
    p.setPen(QColor(170, 176, 188));
    p.drawLine(bar.topLeft(), bar.topRight());
    p.setBrush(Qt::white);
    p.drawRoundedRect(bar.adjusted(10, 7, -70, -7), 8, 8);
    // At width 400 the field spans columns 10 to 329 and this button 343 to 388.
    p.fillRect(QRect(bar.right() - 56, bar.top() + 7, 46, height - 14), QColor(40, 110, 220));
    p.setPen(QColor(120, 124, 132));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(14);
    p.setFont(font);
    p.drawText(bar.adjusted(22, 0, -80, 0), Qt::AlignVCenter, QStringLiteral("Type a message"));
    return out;
}

} // namespace qvtest
