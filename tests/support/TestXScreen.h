#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

typedef struct _XDisplay Display;

namespace vellomar::test {

// From now on, an X request about a window that has gone away fails quietly in this process
// instead of ending it: the app's windows can go away between listing them and looking at them.
void tolerateVanishedWindows();

// What a test's X server shows: the whole screen as an image, and where a client's windows are.
class TestXScreen {
public:
    explicit TestXScreen(const QString& display);
    ~TestXScreen();

    bool isConnected() const { return m_display != nullptr; }

    QImage grab();
    // The viewable windows whose class instance is `instance` (embedded ones included), in
    // screen coordinates.
    QList<QRect> windowsOf(const QString& instance);
    // The viewable windows whose title is `title`, in screen coordinates.
    QList<QRect> windowsNamed(const QString& title);

private:
    QList<QRect> visibleWindows(const QStringList& search);

    QString m_name;
    Display* m_display = nullptr;
};

} // namespace vellomar::test
