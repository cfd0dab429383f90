#pragma once

#include "platform/LocationSource.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

namespace vellomar::platform {

// The location service through Qt Positioning. Production uses the "geoclue2" source; a
// test may name another source (such as "nmea" replaying a file) with its parameters.
// Authorized always means: the source exists and, for GeoClue, location services are on.
class QtPositioningLocationSource final : public LocationSource {
public:
    static constexpr QLatin1String geoClueSourceName{"geoclue2"};

    // An empty name takes Qt's default source. `systemBus` is where GeoClue is asked.
    QtPositioningLocationSource(QString sourceName, QVariantMap parameters,
                                QDBusConnection systemBus = QDBusConnection::systemBus());

    QCoro::Task<LocationAuthorizationStatus> authorizationStatus() override;
    std::unique_ptr<LocationUpdateStream> liveUpdates() override;

private:
    QString m_sourceName;
    QVariantMap m_parameters;
    QDBusConnection m_systemBus;
};

} // namespace vellomar::platform
