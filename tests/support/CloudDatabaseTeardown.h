#pragma once

#include "platform/CloudDatabase.h"

#include <memory>

namespace vellomar::test {

// Ends what `database` has under way and lets those steps finish, as the app does when it quits:
// a step left waiting for a turn of the event loop that never comes keeps its memory to the end.
void closeAndSettle(platform::CloudDatabase& database);

// Owns a database that is closed and settled before it goes.
struct ClosingDelete {
    template <typename Database> void operator()(Database* database) const
    {
        closeAndSettle(*database);
        delete database;
    }
};
template <typename Database> using ClosingPtr = std::unique_ptr<Database, ClosingDelete>;

} // namespace vellomar::test
