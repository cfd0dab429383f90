// Face detection and JPEG encoding of one 1280 x 720 camera frame, on one core.
// Run: build/tests/benchmarks/CaptureBenchmark --benchmark_repetitions=10
// --benchmark_report_aggregates_only=true
#include "platform/linux/faces/OpenCvFaceRectangleDetector.h"
#include "platform/linux/jpeg/TurboJpegEncoder.h"

#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

using namespace vellomar::platform;

namespace {

// The portrait in the middle of a 720p frame, in the camera's BGRA layout.
QImage makeFrame()
{
    QImage image(1280, 720, QImage::Format_ARGB32);
    image.fill(Qt::darkGray);
    QPainter painter(&image);
    painter.drawImage(QRect(280, 0, 720, 720),
                      QImage(QStringLiteral(VELLOMAR_SOURCE_DIR "/tests/fixtures/astronaut.png")));
    return image;
}

const QImage& frame()
{
    static const QImage image = makeFrame();
    return image;
}

BgraImage view()
{
    return {frame().constBits(), frame().width(), frame().height(), int(frame().bytesPerLine())};
}

void faceDetection(benchmark::State& state)
{
    cv::setNumThreads(1);
    OpenCvFaceRectangleDetector detector;
    const BgraImage image = view();
    if (detector.detectFaces(image).value_or(std::vector<QRectF>{}).size() != 1)
        state.SkipWithError("the portrait should show one face");
    for (auto _ : state)
        benchmark::DoNotOptimize(detector.detectFaces(image));
}
BENCHMARK(faceDetection)->Unit(benchmark::kMillisecond);

void jpegOfTheFrame(benchmark::State& state)
{
    TurboJpegEncoder encoder;
    const BgraImage image = view();
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.encode(image, 0.7));
}
BENCHMARK(jpegOfTheFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
