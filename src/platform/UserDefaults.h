#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>

namespace vellomar::platform {

// The owner's settings: typed values (bool, integer, double, string, bytes) kept apart by
// type, in one JSON file written atomically with mode 0600. Main thread only.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    // A settings file larger than this is not read: it is treated as unreadable.
    static constexpr qint64 maxFileBytes = 1024 * 1024;

    // $XDG_CONFIG_HOME/Vellomar/defaults.json
    static QString standardFilePath();

    // Reads the file. Whatever stands at its place and cannot be read as settings (a link, a
    // FIFO, a device, a file too large or not a JSON object) is moved aside at once, as
    // SafeFile::moveAside keeps it, logged, and the settings start empty.
    explicit UserDefaults(QString filePath, QObject* parent = nullptr);

    const QString& filePath() const { return m_filePath; }

    // Each reader answers nothing when the key is absent or holds a value of another type.
    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integerValue(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    std::optional<QByteArray> bytesValue(const QString& key) const;
    bool contains(const QString& key) const;

    // Each writer stores and saves at once; false when the file could not be written
    // (the value is kept in memory all the same).
    bool setBool(const QString& key, bool value);
    bool setInteger(const QString& key, qint64 value);
    bool setDouble(const QString& key, double value);
    bool setString(const QString& key, const QString& value);
    bool setBytes(const QString& key, const QByteArray& value);
    bool remove(const QString& key);

signals:
    void changed(const QString& key);

private:
    std::optional<QJsonValue> typed(const QString& key, const char* type) const;
    bool store(const QString& key, const char* type, const QJsonValue& value);
    bool save();
    // Moves the unreadable file aside; false when it is still at the file's place.
    bool keepAside();

    QString m_filePath;
    QJsonObject m_values;
    bool m_fileIsCorrupt = false; // still at the file's place: written over by nothing
};

} // namespace vellomar::platform
