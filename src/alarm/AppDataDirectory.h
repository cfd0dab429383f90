#pragma once

#include <QString>

namespace vellomar {

// The application data folder: the first XDG data location + "Vellomar", computed once.
// A legacy "Quorbel" folder is moved into place when no "Vellomar" folder exists yet.
// Nothing is created here; writers create the folder when they first write.
QString appDataDirectory();

// The rule behind appDataDirectory(), for a given base folder.
QString resolveAppDataDirectory(const QString& base);

} // namespace vellomar
