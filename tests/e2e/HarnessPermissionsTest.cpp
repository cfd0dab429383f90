// test-main: gui
#include "alarm/composition/AppEnvironment.h"
#include "platform/linux/LinuxServices.h"
#include "platform/linux/auth/LinuxAuthentication.h"
#include "support/AwaitTask.h"
#include "support/TestServers.h"

#include <QDBusConnection>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

// The real Linux services in a session like the one AppHarness gives the app: its own Xvfb,
// private system and session buses (no GeoClue, no fprintd, no logind), temporary XDG folders,
// and the password helper that the app finds beside itself.
class HarnessPermissionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        session = new Session;
        ASSERT_TRUE(session->xServer.isRunning() && session->systemBus.isRunning() &&
                    session->sessionBus.isRunning());
        session->xServer.exportDisplay();
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", session->systemBus.address().toUtf8());
        qputenv("DBUS_SESSION_BUS_ADDRESS", session->sessionBus.address().toUtf8());
        for (const char* folder : {"CONFIG", "DATA", "CACHE"}) {
            const QString path = session->home.filePath(QString::fromLatin1(folder));
            QDir().mkpath(path);
            qputenv((QByteArray("XDG_") + folder + "_HOME").constData(), path.toUtf8());
        }
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }

    struct Session {
        test::TestXServer xServer;
        test::TestDbusDaemon systemBus;
        test::TestDbusDaemon sessionBus;
        QTemporaryDir home;
    };
    static inline Session* session = nullptr;
};

TEST_F(HarnessPermissionsTest, theHarnessSessionGrantsEveryRequiredPermission)
{
    platform::Services services = platform::makeLinuxServices();
    auto passwordCheck = platform::PamPasswordCheck::defaultConfiguration();
    passwordCheck.helperPath = QStringLiteral(VELLOMAR_AUTH_HELPER);
    services.authentication =
        std::make_unique<platform::LinuxAuthentication>(passwordCheck, QDBusConnection::systemBus());
    const auto environment = AppEnvironment::create(services);
    PermissionChecker& permissions = environment->permissions();

    PermissionSet missing = test::awaitTask(permissions.refresh());

    EXPECT_EQ(permissions.unlockMethod(), DisarmAuthenticator::Method::password);
    EXPECT_TRUE(missing.contains(Permission::location)) << "no GeoClue on the private system bus";
    // Without a camera the camera is not missing; a camera on this machine may well be.
    if (permissions.hasCamera())
        missing.erase(Permission::camera);
    EXPECT_EQ(missing, PermissionSet{Permission::location});

    if (!permissions.hasCamera()) {
        EXPECT_EQ(test::awaitTask(environment->alarm().controller().prepareArming(platform::TaskHandle())),
                  PermissionSet{});
        environment->alarm().controller().stopTriggers();
    }
}

} // namespace
