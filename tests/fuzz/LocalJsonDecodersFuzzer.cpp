// Feeds arbitrary bytes to the decoders of "incident.json", "false-alarms.json" and the settings
// file. Whatever decodes must survive a write and a second read unchanged.
#include "alarm/FalseAlarm.h"
#include "alarm/IncidentSummary.h"
#include "platform/Logger.h"
#include "platform/SafeFile.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

using vellomar::platform::SafeFile;
using vellomar::platform::UserDefaults;

// Every value a key holds, read through each typed reader, so two settings files compare by
// what the app would see.
QJsonObject readableValues(const UserDefaults& defaults, const QStringList& keys)
{
    QJsonObject values;
    for (const QString& key : keys) {
        QJsonObject typed;
        if (const auto value = defaults.boolValue(key))
            typed.insert(QStringLiteral("bool"), *value);
        if (const auto value = defaults.integerValue(key))
            typed.insert(QStringLiteral("integer"), QString::number(*value));
        if (const auto value = defaults.doubleValue(key))
            typed.insert(QStringLiteral("double"), *value);
        if (const auto value = defaults.stringValue(key))
            typed.insert(QStringLiteral("string"), *value);
        if (const auto value = defaults.bytesValue(key))
            typed.insert(QStringLiteral("bytes"), QString::fromLatin1(value->toBase64()));
        typed.insert(QStringLiteral("present"), defaults.contains(key));
        values.insert(key, typed);
    }
    return values;
}

// The settings file as the app would find it at start: read, used, saved with one more
// value, read again.
void settingsSurviveASave(const QByteArray& bytes)
{
    static const auto folder = [] {
        // Memory-backed when it can be: every input is written and saved.
        const QString base =
            QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        auto made = std::make_unique<QTemporaryDir>(base + QStringLiteral("/vellomar-fuzz-XXXXXX"));
        if (!made->isValid())
            std::abort();
        return made;
    }();
    const QString path = folder->filePath(QStringLiteral("defaults.json"));
    QFile::remove(path + SafeFile::asideSuffix);
    if (SafeFile::write(path, bytes))
        std::abort();

    QStringList keys{QStringLiteral("fuzz")};
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject())
        keys += document.object().keys();

    UserDefaults before(path);
    const QJsonObject seen = readableValues(before, keys);
    if (!before.setBool(QStringLiteral("fuzz"), true))
        std::abort();
    UserDefaults after(path);
    QJsonObject expected = seen;
    expected.insert(QStringLiteral("fuzz"),
                    QJsonObject{{QStringLiteral("bool"), true}, {QStringLiteral("present"), true}});
    if (readableValues(after, keys) != expected)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    vellomar::platform::Logger::setSink([](const vellomar::platform::LogRecord&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const auto summary = vellomar::IncidentSummary::decode(bytes)) {
        const auto encoded = summary->encoded();
        if (!encoded || vellomar::IncidentSummary::decode(*encoded) != summary)
            std::abort();
    }
    if (const auto alarms = vellomar::FalseAlarm::decodeList(bytes)) {
        const auto encoded = vellomar::FalseAlarm::encodeList(*alarms);
        if (!encoded || vellomar::FalseAlarm::decodeList(*encoded) != alarms)
            std::abort();
    }
    settingsSurviveASave(bytes);
    return 0;
}
