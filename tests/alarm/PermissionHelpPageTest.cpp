/*
 * Tests PermissionHelpPage: the built-in page contents and their installation into a cache folder.
 * The contents must have one section per shown permission, with the permission's anchor as its id
 * and its row title at the start of its heading, and must hold neither build placeholders nor
 * words that test::foreignWord objects to. Installing writes permissions.html below the given
 * folder, replaces a stale copy, and moves a symbolic link found at the folder's name aside to
 * `.corrupt` instead of writing through it.
 */
#include "alarm/PermissionHelpPage.h"
#include "alarm/Permission.h"
#include "support/FileHazards.h"
#include "support/FileTree.h"
#include "support/Printers.h"
#include "support/ShownWords.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PermissionHelpPageTest, thePageHasASectionForEveryPermission)
{
    const QByteArray page = PermissionHelpPage::contents();
    for (Permission permission : shownPermissions())
        EXPECT_TRUE(page.contains("<section id=\"" + permissionSettingsAnchor(permission).toUtf8() + "\">"))
            << rawValue(permission).toStdString();
    // Any text left with this prefix would be a build value that was never filled in.
    EXPECT_FALSE(page.contains("@VELLOMAR")) << "build values filled in";
}

TEST(PermissionHelpPageTest, eachSectionIsHeadedByItsRowTitleAndNamesOnlyWhatThisDesktopHas)
{
    const QString page = QString::fromUtf8(PermissionHelpPage::contents());
    for (Permission permission : shownPermissions()) {
        // The heading must be the first element inside the section, after optional whitespace, and
        // its text is captured up to the first tag.
        const QRegularExpression section(QStringLiteral("<section id=\"%1\">\\s*<h2>([^<]*)</h2>")
                                             .arg(permissionSettingsAnchor(permission)));
        const QString heading = section.match(page).captured(1);
        // A prefix match lets a heading say more than the row title.
        EXPECT_TRUE(heading.startsWith(permissionTitle(permission))) << heading.toStdString();
    }
    EXPECT_EQ(test::foreignWord(page), QString());
}

TEST(PermissionHelpPageTest, installingWritesThePageOnceAndReplacesAStaleOne)
{
    QTemporaryDir cache;
    // The folder does not exist yet, so installing must create Vellomar/help as well.
    const PermissionHelpPage helpPage(cache.filePath("Vellomar/help"));

    const QString path = helpPage.install();
    ASSERT_EQ(path, cache.filePath("Vellomar/help/permissions.html"));
    EXPECT_EQ(readFile(path), PermissionHelpPage::contents());

    {
        QFile stale(path);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly | QIODevice::Truncate));
        stale.write("an older build's page");
    }
    EXPECT_EQ(helpPage.install(), path);
    EXPECT_EQ(readFile(path), PermissionHelpPage::contents());
}

TEST(PermissionHelpPageTest, aLinkAtTheHelpFoldersNameIsKeptAsideNotWrittenThrough)
{
    QTemporaryDir cache;
    ASSERT_TRUE(QDir().mkpath(cache.filePath("elsewhere")));
    ASSERT_TRUE(QDir().mkpath(cache.filePath("Vellomar")));
    // The help folder's name is a link to `elsewhere`. Afterwards it must be a real folder, the
    // link must sit at help.corrupt, and `elsewhere` must stay empty.
    ASSERT_TRUE(test::makeLink(cache.filePath("elsewhere"), cache.filePath("Vellomar/help")));

    EXPECT_EQ(PermissionHelpPage(cache.filePath("Vellomar/help")).install(),
              cache.filePath("Vellomar/help/permissions.html"));
    EXPECT_EQ(test::entryType(cache.filePath("Vellomar/help")), "folder");
    EXPECT_EQ(test::entryType(cache.filePath("Vellomar/help.corrupt")), "link");
    EXPECT_EQ(test::entriesBelow(cache.filePath("elsewhere")), QStringList());
}

} // namespace
