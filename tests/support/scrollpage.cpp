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
    return height / 3 + 2 * repeatedBandHeight + 40;
}

QImage makeScrollingPage(int width, int height)
{
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(QColor(250, 250, 247));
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
    p.end();
    // The same band twice.
    const int top = repeatedBandTop(height);
    const int copyTop = repeatedBandCopyTop(height);
    if (copyTop + repeatedBandHeight <= height) {
        const QImage band = page.copy(0, top, width, repeatedBandHeight);
        QPainter q(&page);
        q.drawImage(0, copyTop, band);
    }
    return page;
}

} // namespace qvtest
