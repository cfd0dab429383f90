#pragma once

#include "platform/Clock.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

namespace vellomar {

// The owner's 4-8 digit code, typed blind on the locked keyboard after control-option-command-D.
// Only a random salt and the salted SHA-256 are stored. Observable: each property notifies only
// when its value changes. Main thread only.
class EmergencyCode : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEntering READ isEntering NOTIFY isEnteringChanged)
    Q_PROPERTY(int enteredCount READ enteredCount NOTIFY enteredCountChanged)
    Q_PROPERTY(int attemptsLeft READ attemptsLeft WRITE setAttemptsLeft NOTIFY attemptsLeftChanged)
    Q_PROPERTY(bool isSet READ isSet NOTIFY isSetChanged)
public:
    static constexpr int maximumAttempts = 5;
    static constexpr double entryWindowSeconds = 15;

    // `clock` supplies the current date.
    EmergencyCode(platform::UserDefaults& defaults, platform::Clock& clock, QObject* parent = nullptr);

    bool isEntering() const { return m_isEntering; }
    int enteredCount() const { return m_enteredCount; }
    int attemptsLeft() const { return m_attemptsLeft; }
    void setAttemptsLeft(int attempts);
    bool isSet() const { return m_isSet; }

    // False, with nothing changed, unless the code is 4 to 8 decimal digits.
    bool setCode(const QString& code);
    void clear();

    // One key press (virtual key code, event flags); true only when it submitted the correct code.
    bool handleKey(quint16 keyCode, quint64 flags);

    void beginEntry();
    void endEntry();
    void removeLastDigit();
    bool submit();

    // SHA-256 of the UTF-8 of salt followed by code, as 64 lower-case hex digits.
    // Set only with a salt and a SHA-256 digest as setCode stores them.
    bool storedCodeIsUsable() const;
    static QString hash(const QString& code, const QString& salt);
    static QString hexString(const QByteArray& digest);
    // The digit a main-row or keypad key types, or nothing for any other key.
    static std::optional<QChar> digit(quint16 keyCode);

signals:
    void isEnteringChanged();
    void enteredCountChanged();
    void attemptsLeftChanged();
    void isSetChanged();

private:
    void setIsEntering(bool entering);
    void setEnteredCount(int count);
    void setIsSet(bool isSet);

    bool m_isEntering = false;
    int m_enteredCount = 0;
    int m_attemptsLeft = maximumAttempts;
    bool m_isSet = false;
    QString m_digits;
    QDateTime m_entryStartedAt;
    platform::UserDefaults& m_defaults;
    platform::Clock& m_clock;
};

} // namespace vellomar
