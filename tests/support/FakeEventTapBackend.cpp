/*
 * Each Port adds itself to the backend's live list when built and removes itself when destroyed,
 * so the list holds exactly the taps a caller still owns. createTap hands out ports unless the
 * test made the backend refuse that kind. send finds the first live port of a kind and runs its
 * stored callback as the system would.
 */
#include "support/FakeEventTapBackend.h"

#include <algorithm>
#include <stdexcept>

namespace vellomar::test {

FakeEventTapBackend::Port::Port(FakeEventTapBackend& backend, TapKind kind, quint64 mask, Callback callback)
    : kind(kind), mask(mask), m_backend(backend), m_callback(std::move(callback))
{
    m_backend.m_ports.push_back(this);
}

FakeEventTapBackend::Port::~Port()
{
    std::erase(m_backend.m_ports, this);
}

void FakeEventTapBackend::Port::setEnabled(bool on)
{
    isEnabled = on;
    enabledCalls.push_back(on);
}

std::unique_ptr<platform::EventTapPort> FakeEventTapBackend::createTap(TapKind kind, quint64 mask,
                                                                       Callback callback)
{
    if ((kind == TapKind::listenOnly && refusesListening) || (kind == TapKind::blocking && refusesBlocking))
        return nullptr;
    ++tapsCreated;
    return std::make_unique<Port>(*this, kind, mask, std::move(callback));
}

FakeEventTapBackend::Port* FakeEventTapBackend::port(TapKind kind) const
{
    const auto found =
        std::find_if(m_ports.begin(), m_ports.end(), [kind](Port* p) { return p->kind == kind; });
    return found == m_ports.end() ? nullptr : *found;
}

bool FakeEventTapBackend::send(TapKind kind, const platform::TapEvent& event)
{
    Port* live = port(kind);
    if (!live)
        throw std::logic_error("no live tap of that kind");
    // The callback is copied before the call, so it still runs even if it destroys the port it
    // came from.
    const Callback callback = live->m_callback;
    return callback(event);
}

} // namespace vellomar::test
