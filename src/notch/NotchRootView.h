#pragma once

#include "alarm/ArmingStateMachine.h"
#include "alarm/FacePositions.h"
#include "notch/MossfurEyesView.h"
#include "notch/NotchLayout.h"
#include "platform/Clock.h"
#include "platform/ReduceMotionSetting.h"
#include "platform/UserDefaults.h"

#include <QWidget>

#include <memory>

namespace vellomar {

// What a notch window shows: the eyes for the machine's state, the faces the camera sees and
// the stored eye style, kept up to date as any of them changes. The eyes keep their own state
// when the window is laid out anew. Main thread only.
class NotchRootView : public QWidget {
    Q_OBJECT
public:
    NotchRootView(ArmingStateMachine& machine, FacePositions& facePositions, platform::UserDefaults& defaults,
                  platform::ReduceMotionSetting& reduceMotion, platform::Clock& clock,
                  const NotchLayout& layout, QWidget* parent = nullptr);

    void setNotchLayout(const NotchLayout& layout);
    MossfurEyesView& eyes() { return *m_eyes; }

private:
    MossfurEyesView* m_eyes;
    std::unique_ptr<platform::NotificationObserver> m_reduceMotionObserver;
};

} // namespace vellomar
