// test-main: gui
#include "alarm/EmergencyCode.h"
#include "alarm/ui/KioskWindow.h"
#include "support/FakePresentationLock.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace vellomar;

namespace {

// Qt's offscreen platform with no screen at all; set before main() creates the application.
struct NoScreens {
    NoScreens()
    {
        const QString path =
            QDir::temp().filePath(QStringLiteral("vellomar-no-screens-%1.json").arg(getpid()));
        QFile config(path);
        if (config.open(QIODevice::WriteOnly))
            config.write(R"({"screens": []})");
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toLocal8Bit().constData(), 1);
    }
} noScreens;

TEST(KioskWindowNoScreenTest, hideUndoesThePresentationEvenWhenShowFoundNoScreen)
{
    if (!QGuiApplication::screens().isEmpty())
        GTEST_SKIP() << "the platform always reports a screen";
    QTemporaryDir folder;
    test::ManualClock clock;
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    EmergencyCode code(defaults, clock);
    test::FakePresentationLock presentation;
    KioskWindow kiosk(code, presentation);
    test::LogCapture logs;

    kiosk.show();
    EXPECT_TRUE(kiosk.windows().empty());
    EXPECT_TRUE(presentation.isEngaged);
    EXPECT_EQ(logs.messages("kiosk"), QStringList{"kiosk shown on 0 display(s)"});

    kiosk.hide();
    EXPECT_FALSE(presentation.isEngaged); // shutdown is not left blocked
    EXPECT_EQ(logs.messages("kiosk"), QStringList{"kiosk shown on 0 display(s)"});
}

} // namespace
