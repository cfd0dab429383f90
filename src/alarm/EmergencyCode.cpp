/*
 * Keeps the emergency code as a salt and a salted hash in user defaults, and reads it back one key
 * press at a time. handleKey starts an entry on the control-option-command-D chord and collects
 * digits until return or enter. submit then hashes the typed digits with the stored salt and
 * compares the result with the stored hash. An entry lapses once entryWindowSeconds have passed
 * since the chord, checked on the next key press. Each wrong submission spends one of
 * maximumAttempts, after which handleKey ignores every key. The setters emit only on change, and
 * every path that ends an entry clears the typed digits.
 */
#include "alarm/EmergencyCode.h"

#include "platform/InputEvent.h"

#include "platform/Logger.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRegularExpression>
#include <QUuid>

namespace vellomar {

namespace {
const platform::Logger log(QStringLiteral("emergency-code"));

const QString saltKey = QStringLiteral("emergencyCodeSalt");
const QString hashKey = QStringLiteral("emergencyCodeHash");

constexpr quint16 chordKey = platform::VirtualKey::d;
// Control, option and command together.
constexpr quint64 chordModifiers =
    platform::ModifierFlag::control | platform::ModifierFlag::option | platform::ModifierFlag::command;
constexpr quint16 returnKey = platform::VirtualKey::returnKey;
constexpr quint16 keypadEnterKey = platform::VirtualKey::keypadEnter;
constexpr quint16 deleteKey = platform::VirtualKey::deleteKey;
constexpr quint16 escapeKey = platform::VirtualKey::escape;
constexpr int minimumLength = 4;
constexpr int maximumLength = 8;

// Built once, on the first call: index d of each array is the key code that types digit d, so both
// key rows map to the same ten characters.
const QHash<quint16, QChar>& digitsByKeyCode()
{
    static const QHash<quint16, QChar> table = [] {
        const quint16 mainRow[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
        const quint16 keypad[10] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
        QHash<quint16, QChar> digits;
        for (int d = 0; d < 10; ++d) {
            digits.insert(mainRow[d], QChar(u'0' + d));
            digits.insert(keypad[d], QChar(u'0' + d));
        }
        return digits;
    }();
    return table;
}

// Length is checked first, so an empty or nine-digit string fails before any character is looked
// at; only the ASCII digits 0 to 9 pass.
bool isValidCode(const QString& code)
{
    if (code.size() < minimumLength || code.size() > maximumLength)
        return false;
    return std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}
} // namespace

// The entry start is set about two thousand years before the epoch, so no key press can count as
// inside an entry window until beginEntry records a real time.
EmergencyCode::EmergencyCode(platform::UserDefaults& defaults, platform::Clock& clock, QObject* parent)
    : QObject(parent), m_entryStartedAt(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC).addYears(-2000)),
      m_defaults(defaults), m_clock(clock)
{
    m_isSet = storedCodeIsUsable();
}

bool EmergencyCode::storedCodeIsUsable() const
{
    const auto salt = m_defaults.stringValue(saltKey);
    const auto storedHash = m_defaults.stringValue(hashKey);
    // Neither key stored means no code was ever set, which is not an error and logs nothing; a
    // single key present falls through to the checks and is logged.
    if (!salt && !storedHash)
        return false;
    static const QRegularExpression sha256Hex(QStringLiteral("^[0-9a-f]{64}$"));
    // The salt must parse as a UUID, as the upper-case, brace-less form from setCode does, and the
    // hash must be 64 lower-case hex digits as hash produces.
    if (salt && !QUuid::fromString(*salt).isNull() && storedHash && sha256Hex.match(*storedHash).hasMatch())
        return true;
    // No typed code could ever match: counting it as set would waive the password for nothing.
    log.error("stored emergency code unusable: salt or hash malformed");
    return false;
}

void EmergencyCode::setAttemptsLeft(int attempts)
{
    if (m_attemptsLeft == attempts)
        return;
    m_attemptsLeft = attempts;
    emit attemptsLeftChanged();
}

bool EmergencyCode::setCode(const QString& code)
{
    if (!isValidCode(code))
        return false;
    // A fresh salt each time, so setting the same digits twice stores two different hashes.
    const QString salt = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    m_defaults.setString(saltKey, salt);
    m_defaults.setString(hashKey, hash(code, salt));
    setIsSet(true);
    return true;
}

void EmergencyCode::clear()
{
    m_defaults.remove(hashKey);
    m_defaults.remove(saltKey);
    setIsSet(false);
    endEntry();
}

bool EmergencyCode::handleKey(quint16 keyCode, quint64 flags)
{
    // With no code set, or once attempts reach zero, every key is ignored, the chord included, so
    // entry cannot even begin until attemptsLeft is raised again.
    if (!m_isSet || m_attemptsLeft <= 0)
        return false;
    // Other modifiers may be held as well, but all three in chordModifiers must be present. The
    // chord restarts entry, discarding any digits typed so far.
    if (keyCode == chordKey && (flags & chordModifiers) == chordModifiers) {
        beginEntry();
        return false;
    }
    if (!m_isEntering)
        return false;
    // Checked on each key press rather than by a timer: with the 15-second window, a key pressed
    // 15.2 seconds after the chord ends the entry and is itself dropped.
    if (double(m_entryStartedAt.msecsTo(m_clock.now())) / 1000.0 > entryWindowSeconds) {
        endEntry();
        return false;
    }
    switch (keyCode) {
    case returnKey:
    case keypadEnterKey:
        return submit();
    case deleteKey:
        if (!m_digits.isEmpty())
            removeLastDigit();
        setEnteredCount(int(m_digits.size()));
        break;
    case escapeKey:
        endEntry();
        break;
    default:
        // Keys past the eighth digit, and keys that type no digit, are ignored while the entry
        // stays open.
        if (const auto d = digit(keyCode); d && m_digits.size() < maximumLength) {
            m_digits.append(*d);
            setEnteredCount(int(m_digits.size()));
        }
        break;
    }
    return false;
}

void EmergencyCode::beginEntry()
{
    m_digits.clear();
    setEnteredCount(0);
    m_entryStartedAt = m_clock.now();
    setIsEntering(true);
}

void EmergencyCode::endEntry()
{
    m_digits.clear();
    setEnteredCount(0);
    setIsEntering(false);
}

void EmergencyCode::removeLastDigit()
{
    m_digits.chop(1);
}

bool EmergencyCode::submit()
{
    const QString typed = m_digits;
    // The entry ends before the comparison, so after a wrong code the chord is needed again before
    // the next try.
    endEntry();
    const auto storedHash = m_defaults.stringValue(hashKey);
    if (!storedHash)
        return false;
    const auto salt = m_defaults.stringValue(saltKey);
    if (!salt)
        return false;
    // On success the attempts are refilled to maximumAttempts. On failure one is spent, so five
    // wrong codes in a row leave zero and shut out handleKey.
    if (hash(typed, *salt) == *storedHash) {
        log.notice("emergency code accepted");
        setAttemptsLeft(maximumAttempts);
        return true;
    }
    setAttemptsLeft(m_attemptsLeft - 1);
    log.notice("emergency code rejected, %ld attempts left", m_attemptsLeft);
    return false;
}

QString EmergencyCode::hash(const QString& code, const QString& salt)
{
    // The salt comes first: salt "S" with code "1234" hashes the UTF-8 bytes of "S1234".
    return hexString(QCryptographicHash::hash((salt + code).toUtf8(), QCryptographicHash::Sha256));
}

QString EmergencyCode::hexString(const QByteArray& digest)
{
    // toHex writes lower-case digits, which is the form storedCodeIsUsable demands.
    return QString::fromLatin1(digest.toHex());
}

std::optional<QChar> EmergencyCode::digit(quint16 keyCode)
{
    const auto& table = digitsByKeyCode();
    const auto found = table.constFind(keyCode);
    if (found == table.constEnd())
        return std::nullopt;
    return *found;
}

void EmergencyCode::setIsEntering(bool entering)
{
    if (m_isEntering == entering)
        return;
    m_isEntering = entering;
    emit isEnteringChanged();
}

void EmergencyCode::setEnteredCount(int count)
{
    if (m_enteredCount == count)
        return;
    m_enteredCount = count;
    emit enteredCountChanged();
}

void EmergencyCode::setIsSet(bool isSet)
{
    if (m_isSet == isSet)
        return;
    m_isSet = isSet;
    emit isSetChanged();
}

} // namespace vellomar
