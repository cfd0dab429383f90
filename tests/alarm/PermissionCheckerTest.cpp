/*
 * Tests PermissionChecker over fakes for the camera, input, authentication, location, cloud
 * account and URL opening, with its help page in a temporary folder. Rig wires these fakes to
 * grant everything. Each test takes something away, calls refresh or request, and checks the
 * missing set, the published properties, the order of change signals and the help-page anchors
 * that were opened. A refresh publishes the camera and unlock method before the cloud account
 * answers, and the missing set and checked flag after it.
 */
#include "alarm/PermissionChecker.h"
#include "support/AwaitTask.h"
#include "support/FakeCamera.h"
#include "support/FakeCloudDatabase.h"
#include "support/FakeInputAccess.h"
#include "support/FakeLocalAuthentication.h"
#include "support/FakeLocationSource.h"
#include "support/FakeUrlOpener.h"
#include "support/ManualClock.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace vellomar;
using platform::CameraAuthorization;
using platform::CloudAccountStatus;
using platform::LocationAuthorizationStatus;
using Method = DisarmAuthenticator::Method;

namespace {

// The checker over fakes that grant everything until a test takes something away; the account
// has a password but no fingerprint reader.
struct Rig {
    // The checker reads `hasCamera` through a lambda at each refresh, so a change made after
    // construction still counts.
    bool hasCamera = true;
    test::FakeCameraDevices cameras;
    test::FakeInputAccess input;
    test::FakeLocalAuthentication authentication;
    // Declaration order matters: the authenticator and the help folder must exist before
    // `checker`, whose initializer uses both.
    DisarmAuthenticator authenticator{authentication};
    test::ManualClock clock;
    test::FakeLocationSource location{clock};
    test::FakeCloudDatabase cloudDatabase;
    test::FakeUrlOpener urlOpener;
    QTemporaryDir helpFolder;
    // The lambdas capture `this`, so each Rig is built in place and never copied. The loops make a
    // new one per case.
    PermissionChecker checker{PermissionChecker::Probes{[this] { return hasCamera; }, cameras, input,
                                                        [this] { return authenticator.availableMethod(); },
                                                        location, cloudDatabase, urlOpener},
                              PermissionHelpPage(helpFolder.path())};

    // Runs the asynchronous refresh to completion and returns the missing set it produced.
    PermissionSet refresh() { return test::awaitTask(checker.refresh()); }
    void request(Permission permission) { QCoro::waitFor(checker.request(permission)); }
    // The anchors of the addresses opened so far, each checked to be a section of the page.
    QStringList openedSections() const
    {
        QStringList sections;
        for (const QUrl& url : urlOpener.opened) {
            QFile page(url.toLocalFile());
            EXPECT_TRUE(page.open(QIODevice::ReadOnly)) << url.toString().toStdString();
            EXPECT_TRUE(page.readAll().contains("id=\"" + url.fragment().toUtf8() + "\""))
                << url.toString().toStdString();
            sections << url.fragment();
        }
        return sections;
    }
};

// The checker's change notifications, in the order they came.
struct Notifications {
    QStringList names;

    // Connecting after a refresh lets a test see only the changes that come later.
    explicit Notifications(PermissionChecker& checker)
    {
        QObject::connect(&checker, &PermissionChecker::missingChanged, [this] { names << "missing"; });
        QObject::connect(&checker, &PermissionChecker::hasCheckedChanged, [this] { names << "hasChecked"; });
        QObject::connect(&checker, &PermissionChecker::unlockMethodChanged,
                         [this] { names << "unlockMethod"; });
        QObject::connect(&checker, &PermissionChecker::hasCameraChanged, [this] { names << "hasCamera"; });
    }
};

TEST(PermissionCheckerTest, eachProbeDecidesItsOwnPermission)
{
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        PermissionSet missing;
    };
    using T = Rig;
    const Case cases[] = {
        {"everything granted", [](T& t) { t.authentication.canUseBiometrics = true; }, {}},
        {"camera denied",
         [](T& t) { t.cameras.authorization = CameraAuthorization::denied; },
         {Permission::camera}},
        {"camera not determined",
         [](T& t) { t.cameras.authorization = CameraAuthorization::notDetermined; },
         {Permission::camera}},
        {"no camera, whatever its authorization",
         [](T& t) {
             // Without a camera, a denied camera authorization is not reported as missing.
             t.hasCamera = false;
             t.cameras.authorization = CameraAuthorization::denied;
         },
         {}},
        {"no input listening", [](T& t) { t.input.listens = false; }, {Permission::inputMonitoring}},
        {"no input grab", [](T& t) { t.input.grabs = false; }, {Permission::accessibility}},
        {"password only",
         [](T& t) {
             // A password alone is enough. Touch ID is reported missing only when neither way to
             // unlock is available.
             t.authentication.canUseBiometrics = false;
             t.authentication.canUsePassword = true;
         },
         {}},
        {"neither fingerprint nor password",
         [](T& t) { t.authentication.canUsePassword = false; },
         {Permission::touchID}},
        {"location when in use",
         [](T& t) { t.location.status = LocationAuthorizationStatus::authorizedWhenInUse; },
         {Permission::location}},
        {"location not determined",
         [](T& t) { t.location.status = LocationAuthorizationStatus::notDetermined; },
         {Permission::location}},
        {"location denied",
         [](T& t) { t.location.status = LocationAuthorizationStatus::denied; },
         {Permission::location}},
        {"cloud signed out",
         [](T& t) { t.cloudDatabase.accountStatusAnswer = CloudAccountStatus::noAccount; },
         {Permission::iCloud}},
        {"cloud restricted",
         [](T& t) { t.cloudDatabase.accountStatusAnswer = CloudAccountStatus::restricted; },
         {Permission::iCloud}},
        {"cloud temporarily unavailable",
         [](T& t) { t.cloudDatabase.accountStatusAnswer = CloudAccountStatus::temporarilyUnavailable; },
         {Permission::iCloud}},
        {"cloud status failing",
         [](T& t) {
             t.cloudDatabase.accountStatusAnswer =
                 test::FakeCloudDatabase::error(platform::CloudErrorCode::networkFailure);
         },
         {Permission::iCloud}},
    };
    for (const Case& c : cases) {
        // A fresh Rig per case keeps any change from carrying over to the next one.
        Rig t;
        c.arrange(t);
        EXPECT_EQ(t.refresh(), c.missing) << c.name;
        EXPECT_EQ(t.checker.missing(), c.missing) << c.name;
        EXPECT_TRUE(t.checker.hasChecked()) << c.name;
        // The published camera flag follows the probe, whether or not a camera is present.
        EXPECT_EQ(t.checker.hasCamera(), t.hasCamera) << c.name;
    }
}

TEST(PermissionCheckerTest, theUnlockMethodIsPublished)
{
    Rig t;
    // Before any refresh the checker reports Touch ID. The first refresh then publishes password,
    // because Rig has no fingerprint reader.
    EXPECT_EQ(t.checker.unlockMethod(), Method::touchID) << "before the first refresh";
    t.refresh();
    EXPECT_EQ(t.checker.unlockMethod(), Method::password);
    t.authentication.canUseBiometrics = true;
    t.refresh();
    EXPECT_EQ(t.checker.unlockMethod(), Method::touchID);
    t.authentication.canUseBiometrics = t.authentication.canUsePassword = false;
    t.refresh();
    // Neither biometrics nor a password leaves no way to unlock.
    EXPECT_EQ(t.checker.unlockMethod(), Method::none);
}

TEST(PermissionCheckerTest, aRefreshWithTheSameOutcomePublishesNothing)
{
    Rig t;
    t.hasCamera = false;
    t.input.grabs = false;
    t.refresh();
    // The observer is attached after the first refresh, so a second refresh with the same outcome
    // must raise none of the four signals.
    Notifications notified(t.checker);

    EXPECT_EQ(t.refresh(), PermissionSet{Permission::accessibility});
    EXPECT_EQ(notified.names, QStringList{});
}

TEST(PermissionCheckerTest, whileTheCloudIsAskedTheCameraAndUnlockMethodAreAlreadyPublished)
{
    Rig t;
    Notifications notified(t.checker);
    t.hasCamera = false;
    t.location.status = LocationAuthorizationStatus::denied;
    // Holding the cloud call stops the refresh halfway, so the test can see what is published
    // before the account answers.
    t.cloudDatabase.holdCalls = true;

    auto refreshing = t.checker.refresh();
    // Events are processed until the refresh reaches the held cloud call, as the next assertion
    // checks.
    test::drainEvents();
    ASSERT_EQ(t.cloudDatabase.heldCalls(), 1u);
    EXPECT_FALSE(t.checker.hasCamera());
    EXPECT_EQ(t.checker.unlockMethod(), Method::password);
    EXPECT_EQ(t.checker.missing(), PermissionSet{}) << "the previous refresh's set";
    EXPECT_FALSE(t.checker.hasChecked());
    EXPECT_EQ(notified.names, (QStringList{"hasCamera", "unlockMethod"}));

    t.cloudDatabase.releaseCalls();
    EXPECT_EQ(test::awaitTask(std::move(refreshing)), PermissionSet{Permission::location});
    // After the cloud answers, the missing set is published before the checked flag.
    EXPECT_EQ(notified.names, (QStringList{"hasCamera", "unlockMethod", "missing", "hasChecked"}));
}

TEST(PermissionCheckerTest, requestsOpenTheHelpPageAtTheSectionOrAskTheLocationServiceOnce)
{
    struct Case {
        const char* name;
        Permission permission;
        std::function<void(Rig&)> arrange;
        QStringList openedSections;
        int locationRequests;
    };
    using T = Rig;
    const Case cases[] = {
        {"camera denied",
         Permission::camera,
         [](T& t) { t.cameras.authorization = CameraAuthorization::denied; },
         {"Privacy_Camera"},
         0},
        {"camera never asked: the desktop has no prompt",
         Permission::camera,
         [](T& t) { t.cameras.authorization = CameraAuthorization::notDetermined; },
         {"Privacy_Camera"},
         0},
        {"input listening refused",
         Permission::inputMonitoring,
         [](T& t) { t.input.listens = false; },
         {"Privacy_ListenEvent"},
         0},
        {"input listening already granted", Permission::inputMonitoring, [](T&) {}, {}, 0},
        {"input grab refused",
         Permission::accessibility,
         [](T& t) { t.input.grabs = false; },
         {"Privacy_Accessibility"},
         0},
        {"touch ID", Permission::touchID, [](T&) {}, {"TouchID_Password"}, 0},
        {"iCloud", Permission::iCloud, [](T&) {}, {"Cloud_Account"}, 0},
        {"location never asked",
         Permission::location,
         [](T& t) { t.location.status = LocationAuthorizationStatus::notDetermined; },
         {},
         1},
        {"location denied",
         Permission::location,
         [](T& t) { t.location.status = LocationAuthorizationStatus::denied; },
         {"Privacy_LocationServices"},
         0},
    };
    for (const Case& c : cases) {
        Rig t;
        c.arrange(t);
        t.request(c.permission);
        EXPECT_EQ(t.openedSections(), c.openedSections) << c.name;
        EXPECT_EQ(t.location.authorizationRequests, c.locationRequests) << c.name;
    }
}

TEST(PermissionCheckerTest, nothingOpensWhenTheHelpPageCannotBeWritten)
{
    Rig t;
    // A regular file stands where the help folder's parent should be, so the page cannot be
    // written under it.
    QFile notAFolder(t.helpFolder.filePath("not-a-folder"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    // This checker reuses Rig's fakes but has its own help page, at a path below the plain file.
    PermissionChecker checker({[] { return true; }, t.cameras, t.input,
                               [&t] { return t.authenticator.availableMethod(); }, t.location,
                               t.cloudDatabase, t.urlOpener},
                              PermissionHelpPage(notAFolder.fileName() + "/help"));
    checker.openSettings(Permission::camera);
    EXPECT_TRUE(t.urlOpener.opened.isEmpty());
}

} // namespace
