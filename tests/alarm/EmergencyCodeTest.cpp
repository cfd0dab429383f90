/*
 * Checks EmergencyCode, which stores a four- to eight-digit code as a salt and a SHA-256 hash in
 * user defaults, and accepts it typed as key codes after a modifier chord. The play helper turns a
 * short script into handleKey calls and steps on a manual clock, so entry timing is exact. The
 * tests cover which codes may be set, the stored form and how a malformed one is read, entry by
 * key, the limit on wrong attempts, clearing, and the key-to-digit table.
 */
#include "alarm/EmergencyCode.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <openssl/sha.h>

using namespace vellomar;

namespace {

// Modifier bits passed as handleKey's flags; chordFlags needs all three at once.
constexpr quint64 control = 0x40000, option = 0x80000, command = 0x100000, shift = 0x20000;
constexpr quint64 chordFlags = control | option | command;
constexpr quint16 dKey = 2, returnKey = 36, keypadEnter = 76, deleteKey = 51, escapeKey = 53;
// mainRow[d] and keypad[d] are the key codes that EmergencyCode::digit maps to digit d, as the
// last test checks.
const quint16 mainRow[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
const quint16 keypad[10] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};

class EmergencyCodeTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    test::ManualClock clock;
    test::LogCapture logs;
    // Held by pointer so a test can replace the model with a fresh one over the same defaults.
    std::unique_ptr<EmergencyCode> code = std::make_unique<EmergencyCode>(defaults, clock);

    // Plays a little script: "^" the chord, digits on the main row, "k<digit>" on the keypad,
    // "<" Delete, "!" Escape, "=" Return, "#" keypad Enter, "+<seconds>" lets time pass.
    // Answers whether any key submitted the correct code.
    bool play(const QString& script)
    {
        bool accepted = false;
        // Steps are split on spaces with empty ones skipped. A main-row step of several digits
        // presses one key per character, so "1234" is four presses.
        for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (step == QLatin1String("^"))
                accepted |= code->handleKey(dKey, chordFlags);
            else if (step == QLatin1String("<"))
                accepted |= code->handleKey(deleteKey, 0);
            else if (step == QLatin1String("!"))
                accepted |= code->handleKey(escapeKey, 0);
            else if (step == QLatin1String("="))
                accepted |= code->handleKey(returnKey, 0);
            else if (step == QLatin1String("#"))
                accepted |= code->handleKey(keypadEnter, 0);
            else if (step.startsWith(QLatin1Char('+')))
                clock.advance(step.mid(1).toDouble());
            else if (step.startsWith(QLatin1Char('k')))
                accepted |= code->handleKey(keypad[step.at(1).digitValue()], 0);
            else
                for (QChar c : step)
                    accepted |= code->handleKey(mainRow[c.digitValue()], 0);
        }
        return accepted;
    }
};

TEST_F(EmergencyCodeTest, acceptsOnlyFourToEightDecimalDigitsAndKeepsTheStoredCodeOnRefusal)
{
    const std::vector<std::pair<QString, bool>> cases{
        {QStringLiteral("123"), false},     {QStringLiteral("1234"), true},
        {QStringLiteral("12345678"), true}, {QStringLiteral("123456789"), false},
        {QStringLiteral("12a4"), false},    {QStringLiteral("12 4"), false},
        {QStringLiteral(""), false},        {QString::fromUtf8("١٢٣٤"), false}, // digits, but not 0-9
        {QStringLiteral("+1234"), false},
    };
    for (const auto& [candidate, valid] : cases) {
        // Each case gets a fresh model with 0000 stored, so a refused candidate can be shown to
        // leave the stored hash untouched.
        EmergencyCode fresh(defaults, clock);
        ASSERT_TRUE(fresh.setCode(QStringLiteral("0000")));
        const auto hashBefore = defaults.stringValue(QStringLiteral("emergencyCodeHash"));
        EXPECT_EQ(fresh.setCode(candidate), valid) << candidate.toStdString();
        if (!valid) {
            EXPECT_EQ(defaults.stringValue(QStringLiteral("emergencyCodeHash")), hashBefore);
        }
    }
}

TEST_F(EmergencyCodeTest, storesAnUpperCaseUuidSaltAndTheSha256OfSaltThenDigits)
{
    // Counts isSetChanged, which must emit once for the first set.
    QSignalSpy isSetChanges(code.get(), &EmergencyCode::isSetChanged);
    ASSERT_TRUE(code->setCode(QStringLiteral("4711")));
    EXPECT_TRUE(code->isSet());
    EXPECT_EQ(isSetChanges.count(), 1);

    const QString salt = *defaults.stringValue(QStringLiteral("emergencyCodeSalt"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
            .match(salt)
            .hasMatch())
        << salt.toStdString();
    // Recomputes the expected hash independently, as SHA-256 over the UTF-8 of the salt followed
    // by the digits, written in lowercase hex.
    const QByteArray input = (salt + QStringLiteral("4711")).toUtf8();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.constData()), size_t(input.size()), digest);
    const QString expected =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
    EXPECT_EQ(*defaults.stringValue(QStringLiteral("emergencyCodeHash")), expected);
    QFile stored(defaults.filePath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    // The digits themselves never reach the defaults file.
    EXPECT_FALSE(stored.readAll().contains("4711"));

    // Setting the same code again draws a new salt, so both the salt and the hash change.
    ASSERT_TRUE(code->setCode(QStringLiteral("4711")));
    EXPECT_NE(*defaults.stringValue(QStringLiteral("emergencyCodeSalt")), salt);
    EXPECT_NE(*defaults.stringValue(QStringLiteral("emergencyCodeHash")), expected);

    // A new model reads whether a code is stored.
    EXPECT_TRUE(EmergencyCode(defaults, clock).isSet());
}

TEST_F(EmergencyCodeTest, aMalformedStoredCodeCountsAsNotSetAndSaysSoOnce)
{
    const QString salt = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    const QString goodHash = EmergencyCode::hash(QStringLiteral("2468"), salt);
    struct Case {
        std::optional<QString> salt;
        std::optional<QString> hash;
        bool isSet;
        int errorLines;
    };
    // With both parts absent there is no code and nothing is logged. Each other row has one part
    // missing or malformed: a too-short hash, an upper-case hash, a hash without salt, a salt that
    // is not a UUID, or a salt without hash. Each of these reads as not set and logs one error.
    const Case cases[] = {
        {salt, goodHash, true, 0},
        {std::nullopt, std::nullopt, false, 0},
        {salt, QStringLiteral("abc"), false, 1},
        {salt, goodHash.toUpper(), false, 1},
        {std::nullopt, goodHash, false, 1},
        {QStringLiteral("not a uuid"), goodHash, false, 1},
        {salt, std::nullopt, false, 1},
    };
    for (const Case& c : cases) {
        defaults.remove(QStringLiteral("emergencyCodeSalt"));
        defaults.remove(QStringLiteral("emergencyCodeHash"));
        if (c.salt)
            defaults.setString(QStringLiteral("emergencyCodeSalt"), *c.salt);
        if (c.hash)
            defaults.setString(QStringLiteral("emergencyCodeHash"), *c.hash);
        logs.clear();
        EXPECT_EQ(EmergencyCode(defaults, clock).isSet(), c.isSet) << c.hash.value_or("-").toStdString();
        EXPECT_EQ(logs.messages(QStringLiteral("emergency-code"), platform::LogLevel::error).size(),
                  c.errorLines);
    }
}

// Expected state after a script: whether any key accepted, how many digits are held, whether entry
// is still open, and how many attempts remain.
struct EntryCase {
    const char* name;
    const char* script;
    bool accepted;
    int enteredCount;
    bool isEntering;
    int attemptsLeft;
};

TEST_F(EmergencyCodeTest, typedEntriesFollowTheKeys)
{
    // Worked against the code 1234. At most eight digits are kept. A key exactly 15 s after the
    // chord still counts, while at 15.5 s the entry ends and that late key is itself dropped.
    // Return with no digits and any wrong code each cost one attempt and end the entry, so later
    // digits are ignored. A second chord discards 99 and gives 1234 a new window.
    const std::vector<EntryCase> cases{
        {"main row and keypad mix", "^ 1 k2 3 k4 =", true, 0, false, 5},
        {"keypad Enter submits", "^ 1234 #", true, 0, false, 5},
        {"a ninth digit is dropped", "^ 1234 5 6 7 8 9", false, 8, true, 5},
        {"delete on an empty entry", "^ <", false, 0, true, 5},
        {"delete after three digits", "^ 123 <", false, 2, true, 5},
        {"delete then the right digit", "^ 1239 < 4 =", true, 0, false, 5},
        {"at exactly 15 s the key counts", "^ 1234 +15 =", true, 0, false, 5},
        {"after 15.5 s even Return is dropped", "^ 1234 +15.5 =", false, 0, false, 5},
        {"the late key ends the entry", "^ 123 +15.5 4 =", false, 0, false, 5},
        {"Return with no digits is a wrong code", "^ =", false, 0, false, 4},
        {"Escape ends the entry", "^ 12 ! 34 =", false, 0, false, 5},
        {"keys before the chord are ignored", "1234 =", false, 0, false, 5},
        {"the chord again restarts digits and window", "^ 99 +10 ^ +10 1234 =", true, 0, false, 5},
        {"a wrong code ends the entry", "^ 4321 = 1234 =", false, 0, false, 4},
    };
    for (const auto& c : cases) {
        code = std::make_unique<EmergencyCode>(defaults, clock);
        ASSERT_TRUE(code->setCode(QStringLiteral("1234")));
        EXPECT_EQ(play(QString::fromLatin1(c.script)), c.accepted) << c.name;
        EXPECT_EQ(code->enteredCount(), c.enteredCount) << c.name;
        EXPECT_EQ(code->isEntering(), c.isEntering) << c.name;
        EXPECT_EQ(code->attemptsLeft(), c.attemptsLeft) << c.name;
    }

    code = std::make_unique<EmergencyCode>(defaults, clock);
    // With an eight-digit code a ninth digit is dropped, so Return still submits 12345678.
    ASSERT_TRUE(code->setCode(QStringLiteral("12345678")));
    EXPECT_TRUE(play(QStringLiteral("^ 12345678 9 =")));
}

TEST_F(EmergencyCodeTest, onlyTheFullChordStartsAnEntry)
{
    ASSERT_TRUE(code->setCode(QStringLiteral("1234")));
    const std::vector<std::tuple<quint16, quint64, bool>> cases{
        {dKey, chordFlags, true},
        {dKey, chordFlags | shift, true},
        {dKey, control | command, false},
        {dKey, option | command, false},
        {dKey, 0, false},
        {0 /* A */, chordFlags, false},
    };
    for (const auto& [key, flags, starts] : cases) {
        // Closes any entry so each row starts from idle.
        code->endEntry();
        // The chord only opens an entry and never returns true. Shift on top is allowed, but
        // dropping control or option, or all modifiers, opens nothing.
        EXPECT_FALSE(code->handleKey(key, flags));
        EXPECT_EQ(code->isEntering(), starts) << key << " " << flags;
    }
}

TEST_F(EmergencyCodeTest, fiveWrongCodesSwitchTheCodeOffAndARightOneRestoresTheAttempts)
{
    ASSERT_TRUE(code->setCode(QStringLiteral("1234")));
    // Four wrong codes leave one attempt, and the right one then restores all five.
    EXPECT_FALSE(play(QStringLiteral("^ 0000 = ^ 0000 = ^ 0000 = ^ 0000 =")));
    EXPECT_EQ(code->attemptsLeft(), 1);
    EXPECT_TRUE(play(QStringLiteral("^ 1234 =")));
    EXPECT_EQ(code->attemptsLeft(), 5);

    // Five wrong codes use up all attempts. The chord then opens no entry, and even the right code
    // is refused.
    EXPECT_FALSE(play(QStringLiteral("^ 0000 = ^ 0000 = ^ 0000 = ^ 0000 = ^ 0000 =")));
    EXPECT_EQ(code->attemptsLeft(), 0);
    EXPECT_FALSE(play(QStringLiteral("^")));
    EXPECT_FALSE(code->isEntering());
    EXPECT_FALSE(play(QStringLiteral("^ 1234 =")));

    const QStringList lines = logs.messages(QStringLiteral("emergency-code"));
    // The fourth rejection, which leaves one attempt, sits at index 3, with the acceptance right
    // after it.
    EXPECT_EQ(lines.at(3), "emergency code rejected, 1 attempts left");
    EXPECT_EQ(lines.at(4), "emergency code accepted");
    EXPECT_EQ(lines.last(), "emergency code rejected, 0 attempts left");
    // No log record, in its revealed form, contains the code.
    for (const auto& record : logs.records())
        EXPECT_FALSE(record.revealedMessage.contains(QStringLiteral("1234")));

    // Engaging the input lock gives the attempts back; the same value notifies nothing.
    QSignalSpy attemptChanges(code.get(), &EmergencyCode::attemptsLeftChanged);
    // Going from 0 to 5 emits attemptsLeftChanged once; setting 5 again emits nothing.
    code->setAttemptsLeft(5);
    code->setAttemptsLeft(5);
    EXPECT_EQ(attemptChanges.count(), 1);
    EXPECT_TRUE(play(QStringLiteral("^ 1234 =")));
}

TEST_F(EmergencyCodeTest, clearingDuringAnEntryEndsItAndLaterKeysAreIgnored)
{
    ASSERT_TRUE(code->setCode(QStringLiteral("1234")));
    play(QStringLiteral("^ 12"));
    // Clearing mid-entry drops the digits, ends the entry and removes both stored keys.
    code->clear();
    EXPECT_FALSE(code->isSet());
    EXPECT_FALSE(code->isEntering());
    EXPECT_EQ(code->enteredCount(), 0);
    EXPECT_FALSE(defaults.contains(QStringLiteral("emergencyCodeHash")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("emergencyCodeSalt")));
    EXPECT_FALSE(play(QStringLiteral("^ 1234 =")));
    EXPECT_FALSE(code->isEntering());
}

TEST_F(EmergencyCodeTest, aHashWithoutItsSaltRefusesEverySubmissionWithoutUsingAnAttempt)
{
    ASSERT_TRUE(code->setCode(QStringLiteral("1234")));
    // Removing the salt behind a live model makes each submission fail without logging or costing
    // an attempt.
    defaults.remove(QStringLiteral("emergencyCodeSalt"));
    EXPECT_FALSE(play(QStringLiteral("^ 1234 =")));
    EXPECT_EQ(code->attemptsLeft(), 5);
    EXPECT_TRUE(logs.messages(QStringLiteral("emergency-code")).isEmpty());
}

TEST_F(EmergencyCodeTest, digitTableCoversBothRowsAndNothingElse)
{
    for (int d = 0; d < 10; ++d) {
        EXPECT_EQ(EmergencyCode::digit(mainRow[d]), QChar(u'0' + d));
        EXPECT_EQ(EmergencyCode::digit(keypad[d]), QChar(u'0' + d));
    }
    // A few non-digit codes, including the chord, Return and Delete keys, map to no digit.
    for (quint16 other : {quint16(0), dKey, returnKey, deleteKey, quint16(24), quint16(90), quint16(65)})
        EXPECT_FALSE(EmergencyCode::digit(other).has_value()) << other;
}

} // namespace
