// A scrolling page for the scrolling-capture tests: a borderless window at a given place that
// shows part of a tall picture and scrolls it by given steps, one step per wheel notch (the steps
// are used in turn). It prints "offset N" each time the new position is on screen, and stops at
// both ends of the picture. A line "down" on its standard input scrolls it as one notch would: in a
// Wayland desktop, where no program may send wheel events to another, the test drives it so. There
// the desktop places the window (app id "qv_scrollpage"), not the program. With a header height,
// the picture's top rows stay at the window's top as a fixed header and only the rest scrolls
// beneath them; with a footer height, the picture's bottom rows stay at the window's bottom as a
// fixed footer (a chat's input bar) and the rest scrolls above them. With the keyboard focus, the
// Down key scrolls it as one notch does.
//
//   qv_scrollpage <picture.png> <x> <y> <width> <height> <step[,step...]> [header] [footer]

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <unistd.h>

#include <cstdio>

namespace {

class Page : public QWidget
{
public:
    Page(QImage picture, QList<int> steps, int header, int footer)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint)
        , m_picture(std::move(picture))
        , m_steps(std::move(steps))
        , m_header(header)
        , m_footer(footer)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle(QStringLiteral("Scrolling page"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawImage(QPoint(0, 0), m_picture, QRect(0, 0, width(), m_header));
        p.drawImage(QPoint(0, m_header), m_picture,
                    QRect(0, m_header + m_offset, width(), height() - m_header - m_footer));
        p.drawImage(QPoint(0, height() - m_footer), m_picture,
                    QRect(0, m_picture.height() - m_footer, width(), m_footer));
        if (m_reported != m_offset) {
            m_reported = m_offset;
            const int offset = m_offset;
            // Said once the frame has gone out to the server.
            QTimer::singleShot(0, this, [offset] {
                std::printf("offset %d\n", offset);
                std::fflush(stdout);
            });
        }
    }
    void wheelEvent(QWheelEvent *event) override { scroll(event->angleDelta().y()); }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Down)
            scroll(-120);
        else
            QWidget::keyPressEvent(event);
    }

public:
    void scroll(int angleDelta)
    {
        m_delta += angleDelta;
        while (m_delta <= -120 || m_delta >= 120) {
            const int direction = m_delta < 0 ? 1 : -1;
            m_delta += direction * 120;
            const int step = m_steps.isEmpty() ? 40 : m_steps[m_next++ % m_steps.size()];
            m_offset = std::clamp(m_offset + direction * step, 0,
                                  std::max(0, m_picture.height() - height()));
        }
        update();
    }

private:
    QImage m_picture;
    QList<int> m_steps;
    int m_header = 0;
    int m_footer = 0;
    int m_offset = 0;
    int m_reported = -1;
    int m_delta = 0;
    int m_next = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication::setDesktopFileName(QStringLiteral("qv_scrollpage"));
    QApplication app(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr, "usage: qv_scrollpage picture x y width height steps\n");
        return 2;
    }
    QImage picture(QString::fromLocal8Bit(argv[1]));
    if (picture.isNull())
        return 3;
    QList<int> steps;
    for (const QString &s : QString::fromLocal8Bit(argv[6]).split(QLatin1Char(',')))
        steps << s.toInt();
    const int header = argc > 7 ? QString::fromLocal8Bit(argv[7]).toInt() : 0;
    const int footer = argc > 8 ? QString::fromLocal8Bit(argv[8]).toInt() : 0;
    Page page(picture.convertToFormat(QImage::Format_RGB32), steps, header, footer);
    page.setGeometry(
        QString::fromLocal8Bit(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]).toInt(),
        QString::fromLocal8Bit(argv[4]).toInt(), QString::fromLocal8Bit(argv[5]).toInt());
    page.show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &page, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, int(n));
        for (int end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            if (pending.left(end).trimmed() == "down")
                page.scroll(-120);
            pending.remove(0, end + 1);
        }
    });
    return app.exec();
}
