#include "support/TestServers.h"

#include <QApplication>
#include <gtest/gtest.h>

// For tests that need a real X server (stacking, focus, grabs): a private Xvfb is started
// before the application connects to its display.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    vellomar::test::TestXServer xServer(QStringLiteral("1280x800x24"));
    if (!xServer.isRunning()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    xServer.exportDisplay();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
