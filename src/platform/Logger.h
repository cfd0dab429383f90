#pragma once

#include <QString>

#include <functional>
#include <initializer_list>
#include <variant>

namespace vellomar::platform {

enum class LogLevel { debug, notice, error };

// One argument of a log message. Texts are private unless the format says %{public}s
// (or the category makes all texts public); numbers are always public.
class LogValue {
public:
    LogValue(const QString& text) : m_value(text) {}
    LogValue(const char* text) : m_value(QString::fromUtf8(text)) {}
    LogValue(int number) : m_value(qint64(number)) {}
    LogValue(unsigned number) : m_value(qint64(number)) {}
    LogValue(long number) : m_value(qint64(number)) {}
    LogValue(unsigned long number) : m_value(qint64(number)) {}
    LogValue(long long number) : m_value(qint64(number)) {}
    LogValue(unsigned long long number) : m_value(qint64(number)) {}
    LogValue(double number) : m_value(number) {}

    const std::variant<QString, qint64, double>& value() const { return m_value; }

private:
    std::variant<QString, qint64, double> m_value;
};

struct LogRecord {
    QString subsystem;
    QString category;
    LogLevel level;
    QString message;         // as the system log shows it, private texts as "<private>"
    QString revealedMessage; // every argument shown; only ever kept in memory by tests
};

// A logger for one category of the unified log (subsystem: the application identifier).
// Messages go to journald when the journal socket exists, else to stderr; private texts
// print as "<private>" unless VELLOMAR_LOG_PRIVATE=1; debug lines only with VELLOMAR_LOG_DEBUG=1.
// Control characters in texts print escaped ("\n", "\r", "\t", "\x1b"), so every message is
// one line whatever its texts hold.
class Logger {
public:
    explicit Logger(QString category);

    const QString& category() const { return m_category; }

    template <typename... Args> void debug(const char* format, const Args&... args) const
    {
        write(LogLevel::debug, format, {LogValue(args)...});
    }
    template <typename... Args> void notice(const char* format, const Args&... args) const
    {
        write(LogLevel::notice, format, {LogValue(args)...});
    }
    template <typename... Args> void error(const char* format, const Args&... args) const
    {
        write(LogLevel::error, format, {LogValue(args)...});
    }

    // Replaces the system log with `sink` (tests); an empty function restores it.
    static void setSink(std::function<void(const LogRecord&)> sink);

    // printf-style rendering used for every message; exposed for tests.
    static QString format(const char* format, std::initializer_list<LogValue> args, bool textsPublic,
                          bool revealPrivate);

private:
    void write(LogLevel level, const char* format, std::initializer_list<LogValue> args) const;

    QString m_category;
    bool m_textsPublic;
};

} // namespace vellomar::platform
