/*
 * Reads what a test's X server shows. The screen image comes from an Xlib connection of its own.
 * Window geometry comes from running xdotool with DISPLAY pointed at that server: a search lists
 * visible window ids, then each id's shell-style geometry is parsed into a rectangle. Creating a
 * screen also installs an error handler, so that later requests on windows that have already gone
 * away do not abort the test process.
 */
#include "support/TestXScreen.h"

#include <QProcess>
#include <QRegularExpression>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vellomar::test {

namespace {

QString xdotool(const QString& display, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("xdotool"), arguments);
    // Waits at most 5000 ms. If xdotool cannot start or does not finish in time, only what was
    // read so far is returned, which may be empty and then yields no windows.
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The handler that was installed before ours, so that errors other than vanished windows are still
// passed on to it.
XErrorHandler defaultErrorHandler = nullptr;

// Any error but a vanished window still ends the test as Xlib would.
int ignoreVanishedWindows(Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable)
        return 0;
    // When no earlier handler was recorded, the error is dropped.
    return defaultErrorHandler ? defaultErrorHandler(display, error) : 0;
}

} // namespace

void tolerateVanishedWindows()
{
    // Every TestXScreen constructor calls this. The check keeps a repeated call from recording our
    // own handler as the earlier one, which would make the forwarding call itself.
    const XErrorHandler previous = XSetErrorHandler(ignoreVanishedWindows);
    if (previous != ignoreVanishedWindows)
        defaultErrorHandler = previous;
}

TestXScreen::TestXScreen(const QString& display) : m_name(display)
{
    // Stays null when the server cannot be opened; grab() then answers an empty image.
    m_display = XOpenDisplay(display.toLocal8Bit().constData());
    tolerateVanishedWindows();
}

TestXScreen::~TestXScreen()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QImage TestXScreen::grab()
{
    if (!m_display)
        return {};
    const Window root = DefaultRootWindow(m_display);
    XWindowAttributes attributes;
    XGetWindowAttributes(m_display, root, &attributes);
    XImage* image = XGetImage(m_display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (!image)
        return {};
    // The XImage bytes are viewed as RGB32 using the server's bytes_per_line stride. copy() takes
    // a deep copy because XDestroyImage frees the buffer that the view points into.
    const QImage copy = QImage(reinterpret_cast<const uchar*>(image->data), image->width, image->height,
                               image->bytes_per_line, QImage::Format_RGB32)
                            .copy();
    XDestroyImage(image);
    return copy;
}

QList<QRect> TestXScreen::windowsOf(const QString& instance)
{
    return visibleWindows({QStringLiteral("--classname"), instance});
}

QList<QRect> TestXScreen::windowsNamed(const QString& title)
{
    // Escaping and anchoring make xdotool match the whole title literally: "a.b" matches only
    // "a.b", not "axb" or "my a.b".
    return visibleWindows(
        {QStringLiteral("--name"), QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
}

QList<QRect> TestXScreen::visibleWindows(const QStringList& search)
{
    QList<QRect> windows;
    const QString ids =
        xdotool(m_name, QStringList{QStringLiteral("search"), QStringLiteral("--onlyvisible")} + search);
    // MultilineOption lets ^ and $ match at each line of the output, such as "WIDTH=320".
    static const QRegularExpression value(QStringLiteral("^(X|Y|WIDTH|HEIGHT)=(-?\\d+)$"),
                                          QRegularExpression::MultilineOption);
    for (const QString& id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString shell =
            xdotool(m_name, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id.trimmed()});
        QRect geometry;
        // moveLeft/moveTop keep the size and setWidth/setHeight keep the corner, so the order of
        // the lines does not matter.
        for (auto match = value.globalMatch(shell); match.hasNext();) {
            const auto m = match.next();
            const int number = m.captured(2).toInt();
            const QString key = m.captured(1);
            if (key == QLatin1String("X"))
                geometry.moveLeft(number);
            else if (key == QLatin1String("Y"))
                geometry.moveTop(number);
            else if (key == QLatin1String("WIDTH"))
                geometry.setWidth(number);
            else
                geometry.setHeight(number);
        }
        // A window whose output lacked a size, or gave a zero one, stays an empty default QRect
        // and is left out.
        if (!geometry.isEmpty())
            windows << geometry;
    }
    return windows;
}

} // namespace vellomar::test
