/*
 * Builds event taps, each on its own new X connection to the configured display: a listen-only
 * kind gets a listening tap, and every other kind gets a blocking tap that also receives the clock
 * and the grab retry interval.
 */
#include "platform/linux/x11/X11EventTapBackend.h"

#include "platform/linux/x11/X11BlockingTap.h"
#include "platform/linux/x11/X11ListeningTap.h"

namespace vellomar::platform {

X11EventTapBackend::X11EventTapBackend(Clock& clock, QByteArray displayName, X11GrabRetry grabRetry)
    : m_clock(clock), m_displayName(std::move(displayName)), m_grabRetry(grabRetry)
{
}

std::unique_ptr<EventTapPort> X11EventTapBackend::createTap(TapKind kind, quint64 mask, Callback callback)
{
    auto connection = X11Connection::open(m_displayName);
    // When the display cannot be opened, the caller gets no tap.
    if (!connection)
        return nullptr;
    if (kind == TapKind::listenOnly)
        return X11ListeningTap::create(std::move(connection), mask, std::move(callback), *this);
    return X11BlockingTap::create(std::move(connection), mask, std::move(callback), *this, m_clock,
                                  m_grabRetry);
}

} // namespace vellomar::platform
