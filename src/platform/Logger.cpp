/*
 * Renders printf-style messages with its own formatter and sends them to a test sink, the systemd
 * journal or stderr. write() renders each message twice, once with private texts hidden and once
 * with every text shown. It hands the record to the custom sink under sinkMutex when one is set,
 * and otherwise to emitToSystem. format() walks the format string, copying literal runs and using
 * one argument per conversion, plus one more for ".*". The decorations {public}, {private} and
 * {bool} choose how texts and integers print.
 */
#include "platform/Logger.h"

#include "platform/BuildConfig.h"

#include <QFileInfo>

#include <systemd/sd-journal.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace vellomar::platform {

namespace {

std::mutex sinkMutex;
std::function<void(const LogRecord&)> customSink;

bool environmentFlag(const char* name)
{
    return qEnvironmentVariable(name) == QLatin1String("1");
}

bool journalAvailable()
{
    // Decided once per process, so later changes to the variable or to the socket are not seen.
    static const bool available = !environmentFlag("VELLOMAR_LOG_TO_STDERR") &&
                                  QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket"));
    return available;
}

const char* levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return "debug";
    case LogLevel::notice:
        return "default";
    case LogLevel::error:
        return "error";
    }
    return "default";
}

// These are syslog priority numbers as journald's PRIORITY field takes them: debug 7, notice 5,
// error 3. A level outside the enum falls back to notice.
int journalPriority(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return 7;
    case LogLevel::notice:
        return 5;
    case LogLevel::error:
        return 3;
    }
    return 5;
}

// Texts come from outside too (a server's answer, a file's name): a line break in one would
// start a forged line of the log, and an escape sequence would command the terminal showing it.
QString withControlsEscaped(const QString& text)
{
    const auto isControl = [](QChar c) { return c.category() == QChar::Other_Control; };
    // A text with no control character is returned unchanged, without building a copy.
    if (std::none_of(text.begin(), text.end(), isControl))
        return text;
    QString escaped;
    escaped.reserve(text.size() + 8);
    // Any other control character becomes "\x" and two hex digits, so ESC (0x1b) prints as "\x1b".
    for (const QChar c : text) {
        if (!isControl(c))
            escaped += c;
        else if (c == QLatin1Char('\n'))
            escaped += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            escaped += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            escaped += QLatin1String("\\t");
        else
            escaped += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    }
    return escaped;
}

QString renderNumber(const LogValue& value, char conversion, int precision)
{
    double number = 0;
    // Integers and doubles are both read as a double here. A text that reaches a numeric
    // conversion is printed escaped, as it is.
    if (auto* i = std::get_if<qint64>(&value.value()))
        number = double(*i);
    else if (auto* d = std::get_if<double>(&value.value()))
        number = *d;
    else
        return withControlsEscaped(std::get<QString>(value.value()));

    // f, g and e go through snprintf, with the precision passed as the "*" argument and defaulting
    // to 6; 3.14159 with "%.2f" gives "3.14".
    if (conversion == 'f' || conversion == 'g' || conversion == 'e') {
        char buffer[64];
        const char spec[] = {'%', '.', '*', conversion, '\0'};
        std::snprintf(buffer, sizeof buffer, spec, precision < 0 ? 6 : precision, number);
        return QString::fromLatin1(buffer);
    }
    // Other conversions print an integer in decimal, or in hex for x; a double is cut toward zero,
    // so 2.9 with %d gives "2".
    if (auto* i = std::get_if<qint64>(&value.value()))
        return conversion == 'x' ? QString::number(*i, 16) : QString::number(*i);
    return QString::number(qint64(number));
}

void emitToSystem(const LogRecord& record)
{
    // The flag is read again on each call, so debug lines start or stop as the environment
    // changes.
    if (record.level == LogLevel::debug && !environmentFlag("VELLOMAR_LOG_DEBUG"))
        return;
    const QByteArray message = record.message.toUtf8();
    const QByteArray subsystem = record.subsystem.toUtf8();
    const QByteArray category = record.category.toUtf8();
    if (journalAvailable()) {
        // Subsystem and category travel as custom journal fields, and nullptr ends the argument
        // list as sd_journal_send requires.
        sd_journal_send("MESSAGE=%s", message.constData(), "PRIORITY=%d", journalPriority(record.level),
                        "SYSLOG_IDENTIFIER=vellomar", "VELLOMAR_SUBSYSTEM=%s", subsystem.constData(),
                        "VELLOMAR_CATEGORY=%s", category.constData(), nullptr);
        return;
    }
    std::fprintf(stderr, "vellomar [%s] %s: %s\n", levelName(record.level), category.constData(),
                 message.constData());
    std::fflush(stderr);
}

} // namespace

Logger::Logger(QString category)
    : m_category(std::move(category)), m_textsPublic(m_category == QLatin1String("web-push"))
{
}

void Logger::setSink(std::function<void(const LogRecord&)> sink)
{
    // One sink serves the whole process, shared by every Logger; the mutex keeps setSink and write
    // from racing.
    std::lock_guard lock(sinkMutex);
    customSink = std::move(sink);
}

QString Logger::format(const char* format, std::initializer_list<LogValue> args, bool textsPublic,
                       bool revealPrivate)
{
    QString out;
    auto next = args.begin();
    const QByteArray fmt(format);
    for (qsizetype i = 0; i < fmt.size(); ++i) {
        const char c = fmt[i];
        if (c != '%') {
            // Copy a run of plain UTF-8 bytes at once.
            qsizetype end = fmt.indexOf('%', i);
            if (end < 0)
                end = fmt.size();
            out += QString::fromUtf8(fmt.mid(i, end - i));
            // Set one before the next '%', because the loop's ++i then lands on it.
            i = end - 1;
            continue;
        }
        // "%%" prints one percent sign and uses no argument.
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        ++i;
        bool isPublic = textsPublic;
        bool asBool = false;
        // A decoration applies to this conversion only: {public} or {private} overrides the
        // default privacy, {bool} prints an integer as true or false, and any other word is
        // ignored.
        if (i < fmt.size() && fmt[i] == '{') {
            const qsizetype close = fmt.indexOf('}', i);
            const QByteArray decoration = fmt.mid(i + 1, close - i - 1);
            isPublic = decoration == "public" ? true : decoration == "private" ? false : isPublic;
            asBool = decoration == "bool";
            i = close + 1;
        }
        int precision = -1;
        // Flags and width are skipped and never change the output.
        while (i < fmt.size() && QByteArray("-+ #0123456789").contains(fmt[i]))
            ++i;
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            // ".*" takes the precision from the next argument, and uses 0 when that argument is
            // not an integer.
            if (i < fmt.size() && fmt[i] == '*') {
                if (next != args.end()) {
                    const auto& v = next->value();
                    precision = std::holds_alternative<qint64>(v) ? int(std::get<qint64>(v)) : 0;
                    ++next;
                }
                ++i;
            } else {
                precision = 0;
                while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9')
                    precision = precision * 10 + (fmt[i++] - '0');
            }
        }
        // Length modifiers are skipped, since each argument is already a qint64, a double or a
        // QString.
        while (i < fmt.size() && QByteArray("hlqjzt").contains(fmt[i]))
            ++i;
        if (i >= fmt.size())
            break;
        const char conversion = fmt[i];
        // Once the arguments run out, each remaining conversion prints "<missing>".
        if (next == args.end()) {
            out += QStringLiteral("<missing>");
            continue;
        }
        const LogValue& value = *next++;
        if (auto* text = std::get_if<QString>(&value.value());
            text && (conversion == 's' || conversion == '@')) {
            out += (isPublic || revealPrivate) ? withControlsEscaped(*text) : QStringLiteral("<private>");
        } else if (auto* number = std::get_if<qint64>(&value.value()); number && asBool) {
            out += *number ? QStringLiteral("true") : QStringLiteral("false");
        } else {
            out += renderNumber(value, conversion, precision);
        }
    }
    return out;
}

void Logger::write(LogLevel level, const char* fmt, std::initializer_list<LogValue> args) const
{
    // Read once per process.
    static const bool revealPrivate = environmentFlag("VELLOMAR_LOG_PRIVATE");
    LogRecord record{QString::fromUtf8(build::appId), m_category, level,
                     format(fmt, args, m_textsPublic, revealPrivate), format(fmt, args, m_textsPublic, true)};
    {
        std::lock_guard lock(sinkMutex);
        if (customSink) {
            // The sink runs with sinkMutex held, so it must not call setSink or log through a
            // Logger itself.
            customSink(record);
            return;
        }
    }
    emitToSystem(record);
}

} // namespace vellomar::platform
