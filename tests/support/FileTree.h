#pragma once

#include <QString>
#include <QStringList>

namespace vellomar::test {

// Every entry below `root`, hidden ones too, relative to it and sorted.
QStringList entriesBelow(const QString& root);

} // namespace vellomar::test
