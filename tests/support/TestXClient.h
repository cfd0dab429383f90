#pragma once

#include <QString>
#include <QStringList>

typedef struct _XDisplay Display;

namespace vellomar::test {

// Another X client on a test's server: a full-screen window that has the focus and the
// pointer and counts the key and pointer events it is sent; it can also take grabs.
class TestXClient {
public:
    explicit TestXClient(const QString& display);
    ~TestXClient();

    bool isConnected() const { return m_display != nullptr; }
    unsigned long window() const { return m_window; }

    // Maps the window, gives it the focus and moves the pointer into it.
    void showFocusedWindow();
    // Key and pointer events received so far (after a round trip to the server).
    int receivedInputEvents();

    // Whether the X input focus is on this client's window.
    bool hasFocus() const;

    bool grabKeyboard();
    bool grabPointer();
    void ungrab();
    // Passive grab of a key with an exact modifier mask; false when refused (BadAccess).
    bool grabKey(const char* keysymName, unsigned modifiers);
    void ungrabKey(const char* keysymName, unsigned modifiers);

private:
    Display* m_display = nullptr;
    unsigned long m_window = 0;
    int m_received = 0;
};

// The position of `window` among the root window's children in stacking order (higher is
// nearer the top); -1 when it is not a child of the root.
int stackingIndex(Display* display, unsigned long window);

} // namespace vellomar::test
