#pragma once

#include <QString>
#include <QStringList>

#include <vector>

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

    // XInput2 grabs of every slave keyboard and pointer, as a program that wants the input for
    // itself takes them; answers how many it got.
    int grabSlaveDevices();
    void ungrabSlaveDevices();
    // XInput2 key and button events received through those grabs so far.
    int receivedDeviceEvents();
    // Adds a master keyboard and pointer pair, which brings two new slave (test) devices, as
    // plugging in a keyboard and a mouse would.
    bool addMasterDevices(const char* name);

    // Clients by whether they own windows (a toolkit's connection, where xkill finds them, does).
    enum class Clients { all, withWindows, withoutWindows };
    // The resource bases of the clients connected now.
    std::vector<unsigned long> connectedClients(Clients which = Clients::all);
    // Closes the connection of every client that is not in `spared`, as xkill does; the server
    // releases their grabs. Answers how many it closed.
    int killClientsBut(const std::vector<unsigned long>& spared, Clients which = Clients::all);

private:
    Display* m_display = nullptr;
    unsigned long m_window = 0;
    int m_received = 0;
    int m_xiOpcode = -1;
    std::vector<int> m_grabbedSlaves;
    int m_receivedDevice = 0;
};

// The position of `window` among the root window's children in stacking order (higher is
// nearer the top); -1 when it is not a child of the root.
int stackingIndex(Display* display, unsigned long window);

} // namespace vellomar::test
