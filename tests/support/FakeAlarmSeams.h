/*
 * Fakes for the IncidentRunner, RemoteDisarmPoller and BrowserListLoader seams. Each one holds a
 * reference to the shared calls list and appends one string per call, so a test can assert a
 * single interleaved order across all three. The nested members bind to `calls` in their
 * initialisers, so `calls` must stay declared first to be constructed before them.
 */
#pragma once

#include "alarm/BrowserListLoader.h"
#include "alarm/IncidentRunner.h"
#include "alarm/RemoteDisarmPoller.h"

#include <QStringList>

#include <functional>

namespace vellomar::test {

// The subsystems that reach the alarm through seams, recording their calls in one list so a
// test sees the order across them.
struct FakeAlarmSeams {
    QStringList calls;

    struct Incidents : IncidentRunner {
        QStringList& calls;
        explicit Incidents(QStringList& c) : calls(c) {}
        void start(TriggerKind trigger) override { calls << "incident.start(" + rawValue(trigger) + ")"; }
        void stop() override { calls << QStringLiteral("incident.stop"); }
        void recordBeforeTheEnd(TriggerKind trigger) override
        {
            calls << "incident.recordBeforeTheEnd(" + rawValue(trigger) + ")";
        }
    } incidents{calls};

    struct RemoteDisarm : RemoteDisarmPoller {
        QStringList& calls;
        // Keeps the callback from the latest start, and stop leaves it in place; a test can invoke
        // it to play a remote disarm.
        std::function<void()> onDisarm;
        explicit RemoteDisarm(QStringList& c) : calls(c) {}
        void start(std::function<void()> callback) override
        {
            calls << QStringLiteral("remoteDisarm.start");
            onDisarm = std::move(callback);
        }
        void stop() override { calls << QStringLiteral("remoteDisarm.stop"); }
    } remoteDisarm{calls};

    struct BrowserList : BrowserListLoader {
        QStringList& calls;
        explicit BrowserList(QStringList& c) : calls(c) {}
        // Never suspends, so awaiting it finishes at once after the call is logged.
        QCoro::Task<void> loadDevices() override
        {
            calls << QStringLiteral("browserList.loadDevices");
            co_return;
        }
    } browserList{calls};
};

} // namespace vellomar::test
