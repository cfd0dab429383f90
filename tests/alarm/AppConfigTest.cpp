/*
 * Checks how AppConfig reads a bundle info map and how resolveAppDataDirectory moves a folder,
 * using inputs built inside each test. Values that are missing, empty, of another type or still an
 * unexpanded $(...) placeholder fall back to built-in values or print as "?". The shared config
 * must carry the values the build generated.
 */
#include "alarm/AppConfig.h"
#include "alarm/AppDataDirectory.h"
#include "platform/BuildConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar;

namespace {

TEST(AppConfigTest, containerIdentifierFallsBackToTheBuiltInOne)
{
    const QString builtIn = QStringLiteral("iCloud.") + build::appId;
    // Missing, empty, placeholder and non-string values all give the built-in identifier; only a
    // real string is used.
    const std::pair<QVariant, QString> cases[] = {
        {QVariant(), builtIn},
        {QString(""), builtIn},
        {QString("$(VELLOMAR_ICLOUD_CONTAINER)"), builtIn},
        {QVariant(42), builtIn},
        {QString("iCloud.org.example.Alarm"), "iCloud.org.example.Alarm"},
    };
    for (const auto& [value, expected] : cases) {
        QVariantMap info;
        // An invalid QVariant leaves the key out of the map entirely.
        if (value.isValid())
            info.insert("VellomarICloudContainer", value);
        EXPECT_EQ(AppConfig(info).iCloudContainerIdentifier(), expected);
    }
}

TEST(AppConfigTest, versionJoinsShortVersionAndBuild)
{
    EXPECT_EQ(AppConfig({{"CFBundleShortVersionString", "1.2"}, {"CFBundleVersion", "7"}}).version(), "1.2 (7)");
    EXPECT_EQ(AppConfig({{"CFBundleShortVersionString", "1.2"}}).version(), "1.2");
    EXPECT_EQ(AppConfig({{"CFBundleVersion", "7"}}).version(), "? (7)");
    // An empty build number or a placeholder counts as missing, so the shortest form, "?", is
    // left.
    EXPECT_EQ(AppConfig({{"CFBundleShortVersionString", "$(X)"}, {"CFBundleVersion", ""}}).version(), "?");
}

TEST(AppConfigTest, theBuildGeneratesTheInfoValues)
{
    EXPECT_EQ(AppConfig::shared().iCloudContainerIdentifier(), QStringLiteral("iCloud.") + build::appId);
    EXPECT_TRUE(AppConfig::shared().version().startsWith(build::version));
}

TEST(AppDataDirectoryTest, legacyFolderMovesOnlyWhenNoTargetExists)
{
    // The source folder exists and the target does not, so the folder moves to the target along
    // with its contents.
    QTemporaryDir base;
    QDir(base.path()).mkpath("Quorbel/Evidence");
    const QString target = resolveAppDataDirectory(base.path());
    EXPECT_EQ(target, base.filePath("Vellomar"));
    EXPECT_TRUE(QDir(target).exists("Evidence"));
    EXPECT_FALSE(QDir(base.path()).exists("Quorbel"));

    // When both folders exist, nothing moves.
    QTemporaryDir both;
    QDir(both.path()).mkpath("Quorbel/old");
    QDir(both.path()).mkpath("Vellomar");
    resolveAppDataDirectory(both.path());
    EXPECT_TRUE(QDir(both.path()).exists("Quorbel/old"));
    EXPECT_FALSE(QDir(both.path()).exists("Vellomar/old"));

    // With neither folder present, the target path is returned and nothing is created.
    QTemporaryDir none;
    EXPECT_EQ(resolveAppDataDirectory(none.path()), none.filePath("Vellomar"));
    EXPECT_FALSE(QDir(none.path()).exists("Vellomar")); // nothing is created
}

} // namespace
