#include "platform/linux/x11/X11DisplayLossNotice.h"

#include "platform/linux/x11/X11Connection.h"

#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <utility>

#include <xcb/xcb.h>

namespace vellomar::platform {

namespace {

std::function<void()>& lossCallback()
{
    static std::function<void()> callback;
    return callback;
}

// Every exit passes here, the ordinary ones too (then there is no application any more, or its
// connection is sound).
void runIfTheDisplayWasLost()
{
    auto* x11 = X11Connection::applicationConnection();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection) == 0)
        return;
    if (const std::function<void()> callback = std::exchange(lossCallback(), nullptr))
        callback();
}

} // namespace

X11DisplayLossNotice::~X11DisplayLossNotice()
{
    lossCallback() = nullptr;
}

void X11DisplayLossNotice::setCallback(std::function<void()> callback)
{
    lossCallback() = std::move(callback);
    // Registered once the application and the callback's own storage exist, so that it runs
    // before either is torn down.
    static const bool registered = std::atexit(runIfTheDisplayWasLost) == 0;
    Q_UNUSED(registered);
}

} // namespace vellomar::platform
