#include "platform/SafeFile.h"
#include "support/FileHazards.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using vellomar::platform::SafeFile;
using namespace vellomar::test;
using ReadFailure = SafeFile::ReadFailure;

namespace {

class SafeFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST_F(SafeFileTest, readsOnlyARegularFileWithinTheCap)
{
    ASSERT_TRUE(writeFile(path("elsewhere"), "secret"));
    ASSERT_TRUE(writeFile(path("four"), "1234"));
    ASSERT_TRUE(makeLink(path("elsewhere"), path("link")));
    ASSERT_TRUE(makeLink("/dev/zero", path("zero")));
    ASSERT_TRUE(makeFifo(path("fifo")));
    ASSERT_TRUE(QDir().mkdir(path("folder")));
    const FifoWatchdog watchdog(path("fifo"));

    EXPECT_EQ(SafeFile::read(path("four"), 4).bytes, QByteArray("1234"));
    const std::pair<const char*, ReadFailure> refused[] = {
        {"missing", ReadFailure::missing},       {"missing/below", ReadFailure::missing},
        {"four/below", ReadFailure::missing},    {"link", ReadFailure::notRegularFile},
        {"zero", ReadFailure::notRegularFile},   {"fifo", ReadFailure::notRegularFile},
        {"folder", ReadFailure::notRegularFile},
    };
    for (const auto& [name, failure] : refused) {
        const auto result = SafeFile::read(path(name), 1024);
        EXPECT_FALSE(result.bytes) << name;
        EXPECT_EQ(result.failure, failure) << name;
    }
    EXPECT_EQ(SafeFile::read(path("four"), 3).failure, ReadFailure::tooLarge);
    EXPECT_FALSE(watchdog.tripped());
}

TEST_F(SafeFileTest, writeReplacesWhateverIsThereWithAFileOfTheOwnersOwn)
{
    const ScopedUmask permissive(0);
    ASSERT_TRUE(writeFile(path("elsewhere"), "keep"));
    ASSERT_TRUE(QFile::setPermissions(path("elsewhere"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                             QFileDevice::ReadOther));
    ASSERT_TRUE(makeLink(path("elsewhere"), path("link")));
    ASSERT_TRUE(makeFifo(path("fifo")));
    for (const char* name : {"new", "link", "fifo"}) {
        EXPECT_FALSE(SafeFile::write(path(name), "mine")) << name;
        EXPECT_EQ(entryType(path(name)), "file") << name;
        EXPECT_EQ(entryMode(path(name)), 0600u) << name;
        EXPECT_EQ(readFile(path(name)), "mine") << name;
    }
    EXPECT_EQ(readFile(path("elsewhere")), "keep");
    EXPECT_EQ(entryMode(path("elsewhere")), 0604u);

    // A folder in the way is refused, and nothing is left behind.
    ASSERT_TRUE(QDir().mkdir(path("folder")));
    EXPECT_TRUE(SafeFile::write(path("folder"), "mine"));
    EXPECT_EQ(entryType(path("folder")), "folder");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"elsewhere", "fifo", "folder", "link", "new"}));
}

TEST_F(SafeFileTest, createsFoldersForTheOwnerAloneAndLeavesExistingOnesAsTheyAre)
{
    const ScopedUmask usual(022);
    ASSERT_TRUE(QDir().mkdir(path("existing")));
    ASSERT_TRUE(QFile::setPermissions(path("existing"), QFileDevice::Permissions(0x7755)));
    ASSERT_TRUE(makeLink(path("existing"), path("linked")));

    EXPECT_FALSE(SafeFile::createFolder(path("linked/a/b")));
    EXPECT_EQ(entryMode(path("existing")), 0755u);
    EXPECT_EQ(entryMode(path("existing/a")), 0700u);
    EXPECT_EQ(entryMode(path("existing/a/b")), 0700u);
    EXPECT_FALSE(SafeFile::createFolder(path("existing/a/b")));

    ASSERT_TRUE(writeFile(path("plain"), ""));
    EXPECT_TRUE(SafeFile::createFolder(path("plain/below")));
}

TEST_F(SafeFileTest, movingAsideMovesALinkNotItsTarget)
{
    ASSERT_TRUE(writeFile(path("elsewhere"), "keep"));
    ASSERT_TRUE(makeLink(path("elsewhere"), path("settings")));
    ASSERT_TRUE(writeFile(path("settings.corrupt"), "older"));

    EXPECT_FALSE(SafeFile::moveAside(path("settings")));
    EXPECT_EQ(entryType(path("settings")), "missing");
    EXPECT_EQ(entryType(path("settings.corrupt")), "link");
    EXPECT_EQ(readFile(path("elsewhere")), "keep");
    EXPECT_TRUE(SafeFile::moveAside(path("settings")));
}

} // namespace
