/*
 * Builds the notch window controller over the alarm's machine and face positions and the
 * platform's defaults, screens, reduce-motion and clock services; start forwards to it.
 */
#include "alarm/composition/NotchRoot.h"

namespace vellomar {

NotchRoot::NotchRoot(platform::Services& services, AlarmRoot& alarm)
    : m_windows(std::make_unique<NotchWindowController>(
          alarm.machine(), alarm.facePositions(),
          NotchWindowController::Services{*services.defaults, *services.screens, *services.reduceMotion,
                                          *services.clock}))
{
}

void NotchRoot::start()
{
    m_windows->start();
}

} // namespace vellomar
