/*
 * Forwards the application's lifecycle events to the composition root created at construction:
 * launching starts it, a reopen reopens the menu bar app, and termination first records an
 * incident.
 */
#include "alarm/composition/AppDelegate.h"

#include "menubar/VellomarApp.h"

namespace vellomar {

AppDelegate::AppDelegate(platform::Services& services) : m_environment(AppEnvironment::create(services)) {}

void AppDelegate::applicationDidFinishLaunching()
{
    m_environment->start();
}

void AppDelegate::applicationShouldHandleReopen()
{
    m_environment->menuBar().app().reopen();
}

void AppDelegate::applicationWillTerminate(const QString& cause)
{
    m_environment->alarm().controller().recordIncidentBeforeTheEnd(cause);
}

} // namespace vellomar
