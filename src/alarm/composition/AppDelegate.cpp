#include "alarm/composition/AppDelegate.h"

namespace vellomar {

AppDelegate::AppDelegate(platform::Services& services) : m_environment(AppEnvironment::create(services)) {}

void AppDelegate::applicationDidFinishLaunching()
{
    m_environment->start();
}

} // namespace vellomar
