// test-main: gui
#include "support/AppHarness.h"
#include "support/TestXClient.h"
#include "support/TestXScreen.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>

using vellomar::test::AppHarness;

namespace {

// Checks done first and then the deadline, sleeping 50 ms between polls. A condition already true
// returns at once, even with a zero timeout.
bool eventually(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

QString lines(AppHarness& app)
{
    return app.lines().join('\n');
}

// The windows of the X server that belong to `pid`, are mapped and cover the whole screen, with
// their places in the stacking order (higher is nearer the top).
struct Stacking {
    std::vector<int> lockWindows;
    int otherWindow = -1;
};

// Walks the root's children in stacking order and records otherWindow's index wherever it is. Lock
// windows are those that are viewable, exactly screen-sized and override-redirect, with a
// _NET_WM_PID equal to pid. If the display cannot be opened, the result is empty with otherWindow
// at -1.
Stacking stacking(const QString& displayName, qint64 pid, unsigned long otherWindow)
{
    Stacking result;
    vellomar::test::tolerateVanishedWindows();
    Display* display = XOpenDisplay(displayName.toLocal8Bit().constData());
    if (!display)
        return result;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const int screenWidth = DisplayWidth(display, DefaultScreen(display));
    const int screenHeight = DisplayHeight(display, DefaultScreen(display));
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // XQueryTree lists children from the bottom of the stack to the top, so a higher index is
    // nearer the top.
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned i = 0; i < count; ++i) {
        // Recorded before the filter below, so otherWindow is found even though it is not a
        // full-screen override-redirect window.
        if (children[i] == otherWindow)
            result.otherWindow = int(i);
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable ||
            attributes.width != screenWidth || attributes.height != screenHeight ||
            !attributes.override_redirect)
            continue;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Asks for one CARDINAL item; Xlib hands format-32 data back as an array of long, hence
        // the unsigned long read.
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success &&
            data) {
            // Only a single-valued property counts as a pid.
            if (items == 1 && qint64(*reinterpret_cast<unsigned long*>(data)) == pid)
                result.lockWindows.push_back(int(i));
            XFree(data);
        }
    }
    XFree(children);
    XCloseDisplay(display);
    return result;
}

// Whether the app holds the photo that stands in for the camera open.
bool holdsOpen(qint64 pid, const QString& path)
{
    // Links in /proc point at resolved paths, so the fixture path is canonicalised before
    // comparing.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // System also lists entries whose targets are sockets, pipes or other non-regular files.
    for (const QString& fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == canonical)
            return true;
    }
    return false;
}

QStringList filesEndingIn(const QString& folder, const QString& suffix)
{
    // Sorted by name.
    return QDir(folder).entryList({QLatin1Char('*') + suffix}, QDir::Files, QDir::Name);
}

// The types of the records in the cloud folder.
QStringList recordTypes(const QString& folder, const QString& onlyName = {})
{
    QStringList types;
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files)) {
        // With onlyName set, only "<onlyName>.json" is read.
        if (!onlyName.isEmpty() && name != onlyName + QStringLiteral(".json"))
            continue;
        QFile file(QDir(folder).filePath(name));
        // Unreadable files are skipped; a file that is not a JSON object yields an empty type.
        if (file.open(QIODevice::ReadOnly))
            types << QJsonDocument::fromJson(file.readAll())
                         .object()
                         .value(QStringLiteral("recordType"))
                         .toString();
    }
    return types;
}

// A fixture file name under VELLOMAR_TEST_FIXTURES, and whether it shows a face.
struct Photo {
    const char* fixture;
    bool hasFace;
};

class IncidentEndToEndTest : public ::testing::TestWithParam<Photo> {};

TEST_P(IncidentEndToEndTest, theIncidentLocksPhotographsRecordsAndEndsWithTheEmergencyCode)
{
    const QString photo =
        qEnvironmentVariable("VELLOMAR_TEST_FIXTURES") + QLatin1Char('/') + GetParam().fixture;
    AppHarness app;
    app.setEmergencyCode(QStringLiteral("2468"));
    app.setCameraPhoto(photo);
    // Another client with a focused window is up before the app starts, so the lock has something
    // to cover.
    vellomar::test::TestXClient otherApplication(app.xServer().display());
    ASSERT_TRUE(otherApplication.isConnected());
    otherApplication.showFocusedWindow();

    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.armWithShortcut()) << lines(app).toStdString();
    ASSERT_TRUE(app.pressKeys({QStringLiteral("x")}));
    const QRegularExpression started(QStringLiteral("incident: incident (\\S+) started by input$"));
    // When the key reaches the password prompt, the grace period grows to 15 seconds.
    ASSERT_TRUE(app.waitForLine(started, 25000)) << lines(app).toStdString();
    // The incident id is taken from the first "started" line.
    const QString id = started.match(app.lines().filter(started).constFirst()).captured(1);
    ASSERT_TRUE(app.waitForLine(QRegularExpression(QStringLiteral("kiosk shown on 1 display\\(s\\)")), 5000));

    // The lock screen covers the screen above the other application's window.
    Stacking windows;
    // Requires exactly one lock window above the other window. If the other window is not found,
    // its index stays -1 and any lock window passes.
    ASSERT_TRUE(eventually(
        [&] {
            windows = stacking(app.xServer().display(), app.pid(), otherApplication.window());
            return windows.lockWindows.size() == 1 && windows.lockWindows[0] > windows.otherWindow;
        },
        5000))
        << "lock windows: " << windows.lockWindows.size() << ", other window at " << windows.otherWindow;

    // Stills, and crops when a face is in view, staged as whole JPEG files.
    const QString folder = app.dataHome() + QStringLiteral("/Vellomar/Evidence/") + id;
    // Crops are required only when the fixture has a face.
    ASSERT_TRUE(eventually(
        [&] {
            return !filesEndingIn(folder, "-still.jpg").isEmpty() &&
                   (!GetParam().hasFace || !filesEndingIn(folder, "-crop.jpg").isEmpty());
        },
        15000))
        << lines(app).toStdString();
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("incident.json")));
    const QStringList photos = filesEndingIn(folder, "-still.jpg") + filesEndingIn(folder, "-crop.jpg");
    for (const QString& name : photos)
        EXPECT_FALSE(QImage(QDir(folder).filePath(name), "JPEG").isNull()) << name.toStdString();
    if (!GetParam().hasFace) {
        EXPECT_TRUE(filesEndingIn(folder, "-crop.jpg").isEmpty());
    }

    // The cloud folder holds the incident and its evidence.
    const QString cloud = app.dataHome() + QStringLiteral("/Vellomar/Cloud");
    // The file named after the id must be the only Incident record, and at least one Evidence
    // record must exist.
    EXPECT_TRUE(eventually(
        [&] {
            return recordTypes(cloud, id) == QStringList{"Incident"} &&
                   recordTypes(cloud).contains("Evidence");
        },
        10000))
        << recordTypes(cloud).join(' ').toStdString();
    EXPECT_TRUE(holdsOpen(app.pid(), photo));

    // The emergency code, typed blind, ends it all.
    ASSERT_TRUE(app.pressKeys({"ctrl+alt+super+d", "2", "4", "6", "8", "Return"}));
    EXPECT_TRUE(app.waitForLine(QRegularExpression("incident: incident " + id + " stopped$"), 5000))
        << lines(app).toStdString();
    EXPECT_TRUE(app.waitForLine(QRegularExpression(QStringLiteral("kiosk: kiosk hidden$")), 5000));
    EXPECT_TRUE(eventually(
        [&] {
            return stacking(app.xServer().display(), app.pid(), otherApplication.window())
                .lockWindows.empty();
        },
        5000));
    EXPECT_TRUE(eventually([&] { return !holdsOpen(app.pid(), photo); }, 5000));
    EXPECT_EQ(app.stop(), 0);
}

// The name generator gives the two cases "face" and "noFace".
INSTANTIATE_TEST_SUITE_P(Photos, IncidentEndToEndTest,
                         ::testing::Values(Photo{"astronaut.png", true}, Photo{"coffee.png", false}),
                         [](const auto& info) {
                             return std::string(info.param.hasFace ? "face" : "noFace");
                         });

} // namespace
