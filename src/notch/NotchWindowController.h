#pragma once

#include "alarm/ArmingStateMachine.h"
#include "alarm/FacePositions.h"
#include "notch/NotchRootView.h"
#include "platform/Clock.h"
#include "platform/ReduceMotionSetting.h"
#include "platform/ScreenSource.h"
#include "platform/UserDefaults.h"

#include <QObject>
#include <QWidget>

#include <memory>
#include <vector>

namespace vellomar {

// Keeps one frameless, transparent, click-through eyes window at the top edge of every
// screen, on every workspace, never taking the focus, and follows every change of the screen
// configuration. Main thread only.
class NotchWindowController : public QObject {
    Q_OBJECT
public:
    struct Services {
        platform::UserDefaults& defaults;
        platform::ScreenSource& screens;
        platform::ReduceMotionSetting& reduceMotion;
        platform::Clock& clock;
    };

    // One window paired with its screen by position in the screen list.
    struct Panel {
        std::unique_ptr<QWidget> panel;
        NotchRootView* host;
    };

    NotchWindowController(ArmingStateMachine& machine, FacePositions& facePositions, Services services,
                          QObject* parent = nullptr);
    ~NotchWindowController() override;

    // Builds the windows and starts following screen changes (once, however often called).
    void start();
    // Brings the windows in line with the current screens.
    void rebuild();
    void screensChanged();

    const std::vector<Panel>& panels() const { return m_panels; }

private:
    Panel makePanel();

    ArmingStateMachine& m_machine;
    FacePositions& m_facePositions;
    Services m_services;
    std::vector<Panel> m_panels;
    std::unique_ptr<platform::NotificationObserver> m_screenObserver;
};

} // namespace vellomar
