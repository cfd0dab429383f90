/*
 * Lists every entry below a folder, hidden and system ones included, as paths relative to it.
 */
#include "support/FileTree.h"

#include <QDir>
#include <QDirIterator>

namespace vellomar::test {

QStringList entriesBelow(const QString& root)
{
    QStringList entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(root).relativeFilePath(it.next());
    // Sorting makes the order independent of the file system.
    entries.sort();
    return entries;
}

} // namespace vellomar::test
