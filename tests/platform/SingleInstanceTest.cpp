#include "platform/linux/desktop/SingleInstance.h"
#include "support/FileHazards.h"
#include "support/FileTree.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using vellomar::platform::SingleInstance;
using namespace vellomar::test;

namespace {

const QString applicationId = QStringLiteral("org.vellomar.Vellomar");

// A connection that was never opened: a session without a bus.
QDBusConnection noBus()
{
    return QDBusConnection(QStringLiteral("no session bus"));
}

// Without a session bus only the lock in the runtime folder keeps the program to one instance,
// whatever was put at the lock's name: anything but a regular file is set aside, and the lock
// taken on a fresh file that a second start finds held. Nothing the owner had there is lost.
TEST(SingleInstanceTest, withoutABusTheLockKeepsItToOneWhateverIsAtItsName)
{
    struct Case {
        const char* name;
        std::function<bool(const QString& lock, const QString& elsewhere)> put;
        QString setAside;               // what is found where it was set aside afterwards
        QString asideName = ".corrupt"; // where, after the lock's name
    };
    const Case cases[] = {
        {"nothing", [](const QString&, const QString&) { return true; }, "missing"},
        {"a file left by an earlier run",
         [](const QString& lock, const QString&) {
             return writeFile(lock, QByteArray()) &&
                    QFile::setPermissions(lock, QFile::ReadOwner | QFile::WriteOwner);
         },
         "missing"},
        {"a link to a file elsewhere",
         [](const QString& lock, const QString& elsewhere) { return makeLink(elsewhere, lock); }, "link"},
        {"a dangling link",
         [](const QString& lock, const QString& elsewhere) { return makeLink(elsewhere + ".gone", lock); },
         "link"},
        {"a FIFO", [](const QString& lock, const QString&) { return makeFifo(lock); }, "fifo"},
        {"a folder", [](const QString& lock, const QString&) { return QDir().mkdir(lock); }, "folder"},
        {"a FIFO, with .corrupt already a folder",
         [](const QString& lock, const QString&) {
             return QDir().mkdir(lock + ".corrupt") && writeFile(lock + ".corrupt/notes", "the owner's") &&
                    makeFifo(lock);
         },
         "fifo", ".corrupt.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir runtime;
        QTemporaryDir other;
        const QString lock = runtime.filePath(applicationId + ".lock");
        const QString elsewhere = other.filePath("notes");
        ASSERT_TRUE(writeFile(elsewhere, "the owner's"));
        ASSERT_TRUE(c.put(lock, elsewhere));
        QStringList ownersEntries = entriesBelow(runtime.path());
        ownersEntries.removeAll(QFileInfo(lock).fileName());
        LogCapture logs;

        SingleInstance first(noBus(), applicationId, runtime.path());
        ASSERT_TRUE(first.claim());
        SingleInstance second(noBus(), applicationId, runtime.path());
        EXPECT_FALSE(second.claim());

        EXPECT_EQ(entryType(lock), "file");
        EXPECT_EQ(entryMode(lock), 0600u);
        EXPECT_EQ(entryType(lock + c.asideName), c.setAside);
        EXPECT_EQ(logs.messages("app", vellomar::platform::LogLevel::error),
                  c.setAside == "missing"
                      ? QStringList()
                      : QStringList{"entry in place of a file moved to " + lock + c.asideName});
        for (const QString& entry : ownersEntries)
            EXPECT_TRUE(entriesBelow(runtime.path()).contains(entry)) << entry.toStdString();
        EXPECT_EQ(entryType(elsewhere), "file");
        EXPECT_EQ(readFile(elsewhere), "the owner's");
    }
}

} // namespace
