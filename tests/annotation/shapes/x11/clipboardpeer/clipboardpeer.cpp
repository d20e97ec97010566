// Another program on the same X display: reads the clipboard's data of a type into a file, or
// puts a file's bytes on the clipboard under a type and keeps them there for a while.
//   qv_clipboard_peer read <type> <file>
//   qv_clipboard_peer write <type> <file>   (creates <file>.ready once it owns the clipboard)

#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <QTimer>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString type = QString::fromLocal8Bit(argv[2]);
    const QString path = QString::fromLocal8Bit(argv[3]);
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (mode == QLatin1String("read")) {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            const QMimeData *mime = clipboard->mimeData();
            if (mime && mime->hasFormat(type)) {
                QFile out(path);
                if (!out.open(QIODevice::WriteOnly))
                    return 3;
                out.write(mime->data(type));
                return 0;
            }
            QCoreApplication::processEvents();
            QThread::msleep(50);
        }
        return 4;
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return 3;
    auto *mime = new QMimeData;
    mime->setData(type, in.readAll());
    clipboard->setMimeData(mime);
    QFile ready(path + QStringLiteral(".ready"));
    if (!ready.open(QIODevice::WriteOnly))
        return 3;
    ready.close();
    QTimer::singleShot(20000, &app, &QCoreApplication::quit);
    return QGuiApplication::exec();
}
