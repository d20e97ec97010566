// Dragging on a 3840 × 2160 picture: one drag step of a selected shape (move the pointer, repaint
// what changed), one drag step of a capture selection (crop and dimming overlay), and a full
// repaint of the picture with its shapes for comparison. Painting runs on one thread.

#include "annotation/shapes/boxshapes.h"
#include "annotation/shapes/cropannotation.h"
#include "annotation/shapes/focusoverlay.h"
#include "annotation/shapes/imageshapes.h"
#include "annotation/shapes/lineshapes.h"
#include "annotation/shapes/shapecanvas.h"

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QThreadPool>

#include <benchmark/benchmark.h>

using namespace qv::shapes;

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

void send(QWidget *w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

struct Scene
{
    CanvasView view;
    Scene()
    {
        view.setImage(picture());
        view.resize(kWidth, kHeight);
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
    // One pointer step with the button down, then the repaint it causes.
    void step(QPointF p)
    {
        send(view.viewport(), QEvent::MouseMove, p, Qt::LeftButton);
        QApplication::processEvents();
    }
};

void BM_DragSelectedShapeStep(benchmark::State &state)
{
    Scene s;
    auto *square = new SquareAnnotation;
    square->setLineWidth(9);
    square->setColor(Qt::yellow);
    s.view.shapes()->addShape(square);
    square->setFrame(QRectF(1000, 800, 600, 400));
    // Press on the square's bottom edge (canvas y 800 = scene y 1360).
    send(s.view.viewport(), QEvent::MouseButtonPress, QPointF(1300, 1360), Qt::LeftButton);
    int i = 0;
    for (auto _ : state) {
        ++i;
        s.step(QPointF(1300 + (i % 400), 1360 - (i % 300)));
    }
    send(s.view.viewport(), QEvent::MouseButtonRelease, QPointF(1300, 1360), Qt::NoButton);
    state.SetLabel("goal <= 8 ms per step");
}
BENCHMARK(BM_DragSelectedShapeStep)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DragCaptureSelectionStep(benchmark::State &state)
{
    Scene s;
    auto *overlay = new AnnotationFocusOverlay(s.view.canvas());
    overlay->setOverlayOpacity(0.45);
    overlay->setFrame(QRectF(0, 0, kWidth, kHeight));
    auto *crop = new CropAnnotation(false, true, QRectF(800, 600, 1200, 700));
    s.view.shapes()->addShape(crop);
    QObject::connect(s.view.shapes(), &ShapeCanvas::shapeChanged, &s.view, [&] {
        overlay->updateFocus(std::vector<QRectF>{crop->frame().normalized()}, std::nullopt);
    });
    overlay->updateFocus(std::vector<QRectF>{crop->frame()}, std::nullopt);
    QApplication::processEvents();
    // Press on the top-right corner: canvas (2000, 1300) = scene (2000, 860).
    send(s.view.viewport(), QEvent::MouseButtonPress, QPointF(2001, 859), Qt::LeftButton);
    int i = 0;
    for (auto _ : state) {
        ++i;
        s.step(QPointF(2001 + (i % 300), 859 - (i % 200)));
    }
    send(s.view.viewport(), QEvent::MouseButtonRelease, QPointF(2001, 859), Qt::NoButton);
    state.SetLabel("goal <= 8 ms per step (the handles follow the pointer)");
}
BENCHMARK(BM_DragCaptureSelectionStep)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FullSceneRepaint(benchmark::State &state)
{
    Scene s;
    for (auto _ : state)
        s.view.viewport()->repaint();
    state.SetLabel("comparison: every step repainting the whole picture");
}
BENCHMARK(BM_FullSceneRepaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
