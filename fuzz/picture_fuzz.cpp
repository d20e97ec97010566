// Any bytes as a picture the user imports as a screenshot background: read within the limits,
// and what reads is a picture inside them.
#include "annotation/styling/picturedecoding.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The platform plugin is chosen while the application object is constructed, so this has to be
    // set first; "offscreen" needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static, so that the application outlives this function and is still there for each later
    // run.
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                       ? QStringLiteral("/dev/shm/qv-fuzz-picture-XXXXXX")
                                       : QDir::tempPath()
                                           + QStringLiteral("/qv-fuzz-picture-XXXXXX"));
    const QString path = dir.path() + QStringLiteral("/picture");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    QString error;
    const auto picture = decodeImportedPicture(path, &error);
    // Aborts when both or neither are present: a picture must come with an empty error, and a
    // refusal must give a reason.
    if (picture.has_value() == !error.isEmpty())
        std::abort();
    // The limit holds for each side by itself, and a side of exactly kMaxImportedPictureSide
    // passes.
    if (picture
        && (picture->isNull() || picture->width() > kMaxImportedPictureSide
            || picture->height() > kMaxImportedPictureSide))
        std::abort();
    return 0;
}
