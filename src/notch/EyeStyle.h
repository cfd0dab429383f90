#pragma once

#include "platform/UserDefaults.h"

#include <QList>
#include <QString>

#include <optional>

namespace vellomar {

// The four looks of the eyes, in the order the panel's grid shows them; stored by raw string.
enum class EyeStyle { classic, almond, button, lantern };

inline constexpr char eyeStyleKey[] = "eyeStyle";

const QList<EyeStyle>& allEyeStyles();
QString rawValue(EyeStyle style);
// Exactly the four raw strings; anything else is no style.
std::optional<EyeStyle> eyeStyleFromRawValue(const QString& raw);
// Localized.
QString title(EyeStyle style);

// The stored choice; `classic` when unset or not one of the four.
EyeStyle storedEyeStyle(const platform::UserDefaults& defaults);

} // namespace vellomar
