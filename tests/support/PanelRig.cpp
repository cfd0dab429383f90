/*
 * Wires the rig's fakes into the permission checker and the arming machine, and builds menu bar
 * views over the rig's models. The probes capture `this` and read hasCamera and the authenticator
 * at each check, so a test can change them after construction. The view's callbacks only count how
 * often history was opened and quit was asked for.
 */
#include "support/PanelRig.h"

#include "support/AwaitTask.h"

namespace vellomar::test {

PanelRig::PanelRig()
    : permissions(PermissionChecker::Probes{[this] { return hasCamera; }, cameras, input,
                                            [this] { return authenticator.availableMethod(); }, location,
                                            cloudDatabase, urlOpener},
                  PermissionHelpPage(folder.filePath(QStringLiteral("help"))))
{
    // One integrated camera by default; tests take it away to simulate a missing camera.
    cameras.builtInAndExternal = {FakeCameraDevices::camera(QStringLiteral("Integrated Camera"))};
    // The machine's effects go to the shared recording handler.
    machine.setHandler(handler);
}

std::unique_ptr<MenuBarView> PanelRig::makeView()
{
    return std::make_unique<MenuBarView>(MenuBarView::Models{machine, permissions, emergencyCode, armShortcut,
                                                             defaults, [this] { ++historyOpened; },
                                                             [this] { ++quitCalls; }});
}

void PanelRig::refreshPermissions()
{
    // Blocks until the refresh task finishes, so checks that follow see its results.
    awaitTask(permissions.refresh());
}

void PanelRig::armFully()
{
    machine.send(ArmingEvent::arm());
    drainEvents();
    // Advances the clock by 5, the first number given to the machine, between two drains.
    clock.advance(5);
    drainEvents();
}

} // namespace vellomar::test
