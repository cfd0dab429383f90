// One frame of the notch eyes, drawn at 2x into an image as the window's backing store would
// be: the incident (two faces followed, the most drawing) in each style.
//   build/tests/benchmarks/NotchFrameBenchmark
#include "notch/MossfurEyesView.h"
#include "support/ManualClock.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

using namespace vellomar;

namespace {

void drawOneFrameAt2x(benchmark::State& state)
{
    const auto style = EyeStyle(state.range(0));
    test::ManualClock clock;
    const ArmingState incident = ArmingState::incident(TriggerKind::input);
    const NotchLayout layout = NotchLayout::make(std::nullopt, QRectF(0, 0, 1440, 900), 32);
    MossfurEyesView view(clock, incident, layout, style, false);
    const QSizeF size = layout.windowFrame.size();
    QImage image((size * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    const EyeMood mood = EyeMood::forState(incident);
    const QList<QPointF> faces{QPointF(0.8, 0.5), QPointF(-0.4, 0.1)};
    double t = 820497600;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        view.draw(painter, size, t, mood, faces);
        t += MossfurEyesView::frameInterval;
    }
    state.SetLabel(rawValue(style).toStdString());
}
BENCHMARK(drawOneFrameAt2x)
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
