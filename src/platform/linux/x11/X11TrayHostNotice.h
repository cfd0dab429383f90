#pragma once

#include "platform/TrayHostNotice.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace vellomar::platform {

// An XEmbed tray announces itself with a MANAGER message on the root window once it owns the
// screen's _NET_SYSTEM_TRAY_S<n> selection. The toolkit's own connection receives it (the
// toolkit docks its tray icons on it), so this reads it there and needs no connection of its own.
class X11TrayHostNotice final : public QObject, public TrayHostNotice, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    X11TrayHostNotice();
    ~X11TrayHostNotice() override;

    void setCallback(std::function<void()> callback) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> m_callback;
    quint32 m_manager = 0;
    quint32 m_traySelection = 0;
};

} // namespace vellomar::platform
