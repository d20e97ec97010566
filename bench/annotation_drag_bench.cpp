// Dragging on a 1920 × 1080 and a 3840 × 2160 picture: one drag step of a selected shape (move the
// pointer, repaint what changed), one drag step of a capture selection (crop and dimming overlay),
// and a full repaint of the picture with its shapes for comparison. Painting runs on one thread.

#include "annotation/shapes/boxshapes.h"
#include "annotation/shapes/cropannotation.h"
#include "annotation/shapes/focusoverlay.h"
#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/lineshapes.h"
#include "annotation/shapes/shapecanvas.h"
#include "benchsupport.h"

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QThreadPool>

#include <benchmark/benchmark.h>

using namespace qv::shapes;

namespace {

QImage picture(int width, int height)
{
    QImage img(width, height, QImage::Format_RGB32);
    QPainter p(&img);
    QRandomGenerator rng(7);
    for (int y = 0; y < height; y += 60) {
        for (int x = 0; x < width; x += 80)
            p.fillRect(x, y, 80, 60, QColor::fromRgb(rng.generate() | 0xff000000u));
    }
    return img;
}

void send(QWidget *w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

struct Scene
{
    CanvasView view;
    // The picture is width × (width · 9/16); the shapes and the pointer stay in its top-left
    // 1920 × 1080, so both sizes drag the same things.
    explicit Scene(int width)
    {
        const int height = width * 9 / 16;
        view.setImage(picture(width, height));
        view.resize(width, height);
        for (int i = 0; i < 20; ++i) {
            auto *line = new ArrowAnnotation;
            line->setLineWidth(7);
            line->setColor(Qt::red);
            view.shapes()->addShape(line);
            line->setFrame(line->frame(QPointF(100 + i * 150, 300), QPointF(200 + i * 150, 900)));
        }
        view.show();
        // The blurred and pixelated copies of the picture are made once, in the background;
        // measure after they are done.
        QEventLoop wait;
        QObject::connect(view.images(), &CanvasImages::processed, &wait, &QEventLoop::quit);
        if (!view.images()->hasBlurredImage())
            wait.exec();
        QApplication::processEvents();
    }
    // Where a canvas point is in the viewport, whatever the view's size.
    QPointF at(QPointF canvasPoint) const
    {
        return view.viewportTransform().map(view.canvas()->toScene(canvasPoint));
    }
    // One pointer step with the button down, then the repaint it causes.
    void step(QPointF canvasPoint)
    {
        send(view.viewport(), QEvent::MouseMove, at(canvasPoint), Qt::LeftButton);
        QApplication::processEvents();
    }
};

void BM_DragSelectedShapeStep(benchmark::State &state)
{
    Scene s(int(state.range(0)));
    auto *square = new SquareAnnotation;
    square->setLineWidth(9);
    square->setColor(Qt::yellow);
    s.view.shapes()->addShape(square);
    square->setFrame(QRectF(1000, 800, 600, 400));
    // Press on the square's top edge.
    send(s.view.viewport(), QEvent::MouseButtonPress, s.at(QPointF(1300, 800)), Qt::LeftButton);
    if (!square->isSelected()) {
        state.SkipWithError("the press missed the square");
        return;
    }
    int i = 0;
    const double start = qvbench::nowMs();
    for (auto _ : state) {
        ++i;
        s.step(QPointF(1300 + (i % 400), 800 - (i % 300)));
    }
    const double perStep = (qvbench::nowMs() - start) / std::max(i, 1);
    send(s.view.viewport(), QEvent::MouseButtonRelease, s.at(QPointF(1300, 800)), Qt::NoButton);
    // Half of the 8 ms a step may take, so that the noise of a busy machine cannot cross it.
    state.SetLabel(state.range(0) == 1920 ? QString(QStringLiteral("a step: ")
                                                    + qvbench::goalText(perStep, "ms", 4, true))
                                                .toStdString()
                                          : "figure only; the 4 ms goal is at 1920 x 1080");
}
BENCHMARK(BM_DragSelectedShapeStep)
    ->Arg(1920)
    ->Arg(3840)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_DragCaptureSelectionStep(benchmark::State &state)
{
    Scene s(int(state.range(0)));
    auto *overlay = new AnnotationFocusOverlay(s.view.canvas());
    overlay->setOverlayOpacity(0.45);
    overlay->setFrame(QRectF(0, 0, s.view.width(), s.view.height()));
    auto *crop = new CropAnnotation(false, true, QRectF(400, 400, 1200, 500));
    s.view.shapes()->addShape(crop);
    QObject::connect(s.view.shapes(), &ShapeCanvas::shapeChanged, &s.view, [&] {
        overlay->updateFocus(std::vector<QRectF>{crop->frame().normalized()}, std::nullopt);
    });
    overlay->updateFocus(std::vector<QRectF>{crop->frame()}, std::nullopt);
    QApplication::processEvents();
    // Press on the top-right corner.
    const QRectF before = crop->frame();
    send(s.view.viewport(), QEvent::MouseButtonPress, s.at(QPointF(1600, 400)), Qt::LeftButton);
    s.step(QPointF(1610, 390));
    if (crop->frame() == before) {
        state.SkipWithError("the press missed the selection's corner");
        return;
    }
    int i = 0;
    const double start = qvbench::nowMs();
    for (auto _ : state) {
        ++i;
        s.step(QPointF(1600 + (i % 300), 400 - (i % 200)));
    }
    const double perStep = (qvbench::nowMs() - start) / std::max(i, 1);
    send(s.view.viewport(), QEvent::MouseButtonRelease, s.at(QPointF(1600, 400)), Qt::NoButton);
    state.SetLabel(state.range(0) == 1920
                       ? QString(QStringLiteral("a step (the handles follow the pointer): ")
                                 + qvbench::goalText(perStep, "ms", 8, true))
                             .toStdString()
                       : "figure only; the 8 ms goal is at 1920 x 1080");
}
BENCHMARK(BM_DragCaptureSelectionStep)
    ->Arg(1920)
    ->Arg(3840)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_FullSceneRepaint(benchmark::State &state)
{
    Scene s(int(state.range(0)));
    for (auto _ : state)
        s.view.viewport()->repaint();
    state.SetLabel("comparison: every step repainting the whole picture");
}
BENCHMARK(BM_FullSceneRepaint)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
