#pragma once

#include "alarm/LockScreen.h"
#include "platform/PresentationLock.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

namespace vellomar {

class EmergencyCode;

// The lock screen while an incident runs: one frameless window on each screen present at show
// time, above every window but those of the app that belong above it (the notch eyes, the
// authentication prompt), and the session kept from ending or sleeping. Main thread only.
class KioskWindow : public QObject, public LockScreen {
    Q_OBJECT
public:
    KioskWindow(EmergencyCode& emergencyCode, platform::PresentationLock& presentationLock,
                QObject* parent = nullptr);
    ~KioskWindow() override;

    void show() override;
    void hide() override;

    bool isShown() const { return !m_windows.empty(); }
    const std::vector<std::unique_ptr<QWidget>>& windows() const { return m_windows; }

private:
    void keepOnTop();

    std::vector<std::unique_ptr<QWidget>> m_windows;
    EmergencyCode& m_emergencyCode;
    platform::PresentationLock& m_presentationLock;
    bool m_presentationEngaged = false;
    QTimer m_raiseTimer;
};

} // namespace vellomar
