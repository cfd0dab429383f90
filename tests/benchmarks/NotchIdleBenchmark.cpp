// The notch eyes left running on the real clock: how many frames they draw, how often the
// process wakes, how much of a core it takes and how much memory it holds.
//   build/tests/benchmarks/NotchIdleBenchmark disarmed [seconds=60] [--reduce-motion]
//   build/tests/benchmarks/NotchIdleBenchmark armed [seconds=60]
// Runs on the display in DISPLAY (e.g. a private Xvfb), else on Qt's offscreen platform.
// Targets: disarmed and settled, no frame and under 1 wake-up a second (a sleepy peek, every
// 25 to 70 s, draws for 1.7 s); armed at 30 frames a second, under 3% of a core, RSS under 100 MB.
#include "alarm/ArmingStateMachine.h"
#include "alarm/FacePositions.h"
#include "notch/NotchWindowController.h"
#include "platform/linux/desktop/QtScreenSource.h"
#include "support/FakeEffectHandler.h"
#include "support/FakeReduceMotionSetting.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

using namespace vellomar;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

quint64 framesDrawn(const NotchWindowController& controller)
{
    quint64 frames = 0;
    for (const auto& panel : controller.panels())
        frames += panel.host->eyes().framesDrawn();
    return frames;
}

// A loop of its own: quitting the application's loop would close the windows.
void runFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool armed = arguments.value(1) == QLatin1String("armed");
    const double seconds = arguments.value(2, QStringLiteral("60")).toDouble();

    QTemporaryDir folder;
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    platform::SystemClock clock;
    ArmingStateMachine machine({0.1, 4}, clock);
    auto handler = std::make_shared<test::FakeEffectHandler>();
    machine.setHandler(handler);
    FacePositions faces;
    test::FakeReduceMotionSetting reduceMotion;
    reduceMotion.on = arguments.contains(QStringLiteral("--reduce-motion"));
    platform::QtScreenSource screens;
    NotchWindowController controller(machine, faces, {defaults, screens, reduceMotion, clock});
    controller.start();
    if (armed)
        machine.send(ArmingEvent::arm());
    runFor(2); // armed, or the lids settled

    quint64 wakeUps = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                     [&wakeUps] { ++wakeUps; });
    const quint64 framesBefore = framesDrawn(controller);
    const double cpuBefore = cpuSeconds();
    runFor(seconds);
    const double cpu = cpuSeconds() - cpuBefore;
    const quint64 frames = framesDrawn(controller) - framesBefore;

    std::printf("state %s, %lld window(s), %.0f s\n", qPrintable(machine.state().toString()),
                qint64(controller.panels().size()), seconds);
    std::printf("frames drawn      %llu (%.1f per second)\n", (unsigned long long)frames,
                double(frames) / seconds);
    std::printf("wake-ups          %llu (%.2f per second)\n", (unsigned long long)wakeUps,
                double(wakeUps) / seconds);
    std::printf("cpu               %.2f%% of one core\n", 100 * cpu / seconds);
    std::printf("rss               %.1f MB\n", double(residentKilobytes()) / 1024);
    return 0;
}
