/*
 * Tests XdgAutostartEntry, which writes, reads and removes a desktop entry file in a given
 * autostart folder whose Exec line starts a given program. The fixture puts that folder inside a
 * fresh temporary directory and builds one entry for a fixed id and program path. entryText and
 * writeEntry read and plant the file at entry.entryPath(), so status() can be judged against
 * hand-made contents. The tests cover the register and unregister round trip, which contents count
 * as enabled, replacing a symbolic link, a folder that cannot be made, and a program path with
 * characters that need quoting.
 */
#include "platform/linux/desktop/XdgAutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vellomar::platform {
namespace {

struct XdgAutostartEntryTest : ::testing::Test {
    QTemporaryDir config;
    // Members initialize in declaration order, so folder is built from an existing temporary path
    // and is ready before entry is constructed; the folder itself does not exist until
    // registerProgram or writeEntry creates it.
    QString folder = config.path() + QStringLiteral("/autostart");
    XdgAutostartEntry entry{folder, QStringLiteral("org.vellomar.Vellomar"),
                            QStringLiteral("/opt/vellomar/bin/vellomar")};

    QByteArray entryText() const
    {
        QFile file(entry.entryPath());
        // A missing file gives an empty array, so contains() checks simply fail.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeEntry(const QByteArray& text) const
    {
        // Needed before the first registration, since nothing else has created the autostart
        // folder yet.
        QDir().mkpath(folder);
        QFile file(entry.entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
};

TEST_F(XdgAutostartEntryTest, RegisterWritesAnEntryThatStartsThisProgramAndUnregisterRemovesIt)
{
    EXPECT_EQ(entry.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(entry.registerProgram(), std::nullopt);
    EXPECT_EQ(entry.entryPath(), folder + QStringLiteral("/org.vellomar.Vellomar.desktop"));
    // The newlines on both sides make this match a whole Exec line holding exactly this path.
    EXPECT_TRUE(entryText().contains("\nExec=/opt/vellomar/bin/vellomar\n"));
    EXPECT_EQ(entry.status(), LoginItemStatus::enabled);

    EXPECT_EQ(entry.unregisterProgram(), std::nullopt);
    EXPECT_FALSE(QFile::exists(entry.entryPath()));
    EXPECT_EQ(entry.status(), LoginItemStatus::notRegistered);
    // nullopt means success; a failure comes back as a message, as the folder test shows.
    EXPECT_EQ(entry.unregisterProgram(), std::nullopt) << "nothing to remove is no failure";
}

TEST_F(XdgAutostartEntryTest, AnEntryThatIsHiddenOrStartsAnotherProgramIsNotEnabled)
{
    const QByteArray ours = XdgAutostartEntry::entryContents(QStringLiteral("/opt/vellomar/bin/vellomar"));
    // Appending Hidden=true to otherwise matching contents is enough to count as not registered,
    // while Hidden=false is not.
    writeEntry(ours + "Hidden=true\n");
    EXPECT_EQ(entry.status(), LoginItemStatus::notRegistered);
    writeEntry(XdgAutostartEntry::entryContents(QStringLiteral("/usr/bin/vellomar")));
    EXPECT_EQ(entry.status(), LoginItemStatus::notRegistered);
    writeEntry(ours + "Hidden=false\n");
    EXPECT_EQ(entry.status(), LoginItemStatus::enabled);
}

TEST_F(XdgAutostartEntryTest, RegisterReplacesALinkInsteadOfWritingThroughIt)
{
    QDir().mkpath(folder);
    const QString elsewhere = config.path() + QStringLiteral("/elsewhere.desktop");
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("untouched");
    target.close();
    // The entry path becomes a symbolic link to a file outside the folder; registering must
    // replace the link and leave that file's text as it was.
    ASSERT_TRUE(QFile::link(elsewhere, entry.entryPath()));

    EXPECT_EQ(entry.registerProgram(), std::nullopt);
    EXPECT_FALSE(QFileInfo(entry.entryPath()).isSymLink());
    QFile check(elsewhere);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "untouched");
}

TEST_F(XdgAutostartEntryTest, AFolderThatCannotBeWrittenIsAFailureWithAReason)
{
    // A file where the folder should be stops root as well as anyone.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto failure = entry.registerProgram();
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->isEmpty());
    EXPECT_EQ(entry.status(), LoginItemStatus::notRegistered);
}

TEST_F(XdgAutostartEntryTest, TheEntryIsAValidDesktopFileEvenForAnAwkwardProgramPath)
{
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    // Spaces, double quotes, percent and dollar signs are treated specially by the Desktop Entry
    // Exec syntax, so the entry must escape them for desktop-file-validate to accept it.
    const QString awkward = config.path() + QStringLiteral("/my \"apps\"/100% $HOME/vellomar");
    XdgAutostartEntry awkwardEntry{folder, QStringLiteral("org.vellomar.Vellomar"), awkward};
    ASSERT_EQ(awkwardEntry.registerProgram(), std::nullopt);
    EXPECT_EQ(awkwardEntry.status(), LoginItemStatus::enabled);

    QProcess validate;
    validate.start(validator, {awkwardEntry.entryPath()});
    ASSERT_TRUE(validate.waitForFinished(10000));
    EXPECT_EQ(validate.exitCode(), 0)
        << validate.readAllStandardOutput().toStdString() << validate.readAllStandardError().toStdString();
}

} // namespace
} // namespace vellomar::platform
