#include "support/CloudDatabaseTeardown.h"

#include <QTest>

namespace vellomar::test {

void closeAndSettle(platform::CloudDatabase& database)
{
    database.close();
    // A step that does not end within it is left, and the sanitizer names it.
    [[maybe_unused]] const bool settled =
        QTest::qWaitFor([&database] { return !database.hasCallsUnderWay(); }, 5000);
}

} // namespace vellomar::test
