// The editor canvas over a 3840 × 2160 picture: one styling-slider preview (padding and corner
// radius change; one coalesced pass and the repaint it causes) and the export of the finished
// picture with 50 shapes at full pixel resolution. Everything runs on one thread.

#include "annotation/editor/annotationviewcontroller.h"
#include "annotation/shapes/boxshapes.h"
#include "annotation/shapes/lineshapes.h"
#include "benchsupport.h"

#include <QApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QThreadPool>

#include <benchmark/benchmark.h>

using namespace qv::editor;

namespace {

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

QImage picture()
{
    QImage img(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&img);
    QRandomGenerator rng(7);
    for (int y = 0; y < kHeight; y += 60) {
        for (int x = 0; x < kWidth; x += 80)
            p.fillRect(x, y, 80, 60, QColor::fromRgb(rng.generate() | 0xff000000u));
    }
    return img;
}

std::shared_ptr<PresetValues> preset(double padding, double rounded)
{
    auto p = std::make_shared<PresetValues>();
    p->id = 1;
    p->backgroundValue = PresetBackground::solid(QColor(40, 90, 200));
    p->layout = LayoutSetting{padding, 10, rounded, 30, false};
    return p;
}

// The editor as a user has it: a 1440 × 900 window whose canvas gets the picture reduced to
// the room it has (the full picture stays for export).
struct Editor
{
    AnnotationViewController host;
    explicit Editor(bool reduce)
    {
        host.resize(1440, 900);
        host.show();
        const qreal room = reduce ? 1 : 100;
        host.loadImage(picture(), 1130 * room, 720 * room);
        host.annotationView()->applyPreset(*preset(40, 20));
        host.setZoom(-1);
        QApplication::processEvents();
    }
};

void sliderPreview(benchmark::State &state, bool reduce)
{
    Editor e(reduce);
    int i = 0;
    const double start = qvbench::nowMs();
    for (auto _ : state) {
        ++i;
        // A slider drag sends several values per turn; one pass shows the last.
        e.host.scheduleLayoutPreview(preset(20 + i % 80, i % 100));
        e.host.scheduleLayoutPreview(preset(21 + i % 80, (i + 1) % 100));
        QApplication::processEvents();
        e.host.annotationView()->viewport()->repaint();
    }
    state.SetItemsProcessed(state.iterations());
    const double perSecond = 1000.0 * std::max(i, 1) / std::max(qvbench::nowMs() - start, 1e-3);
    const QString figure = qvbench::goalText(perSecond, "updates/s", 30, false);
    state.SetLabel(
        (reduce ? figure
                : QString(QStringLiteral("comparison, not the editor's road (it always reduces): ")
                          + figure))
            .toStdString());
}

void BM_StylingSliderPreview(benchmark::State &state)
{
    sliderPreview(state, true);
}
BENCHMARK(BM_StylingSliderPreview)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_StylingSliderPreviewUnreducedPicture(benchmark::State &state)
{
    sliderPreview(state, false);
}
BENCHMARK(BM_StylingSliderPreviewUnreducedPicture)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

void BM_Export50Shapes(benchmark::State &state)
{
    Editor e(true);
    AnnotationView *v = e.host.annotationView();
    const QPointF o = v->imgLayer()->mapToItem(v->mainLayer(), QPointF(0, 0));
    const QSizeF s = v->imgLayer()->frame().size();
    QRandomGenerator rng(3);
    const AnnotationType tools[]
        = {AnnotationType::square, AnnotationType::arrow, AnnotationType::circle,
           AnnotationType::filledSquare, AnnotationType::line};
    // Every press draws a new shape, also over an earlier one.
    v->isMoveAllowed = false;
    for (int i = 0; i < 50; ++i) {
        v->setAnnotateType(tools[i % 5]);
        const QPointF a = o + QPointF(rng.bounded(s.width() * 0.8), rng.bounded(s.height() * 0.8));
        v->pressAt(a);
        v->dragTo(a + QPointF(20, 15));
        v->dragTo(a + QPointF(60 + i, 40 + i));
        v->releaseAt();
    }
    std::optional<QImage> out;
    int exports = 0;
    const double start = qvbench::nowMs();
    for (auto _ : state) {
        out = v->renderOutputImage();
        benchmark::DoNotOptimize(out);
        ++exports;
    }
    const double perExport = (qvbench::nowMs() - start) / std::max(exports, 1);
    state.SetLabel(QStringLiteral("an export: %1; output %2 x %3 px, %4 shapes")
                       .arg(qvbench::goalText(perExport, "ms", 300, true))
                       .arg(out ? out->width() : 0)
                       .arg(out ? out->height() : 0)
                       .arg(v->shapes().size())
                       .toStdString());
}
BENCHMARK(BM_Export50Shapes)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
