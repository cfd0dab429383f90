#include "platform/SafeFile.h"
#include "support/FileHazards.h"
#include "support/FileTree.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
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

    const SafeFile::AsideResult moved = SafeFile::moveAside(path("settings"));
    EXPECT_FALSE(moved.failure);
    EXPECT_EQ(moved.aside, path("settings.corrupt"));
    EXPECT_EQ(entryType(path("settings")), "missing");
    EXPECT_EQ(entryType(path("settings.corrupt")), "link");
    EXPECT_EQ(readFile(path("elsewhere")), "keep");
    EXPECT_TRUE(SafeFile::moveAside(path("settings")).failure);
}

// A folder at an aside name is the owner's to keep: the entry goes to the next name that can
// take it, where an entry kept earlier is replaced as at the first name.
TEST_F(SafeFileTest, movingAsideLeavesFoldersAtTheAsideNamesAndTakesTheNextName)
{
    for (const char* name : {"settings.corrupt", "settings.corrupt.2"}) {
        ASSERT_TRUE(QDir().mkdir(path(name)));
        ASSERT_TRUE(writeFile(path(name) + "/notes", "the owner's"));
    }
    const struct {
        const char* kept;
        bool (*put)(const QString& path);
        const char* aside;
    } cases[] = {
        {"fifo", [](const QString& p) { return makeFifo(p); }, "settings.corrupt.3"},
        // A folder does not replace the FIFO kept before it.
        {"folder", [](const QString& p) { return QDir().mkdir(p); }, "settings.corrupt.4"},
        {"file", [](const QString& p) { return writeFile(p, "x"); }, "settings.corrupt.3"},
    };
    for (const auto& [kept, put, aside] : cases) {
        SCOPED_TRACE(kept);
        ASSERT_TRUE(put(path("settings")));
        const SafeFile::AsideResult moved = SafeFile::moveAside(path("settings"));
        EXPECT_FALSE(moved.failure);
        EXPECT_EQ(moved.aside, path(aside));
        EXPECT_EQ(entryType(path("settings")), "missing");
        EXPECT_EQ(entryType(path(aside)), kept);
    }
    EXPECT_EQ(entryType(path("settings.corrupt.4")), "folder");
    EXPECT_EQ(readFile(path("settings.corrupt/notes")), "the owner's");
    EXPECT_EQ(readFile(path("settings.corrupt.2/notes")), "the owner's");
}

TEST_F(SafeFileTest, ownedFolderNamesHoldOnlyARealFolderWhateverWasPutThere)
{
    const ScopedUmask usual(022);
    LogCapture logs;
    ASSERT_TRUE(QDir().mkdir(path("elsewhere")));
    ASSERT_TRUE(writeFile(path("elsewhere/keep"), "the owner's"));
    ASSERT_TRUE(QDir().mkdir(path("owners-layout")));
    ASSERT_TRUE(makeLink(path("owners-layout"), path("data")));
    const struct {
        const char* name;
        bool (*put)(const QString& elsewhere, const QString& name);
        const char* kept; // what is kept aside, by type
    } cases[] = {
        {"linked", [](const QString& e, const QString& n) { return makeLink(e, n); }, "link"},
        {"dangling", [](const QString& e, const QString& n) { return makeLink(e + "/missing", n); }, "link"},
        {"file", [](const QString&, const QString& n) { return writeFile(n, "x"); }, "file"},
        {"fifo", [](const QString&, const QString& n) { return makeFifo(n); }, "fifo"},
    };
    for (const auto& [name, put, kept] : cases) {
        SCOPED_TRACE(name);
        const QString folder = path("data/") + name;
        ASSERT_TRUE(put(path("elsewhere"), folder));
        EXPECT_FALSE(SafeFile::createOwnedFolder(folder));
        EXPECT_EQ(entryType(folder), "folder");
        EXPECT_EQ(entryMode(folder), 0700u);
        EXPECT_EQ(entryType(folder + ".corrupt"), kept);
        // A second call finds its own folder and leaves it.
        EXPECT_FALSE(SafeFile::createOwnedFolder(folder));
        EXPECT_EQ(entryType(folder + ".corrupt.corrupt"), "missing");
    }
    EXPECT_EQ(logs.messages("app").size(), 4);
    EXPECT_EQ(entriesBelow(path("elsewhere")), QStringList{"keep"});

    // The folders above may be the owner's links; a missing one is made as createFolder makes it.
    EXPECT_FALSE(SafeFile::createOwnedFolder(path("data/new/below")));
    EXPECT_EQ(entryType(path("owners-layout/new/below")), "folder");
}

TEST_F(SafeFileTest, removingAFolderNeverFollowsALinkInItOrAtItsName)
{
    ASSERT_TRUE(QDir().mkpath(path("elsewhere/inner")));
    ASSERT_TRUE(writeFile(path("elsewhere/keep"), "the owner's"));
    ASSERT_TRUE(QDir().mkpath(path("folder/a/b/c")));
    ASSERT_TRUE(writeFile(path("folder/a/b/c/photo.jpg"), "jpeg"));
    ASSERT_TRUE(makeLink(path("elsewhere"), path("folder/a/linked-folder")));
    ASSERT_TRUE(makeLink(path("elsewhere/keep"), path("folder/a/b/linked-file")));
    ASSERT_TRUE(makeFifo(path("folder/fifo")));
    ASSERT_TRUE(makeLink(path("elsewhere"), path("link")));

    EXPECT_FALSE(SafeFile::remove(path("folder")));
    EXPECT_EQ(entryType(path("folder")), "missing");
    EXPECT_FALSE(SafeFile::remove(path("link")));
    EXPECT_EQ(entryType(path("link")), "missing");
    EXPECT_EQ(entriesBelow(path("elsewhere")), (QStringList{"inner", "keep"}));
    EXPECT_TRUE(SafeFile::remove(path("missing")));

    ASSERT_TRUE(makeLink(path("elsewhere"), path("link")));
    EXPECT_TRUE(SafeFile::removeContents(path("link")));
    EXPECT_TRUE(SafeFile::removeEntry(path("link"), "inner"));
    EXPECT_TRUE(SafeFile::removeEntry(path("folder-gone"), "../elsewhere/inner"));
    EXPECT_EQ(entriesBelow(path("elsewhere")), (QStringList{"inner", "keep"}));
    ASSERT_TRUE(QDir().mkpath(path("kept/x/y")));
    EXPECT_FALSE(SafeFile::removeContents(path("kept")));
    EXPECT_EQ(entryType(path("kept")), "folder");
    EXPECT_EQ(entriesBelow(path("kept")), QStringList());
    ASSERT_TRUE(QDir().mkpath(path("kept/x/y")));
    EXPECT_FALSE(SafeFile::removeEntry(path("kept"), "x"));
    EXPECT_EQ(entryType(path("kept/x")), "missing");
}

TEST_F(SafeFileTest, aFolderSwappedForALinkWhileItIsRemovedLeavesTheLinksTargetAlone)
{
    // Many entries, so the removal is still under way when the folder is swapped.
    ASSERT_TRUE(fillFolder(path("elsewhere"), 500));
    ASSERT_TRUE(fillFolder(path("folder"), 500));
    const SwapOnOpen swap(path("folder"), path("elsewhere"));
    SafeFile::remove(path("folder"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return swap.swapped(); }, 10000));
    EXPECT_EQ(entriesBelow(path("elsewhere")).size(), 500);
}

} // namespace
