#pragma once

#include "platform/LocationSource.h"
#include "platform/UserDefaults.h"

#include <QDBusConnection>
#include <QGeoPositionInfoSource>
#include <QPointer>
#include <QString>
#include <QVariantMap>

namespace vellomar::platform {

// The location service through Qt Positioning. Production uses the "geoclue2" source; a
// test may name another source (such as "nmea" replaying a file) with its parameters.
// Authorized always means: the source exists and, for GeoClue, location services are on and
// this application has asked GeoClue once. That first request is when the desktop's agent
// asks the owner, so until then the status is not determined; the setting
// `authorizationRequestedKey` remembers it across launches.
class QtPositioningLocationSource final : public LocationSource {
public:
    static constexpr QLatin1String geoClueSourceName{"geoclue2"};
    static const QString authorizationRequestedKey;

    // An empty name takes Qt's default source. `systemBus` is where GeoClue is asked.
    QtPositioningLocationSource(QString sourceName, QVariantMap parameters, UserDefaults& defaults,
                                QDBusConnection systemBus = QDBusConnection::systemBus());
    ~QtPositioningLocationSource() override;

    QCoro::Task<LocationAuthorizationStatus> authorizationStatus() override;
    // Asks for one position, which makes GeoClue ask its agent; nothing waits for the answer.
    void requestWhenInUseAuthorization() override;
    std::unique_ptr<LocationUpdateStream> liveUpdates() override;

private:
    QString m_sourceName;
    QVariantMap m_parameters;
    UserDefaults& m_defaults;
    QDBusConnection m_systemBus;
    QPointer<QGeoPositionInfoSource> m_authorizationRequest;
};

} // namespace vellomar::platform
