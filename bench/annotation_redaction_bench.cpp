// Sensitive-text detection on a 1920 × 1080 screenshot of dense text, the way the editor runs it
// after a picture is loaded: the picture is read strip by strip, then the addresses, passwords
// and keys are found, then the card numbers. Run it on two cores (taskset -c 2,3): the figure
// is the time until the second pass is done, with the recognition engines already loaded (the
// first run's extra loading time is a separate counter), and the memory the detection takes
// above what the editor already holds. The reading runs in a helper program the detection
// starts: its processor time and peak memory are counted with the benchmark's own.

#include "annotation/editor/annotationviewcontroller.h"
#include "annotation/editor/recognizetext.h"
#include "benchsupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace qv::editor;

namespace {

QImage denseScreen()
{
    const QStringList sentences{
        QStringLiteral("Deployment finished for the staging cluster and all health checks passed"),
        QStringLiteral("Contact: ops-team@example.com if the nightly backup does not complete"),
        QStringLiteral("The load balancer at 10.42.7.19 forwards requests to three workers"),
        QStringLiteral("Remember to rotate the credentials before the end of the quarter"),
        QStringLiteral("Card 4111 1111 1111 1111 was used for the monthly subscription renewal"),
        QStringLiteral("Latency stayed below forty milliseconds during the whole load test"),
        QStringLiteral("token: c29tZVNlY3JldFZhbHVlMTIz"),
        QStringLiteral("Release notes mention the new export dialog and faster thumbnails"),
    };
    QImage image(1920, 1080, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(QColor(0x22, 0x22, 0x22));
    // Two columns of text lines, 22 px apart, over the whole screen.
    int i = 0;
    for (int y = 24; y < 1080 - 8; y += 22) {
        p.drawText(16, y, sentences.at(i++ % sentences.size()));
        p.drawText(976, y, sentences.at(i++ % sentences.size()));
    }
    return image;
}

void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// Processor time of the whole process (every thread), in milliseconds.
double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1000.0
        + (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1000.0;
}

// The text-reading helpers this process started: their processor time (ms) and peak memory (KiB).
struct HelperUse
{
    double cpuMs = 0;
    qint64 peakKb = 0;
};

HelperUse helperUse()
{
    HelperUse use;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0 || !line.contains("(quorvella-read-"))
            continue;
        // After the name: state, parent, ... user time is the 12th field, system time the 13th.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13 || fields.at(1).toInt() != ::getpid())
            continue;
        use.cpuMs += double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) * 1000.0
            / double(ticks);
        QFile status(QStringLiteral("/proc/%1/status").arg(entry));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &row : status.readAll().split('\n')) {
                if (row.startsWith("VmHWM:"))
                    use.peakKb += row.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
        }
    }
    return use;
}

int cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
}

size_t detect(const QImage &image)
{
    const auto readings = readStrips(image);
    RecognizeTextImage first({RecognizeTextType::emailAddress, RecognizeTextType::password,
                              RecognizeTextType::apiKey, RecognizeTextType::ipv4Address,
                              RecognizeTextType::ipv6Address});
    RecognizeTextImage cards(
        {RecognizeTextType::amexCardNumber, RecognizeTextType::masterCardNumber});
    return first.findings(readings).size() + cards.findings(readings).size();
}

void BM_DenseScreenDetection(benchmark::State &state)
{
    const QImage screen = denseScreen();
    // The editor holding the picture, as it does when detection starts.
    AnnotationViewController editor;
    editor.resize(1440, 900);
    editor.loadImage(screen, 1130, 720);
    QApplication::processEvents();
    const qint64 editorKb = qvbench::statusKiB("VmRSS:");
    resetPeak();

    QElapsedTimer first;
    first.start();
    size_t found = detect(screen);
    const double firstMs = double(first.elapsed());
    const double cpuBefore = cpuMs() + helperUse().cpuMs;
    const double start = qvbench::nowMs();
    for (auto _ : state)
        found = detect(screen);
    const double perRun
        = (qvbench::nowMs() - start) / double(std::max<int64_t>(state.iterations(), 1));
    const HelperUse helper = helperUse();
    const double cpuPerRun = (cpuMs() + helper.cpuMs - cpuBefore) / double(state.iterations());
    const qint64 peakKb = qvbench::statusKiB("VmHWM:") + helper.peakKb;
    state.counters["findings"] = double(found);
    state.counters["first_run_ms"] = firstMs;
    // All threads' processor time per run: half of it is the least two free cores can take.
    state.counters["cpu_ms_all_threads"] = cpuPerRun;
    state.counters["MiB_above_editor"] = double(peakKb - editorKb) / 1024.0;
    state.SetLabel(QStringLiteral("a run: %1 (the goal is for 2 cores; running on %2); above "
                                  "the editor: %3")
                       .arg(qvbench::goalText(perRun, "ms", 1500, true))
                       .arg(cores())
                       .arg(qvbench::goalText(double(peakKb - editorKb) / 1024.0, "MiB", 200, true))
                       .toStdString());
}
BENCHMARK(BM_DenseScreenDetection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
