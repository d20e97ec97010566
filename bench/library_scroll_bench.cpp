// Scrolling the main list: the paint time of one frame of a 1,000-row list while it scrolls.
#include "library/itemviewmodel.h"
#include "library/window/mainlistmodel.h"
#include "library/window/rowviews.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <benchmark/benchmark.h>

namespace {

// Mixes the rows by index: every third is a video with a duration, every fifth a favorite, so row
// 15 is both. Dates fall by 60 s per row.
QList<MainRow> makeRows(int count)
{
    QList<MainRow> rows;
    for (int i = 0; i < count; ++i) {
        QVariantMap record{{"code", QStringLiteral("C%1").arg(i)},
                           {"name", QStringLiteral("Screen recording number %1").arg(i)},
                           {"file_ext", i % 3 == 0 ? "mp4" : "png"},
                           {"modified_date", 1.7e9 - i * 60.0},
                           {"views_count", i},
                           {"duration", i % 3 == 0 ? QVariant("1:23") : QVariant()},
                           {"favorite", i % 5 == 0}};
        rows.append(
            MainRow::itemRow(ItemViewModel::create(ItemModel::fromDictionary(record), false)));
    }
    return rows;
}

void BM_ScrollPaint1000Rows(benchmark::State &state)
{
    // Declared before the view, so it is destroyed after the view that uses it.
    MainListModel model;
    model.setRows(makeRows(1000));
    MainListView view;
    view.setModel(&model);
    view.resize(400, 600);
    view.show();
    // Handles the pending show and layout events before the viewport size and scroll range are
    // read.
    QApplication::processEvents();
    QImage frame(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar *bar = view.verticalScrollBar();
    int step = 0;
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        // Wraps back near the top: with a maximum of 1000, step 27 gives 999 and step 28 gives 36.
        // The floor of 1 avoids a modulo by zero when nothing scrolls.
        bar->setValue((step * 37) % std::max(1, bar->maximum()));
        ++step;
        // Looked up after the scroll, so the hover follows whichever row is now under the fixed
        // point.
        view.setHoveredRow(view.indexAt(QPoint(50, 300)).row());
        view.viewport()->render(&frame);
        benchmark::DoNotOptimize(frame.bits());
    }
    // The label of the last run is the one printed: its own time per frame against the goal.
    const double perFrameMs = double(clock.nsecsElapsed()) / 1e6 / double(std::max(step, 1));
    // The verdict uses the unrounded time: 0.604 ms prints as 0.60 but counts as missed.
    state.SetLabel(QStringLiteral("one frame: scroll by 37 px and paint the visible rows; "
                                  "%1 ms, goal <= 0.60 ms  %2")
                       .arg(perFrameMs, 0, 'f', 2)
                       .arg(perFrameMs <= 0.6 ? QStringLiteral("met") : QStringLiteral("MISSED"))
                       .toStdString());
}
BENCHMARK(BM_ScrollPaint1000Rows)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, which picks the platform plugin then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
