#include "platform/UserDefaults.h"
#include "support/FileHazards.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using vellomar::platform::UserDefaults;
using namespace vellomar::test;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath("Vellomar/defaults.json"); }
    vellomar::test::LogCapture logs;
    QTemporaryDir dir;
};

TEST_F(UserDefaultsTest, keepsTypesApartAndSurvivesAReload)
{
    {
        UserDefaults defaults(path());
        defaults.setBool("flag", true);
        defaults.setInteger("count", 9007199254740993LL);
        defaults.setDouble("ratio", 0.25);
        defaults.setString("name", "classic");
        defaults.setBytes("salt", QByteArray("\x00\xff\x10", 3));
    }
    UserDefaults defaults(path());
    EXPECT_EQ(defaults.boolValue("flag"), true);
    EXPECT_EQ(defaults.integerValue("count"), 9007199254740993LL);
    EXPECT_EQ(defaults.doubleValue("ratio"), 0.25);
    EXPECT_EQ(defaults.stringValue("name"), QString("classic"));
    EXPECT_EQ(defaults.bytesValue("salt"), QByteArray("\x00\xff\x10", 3));

    // A value of another type is not a value of the asked type.
    EXPECT_FALSE(defaults.boolValue("name"));
    EXPECT_FALSE(defaults.stringValue("flag"));
    EXPECT_FALSE(defaults.integerValue("ratio"));
    EXPECT_FALSE(defaults.bytesValue("name"));
    EXPECT_FALSE(defaults.boolValue("absent"));
}

TEST_F(UserDefaultsTest, writesOnlyForTheOwner)
{
    const ScopedUmask usual(022);
    UserDefaults defaults(path());
    ASSERT_TRUE(defaults.setBool("flag", false));
    EXPECT_EQ(entryMode(path()), 0600u);
    EXPECT_EQ(entryMode(dir.filePath("Vellomar")), 0700u);
}

TEST_F(UserDefaultsTest, signalsAChangeOnlyWhenTheValueDiffers)
{
    UserDefaults defaults(path());
    QSignalSpy changed(&defaults, &UserDefaults::changed);
    defaults.setString("eyeStyle", "almond");
    defaults.setString("eyeStyle", "almond");
    defaults.setBool("eyeStyle", true);
    defaults.remove("eyeStyle");
    ASSERT_EQ(changed.count(), 3);
    EXPECT_EQ(changed.at(0).at(0).toString(), QString("eyeStyle"));
}

// Whatever stands at the file's place and is not settings is neither read nor written through:
// it is kept aside as soon as it is met, logged once, and the settings start afresh in a regular
// file.
TEST_F(UserDefaultsTest, anUnreadableFileIsKeptAsideAtOnceAndLoggedOnce)
{
    QDir().mkpath(dir.filePath("Vellomar"));
    const QString elsewhere = dir.filePath("elsewhere.json");
    const QByteArray elsewhereContent = R"({"a":{"type":"bool","value":true}})";
    const auto content = [&](const QByteArray& bytes) {
        return [&, bytes] { return writeFile(path(), bytes); };
    };
    const std::pair<const char*, std::function<bool()>> oddities[] = {
        {"cut short", content("{\"a\": {\"type\":")},
        {"not an object", content("[1,2]")},
        {"not text", content("\xff\xfe")},
        {"link to a file", [&] { return makeLink(elsewhere, path()); }},
        {"link to /dev/zero", [&] { return makeLink("/dev/zero", path()); }},
        {"link to /dev/urandom", [&] { return makeLink("/dev/urandom", path()); }},
        {"FIFO", [&] { return makeFifo(path()); }},
        {"huge file", content("{\"a\":\"" + QByteArray(3 << 20, 'x') + "\"}")},
    };
    for (const auto& [oddity, make] : oddities) {
        QFile::remove(path());
        QFile::remove(path() + ".corrupt");
        logs.clear();
        ASSERT_TRUE(writeFile(elsewhere, elsewhereContent));
        ASSERT_TRUE(QFile::setPermissions(elsewhere, QFileDevice::ReadOwner | QFileDevice::ReadOther));
        ASSERT_TRUE(make()) << oddity;
        const QString type = entryType(path());
        const QByteArray bytes = type == "file" ? readFile(path()) : QByteArray();
        const FifoWatchdog watchdog(path());

        UserDefaults defaults(path());
        EXPECT_FALSE(defaults.contains("a")) << oddity;
        EXPECT_EQ(entryType(path()), "missing") << oddity << ": kept aside before any change";
        EXPECT_EQ(entryType(path() + ".corrupt"), type) << oddity;
        EXPECT_EQ(type == "file" ? readFile(path() + ".corrupt") : QByteArray(), bytes) << oddity;

        ASSERT_TRUE(defaults.setBool("b", true)) << oddity;
        EXPECT_FALSE(watchdog.tripped()) << oddity;
        EXPECT_EQ(entryType(path()), "file") << oddity;
        EXPECT_EQ(entryType(path() + ".corrupt"), type) << oddity << ": the fresh file does not replace it";
        EXPECT_EQ(logs.messages("app", vellomar::platform::LogLevel::error),
                  QStringList{"unreadable settings file moved to " + path() + ".corrupt"})
            << oddity;
        EXPECT_EQ(readFile(elsewhere), elsewhereContent) << oddity;
        EXPECT_EQ(entryMode(elsewhere), 0404u) << oddity;
        EXPECT_EQ(UserDefaults(path()).boolValue("b"), true) << oddity;
        QFile::setPermissions(elsewhere, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

} // namespace
