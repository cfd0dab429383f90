// From a still handed over by the capture thread to its JPEG file whole on disk: the hop to the
// main thread, the folder and the atomic write on the thread pool. The camera is a fake whose
// encoder answers a real 720p JPEG at once, so only the staging is timed.
// Run: build/tests/benchmarks/StillStagingBenchmark --benchmark_repetitions=5
#include "QtBenchmarkMain.h"
#include "alarm/incident/IncidentCoordinator.h"
#include "platform/linux/jpeg/TurboJpegEncoder.h"
#include "support/FakeCamera.h"
#include "support/FakeComputerName.h"
#include "support/FakeDesktop.h"
#include "support/FakeIncidentUploader.h"
#include "support/FakeLocationSource.h"
#include "support/FakeLockScreen.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

using namespace vellomar;
using Clock = std::chrono::steady_clock;

namespace {

// Answers the same JPEG for every image and notes when it last answered: the still and its
// crop are encoded just before the capture thread hands the still over.
class PreparedJpeg final : public platform::JpegEncoder {
public:
    explicit PreparedJpeg(QByteArray jpeg) : m_jpeg(std::move(jpeg)) {}

    std::optional<QByteArray> encode(const platform::BgraImage&, double) override
    {
        lastAnswer = Clock::now().time_since_epoch().count();
        return m_jpeg;
    }

    std::atomic<Clock::rep> lastAnswer{0};

private:
    QByteArray m_jpeg;
};

QByteArray portraitJpeg()
{
    QImage image(1280, 720, QImage::Format_ARGB32);
    image.fill(Qt::darkGray);
    QPainter(&image).drawImage(QRect(280, 0, 720, 720),
                               QImage(QStringLiteral(VELLOMAR_SOURCE_DIR "/tests/fixtures/astronaut.png")));
    platform::TurboJpegEncoder encoder;
    return encoder.encode({image.constBits(), image.width(), image.height(), int(image.bytesPerLine())}, 0.7)
        .value_or(QByteArray());
}

void stillToStagedFile(benchmark::State& state)
{
    QTemporaryDir folder;
    test::ManualClock clock;
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    test::FakePowerSources power;
    test::FakeCameraDevices cameras;
    cameras.builtIn = test::FakeCameraDevices::camera(QStringLiteral("Built-in"));
    cameras.defaultDevice = cameras.builtIn;
    cameras.builtInAndExternal = {*cameras.builtIn};
    test::FakeComputerName computerName;
    test::FakeCaptureSession session;
    test::FakeFaceDetector faces;
    faces.faces = {QRectF(0.4, 0.3, 0.2, 0.35)};
    PreparedJpeg jpeg(portraitJpeg());
    test::FakeLocationSource location(clock);
    FacePositions facePositions;
    test::FakeIncidentUploader uploader;
    const EvidenceStore store(folder.filePath(QStringLiteral("Evidence")));
    // The capture and the summary run on threads of their own, as in the application.
    platform::ThreadQueue records(QStringLiteral("records"));
    IncidentCoordinator coordinator(
        std::make_unique<CaptureService>(CaptureService::Platform{cameras, session, faces, jpeg, clock}),
        store, uploader, facePositions, std::make_unique<test::FakeLockScreen>(),
        std::make_unique<LocationProvider>(location, clock),
        IncidentCoordinator::Platform{clock, defaults, power, cameras, computerName, records});
    const platform::VideoFrame frame = test::makeFrame(1280, 720);

    for (auto _ : state) {
        coordinator.start(TriggerKind::input);
        const QString incidentFolder = *store.incidentFolder(coordinator.current()->id);
        while (!session.isRunning())
            QCoreApplication::processEvents();
        session.deliver(frame);
        QString stillFile;
        while (stillFile.isEmpty()) {
            QCoreApplication::processEvents();
            const QStringList stills =
                QDir(incidentFolder).entryList({QStringLiteral("*-still.jpg")}, QDir::Files);
            if (!stills.isEmpty())
                stillFile = stills.first();
        }
        const auto staged = Clock::now().time_since_epoch().count();
        state.SetIterationTime(
            std::chrono::duration<double>(Clock::duration(staged - jpeg.lastAnswer)).count());
        coordinator.stop();
        while (session.isRunning())
            QCoreApplication::processEvents();
    }
}
BENCHMARK(stillToStagedFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return vellomar::test::runQtBenchmarks<QCoreApplication>(argc, argv);
}
