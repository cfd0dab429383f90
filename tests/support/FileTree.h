#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vellomar::test {

// The bytes of a file; empty when it cannot be read.
QByteArray readFile(const QString& path);
// Writes a file, making its folder first; answers whether it worked.
bool writeFile(const QString& path, const QByteArray& content);
// Every entry below `root`, hidden ones too, relative to it and sorted.
QStringList entriesBelow(const QString& root);

} // namespace vellomar::test
