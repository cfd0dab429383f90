/*
 * Checks the choices GStreamerCameraDevices makes. builtInOf picks the first camera marked built
 * in, else the first of the list, and nullopt for none. authorizationOf gives notDetermined,
 * denied or authorized for a camera's node, by whether the node exists and opens for reading and
 * writing. A source pipeline stored in UserDefaults under sourcePipelineKey replaces the cameras
 * with one camera whose source is that pipeline.
 */
#include "platform/linux/camera/GStreamerCameraDevices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar::platform;

namespace {

// Builds a camera with only the fields these checks read; the default empty node means the camera
// has no device node.
CameraDevice device(const QString& name, bool builtIn, const QString& node = {})
{
    CameraDevice camera;
    camera.name = name;
    camera.isBuiltIn = builtIn;
    camera.nodePath = node;
    return camera;
}

TEST(GStreamerCameraDevicesTest, theBuiltInCameraIsTheFirstInternalOneElseTheFirst)
{
    EXPECT_EQ(GStreamerCameraDevices::builtInOf({}), std::nullopt);
    const auto usb = device("USB", false);
    const auto internal = device("Integrated", true);
    // Two cameras are marked built in here, and the first of them, Integrated, wins.
    EXPECT_EQ(GStreamerCameraDevices::builtInOf({usb, internal, device("Second", true)})->name, "Integrated");
    // With no camera marked built in, the first of the list, USB, is taken.
    EXPECT_EQ(GStreamerCameraDevices::builtInOf({usb, device("Capture card", false)})->name, "USB");
}

TEST(GStreamerCameraDevicesTest, authorizationFollowsWhetherTheNodeOpensForReadingAndWriting)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString openable = folder.filePath("video0");
    QFile file(openable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A node that exists but cannot be opened for writing (by anyone, root too).
    const QString unopenable = folder.filePath("video1");
    ASSERT_TRUE(QDir().mkdir(unopenable));

    using A = CameraAuthorization;
    // No camera at all, and a node path where nothing exists, both leave the answer undetermined.
    EXPECT_EQ(GStreamerCameraDevices::authorizationOf(std::nullopt), A::notDetermined);
    EXPECT_EQ(GStreamerCameraDevices::authorizationOf(device("gone", true, folder.filePath("video9"))),
              A::notDetermined);
    EXPECT_EQ(GStreamerCameraDevices::authorizationOf(device("denied", true, unopenable)), A::denied);
    EXPECT_EQ(GStreamerCameraDevices::authorizationOf(device("ours", true, openable)), A::authorized);
    // A camera without a node path is authorized.
    EXPECT_EQ(GStreamerCameraDevices::authorizationOf(device("no node", true)), A::authorized);
}

TEST(GStreamerCameraDevicesTest, aConfiguredSourcePipelineStandsInForEveryCamera)
{
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath("defaults.json"));
    defaults.setString(GStreamerCameraDevices::sourcePipelineKey, "videotestsrc");
    const GStreamerCameraDevices cameras(defaults);

    const auto builtIn = cameras.builtInCamera();
    ASSERT_TRUE(builtIn);
    EXPECT_EQ(builtIn->sourceDescription, "videotestsrc");
    EXPECT_EQ(cameras.defaultCamera()->sourceDescription, "videotestsrc");
    // The configured pipeline is the only camera listed, and it counts as authorized.
    EXPECT_EQ(cameras.builtInAndExternalCameras().size(), 1u);
    EXPECT_EQ(cameras.authorizationStatus(), CameraAuthorization::authorized);
}

} // namespace
