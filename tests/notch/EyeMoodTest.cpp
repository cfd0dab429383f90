/*
 * Checks the mood table that EyeMood::forState gives each arming state, and how the stored eye
 * style and the list of styles are read. The style tests back UserDefaults with a file in a
 * temporary folder, so each run starts with no stored key. storedEyeStyle falls back to classic
 * for a missing key, a non-string value, an empty string or a case mismatch.
 */
#include "notch/EyeMood.h"
#include "notch/EyeStyle.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellomar;

TEST(EyeMoodTest, mapsEveryStateToItsMood)
{
    // These are the two colours a mood can carry. Every row uses the iris colour except the
    // incident, which alone uses the alarm colour and a true last field.
    const QColor iris(0xE2, 0xB5, 0x40);
    const QColor alarm(0xDA, 0x52, 0x5D);
    const struct {
        ArmingState state;
        EyeMood mood;
    } table[] = {
        {ArmingState::disarmed(), {0.0, 1.2, std::nullopt, std::nullopt, iris, 0.55, 1.0, false}},
        {ArmingState::arming(), {1.0, 0.9, std::nullopt, std::nullopt, iris, 0.55, 1.0, false}},
        {ArmingState::armed(), {1.0, 0.5, 4.5, 3.2, iris, 0.55, 1.0, false}},
        {ArmingState::grace(TriggerKind::input), {1.0, 0.25, 0.9, 0.7, iris, 0.5, 1.05, false}},
        {ArmingState::grace(TriggerKind::power), {1.0, 0.25, 0.9, 0.7, iris, 0.5, 1.05, false}},
        {ArmingState::incident(TriggerKind::wake), {1.0, 0.2, std::nullopt, 0.6, alarm, 0.35, 1.18, true}},
        {ArmingState::disarming(ArmingState::armed()),
         {0.45, 0.8, std::nullopt, std::nullopt, iris, 0.55, 1.0, false}},
        {ArmingState::disarming(ArmingState::incident(TriggerKind::input)),
         {0.45, 0.8, std::nullopt, std::nullopt, iris, 0.55, 1.0, false}},
    };
    // Both grace triggers give the same mood, and disarming gives the same mood whether it leaves
    // armed or incident.
    for (const auto& row : table)
        EXPECT_EQ(EyeMood::forState(row.state), row.mood) << row.state.toString().toStdString();
}

TEST(EyeStyleTest, readsTheStoredStyleOrClassic)
{
    QTemporaryDir folder;
    // The temporary folder starts empty, so nothing is stored under the style key yet.
    platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    EXPECT_EQ(storedEyeStyle(defaults), EyeStyle::classic);

    const struct {
        QString stored;
        EyeStyle read;
    } cases[] = {{"almond", EyeStyle::almond},   {"button", EyeStyle::button},
                 {"lantern", EyeStyle::lantern}, {"Lantern", EyeStyle::classic},
                 {"", EyeStyle::classic},        {"classic", EyeStyle::classic}};
    for (const auto& c : cases) {
        // "Lantern" with a capital differs from the raw value "lantern" and falls back to classic.
        defaults.setString(QString::fromLatin1(eyeStyleKey), c.stored);
        EXPECT_EQ(storedEyeStyle(defaults), c.read) << c.stored.toStdString();
    }
    // An integer stored under the key is not read as a style and also gives classic.
    defaults.setInteger(QString::fromLatin1(eyeStyleKey), 2);
    EXPECT_EQ(storedEyeStyle(defaults), EyeStyle::classic);
}

TEST(EyeStyleTest, listsTheFourStylesWithRawStringsAndTitles)
{
    QStringList raws, titles;
    for (EyeStyle style : allEyeStyles()) {
        raws << rawValue(style);
        titles << title(style);
        // Each raw value reads back as the style it came from.
        EXPECT_EQ(eyeStyleFromRawValue(rawValue(style)), style);
    }
    EXPECT_EQ(raws, (QStringList{"classic", "almond", "button", "lantern"}));
    EXPECT_EQ(titles, (QStringList{"Classic", "Almond", "Button", "Lantern"}));
}
