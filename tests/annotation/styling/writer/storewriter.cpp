// Opens the styling store named on the command line and saves changes to it in a loop, telling
// each finished save on standard output, until it is killed.

#include "annotation/styling/annotationdatamanager.h"
#include "annotation/styling/presetsviewmodel.h"
#include "annotation/styling/stylingcontext.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    AnnotationDataManager manager(QString::fromLocal8Bit(argv[1]));
    manager.populateBackgroundImages();
    StylingContext &context = manager.context();
    for (long n = 0;; ++n) {
        // A batch of rows per save, so that a kill lands inside a transaction now and then.
        for (int i = 0; i < 50; ++i) {
            auto preset = PresetDefaults::makeDefault(context);
            preset->setId(qint32(10 + (n * 50 + i) % 100000));
            preset->setName(QStringLiteral("batch %1").arg(n));
        }
        if (!context.save())
            return 1;
        std::printf("saved %ld\n", n);
        std::fflush(stdout);
    }
}
