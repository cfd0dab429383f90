/*
 * Reports the location authorization status and streams positions through Qt Positioning. Each
 * status query and each live stream creates its own position source from the stored name and
 * parameters. The status comes from the name of the source that actually loaded. For GeoClue it
 * also depends on the manager's accuracy level on the system bus and on a flag in user defaults,
 * which requestWhenInUseAuthorization sets. That request keeps one source alive, tracked by a
 * QPointer, until the source's first answer deletes it.
 */
#include "platform/linux/location/QtPositioningLocationSource.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGeoPositionInfoSource>
#include <qcoro/qcorodbus.h>

namespace vellomar::platform {

namespace {

// Bounds the wait for GeoClue's manager; a timeout comes back as an error reply, which the status
// reports as restricted.
constexpr int geoClueTimeoutMs = 5000;
// Long enough for the owner to read and answer the desktop's question.
constexpr int authorizationRequestTimeoutMs = 120000;

// Returns null when no plugin matches the name; callers treat null as having no location service.
QGeoPositionInfoSource* createPositionSource(const QString& sourceName, const QVariantMap& parameters)
{
    if (sourceName.isEmpty())
        return QGeoPositionInfoSource::createDefaultSource(parameters, nullptr);
    return QGeoPositionInfoSource::createSource(sourceName, parameters, nullptr);
}

// GeoClue's manager says how accurate a position it may hand out; none means the owner has
// switched location services off. A missing service means there is no location service.
QCoro::Task<LocationAuthorizationStatus> geoClueStatus(QDBusConnection systemBus)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.GeoClue2"), QStringLiteral("/org/freedesktop/GeoClue2/Manager"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.GeoClue2.Manager") << QStringLiteral("AvailableAccuracyLevel");
    const QDBusMessage reply = co_await systemBus.asyncCall(get, geoClueTimeoutMs);
    // An error reply, a timeout and GeoClue being absent from the bus all end here.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return LocationAuthorizationStatus::restricted;
    // Properties.Get wraps the value in a variant, so it is unwrapped once more before the level
    // is read.
    const uint accuracyLevel = reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
    co_return accuracyLevel == 0 ? LocationAuthorizationStatus::denied
                                 : LocationAuthorizationStatus::authorizedAlways;
}

// No source gives restricted, and any source other than GeoClue, such as a test's nmea source,
// counts as authorized always. For GeoClue the manager is asked, and an authorized answer is
// reported as not determined until the request flag is set.
QCoro::Task<LocationAuthorizationStatus> statusOf(QString sourceName, QDBusConnection systemBus,
                                                  bool hasRequested)
{
    if (sourceName.isEmpty())
        co_return LocationAuthorizationStatus::restricted;
    if (sourceName != QtPositioningLocationSource::geoClueSourceName)
        co_return LocationAuthorizationStatus::authorizedAlways;
    const LocationAuthorizationStatus status = co_await geoClueStatus(systemBus);
    if (status == LocationAuthorizationStatus::authorizedAlways && !hasRequested)
        co_return LocationAuthorizationStatus::notDetermined;
    co_return status;
}

// An invalid fix yields an update with no location; a missing horizontal accuracy is reported as
// -1.
LocationUpdate updateFrom(const QGeoPositionInfo& info)
{
    LocationUpdate update;
    if (info.isValid() && info.coordinate().isValid()) {
        const bool knowsAccuracy = info.hasAttribute(QGeoPositionInfo::HorizontalAccuracy);
        update.location =
            Location{info.coordinate().latitude(), info.coordinate().longitude(),
                     knowsAccuracy ? info.attribute(QGeoPositionInfo::HorizontalAccuracy) : -1.0};
    }
    return update;
}

// An unknown source error and NoError fall through to the generic message below.
QString describe(QGeoPositionInfoSource::Error error)
{
    switch (error) {
    case QGeoPositionInfoSource::AccessError:
        return QCoreApplication::translate("LocationSource", "Access to the location was denied.");
    case QGeoPositionInfoSource::ClosedError:
        return QCoreApplication::translate("LocationSource", "The location service closed the connection.");
    case QGeoPositionInfoSource::UpdateTimeoutError:
        return QCoreApplication::translate("LocationSource", "The location service stopped sending updates.");
    case QGeoPositionInfoSource::UnknownSourceError:
    case QGeoPositionInfoSource::NoError:
        break;
    }
    return QCoreApplication::translate("LocationSource", "The location service failed.");
}

// The stream of one request, fed by its own position source.
class QtPositioningUpdateStream final : public LocationUpdateStream {
public:
    // A null source fails the stream at once instead of connecting, and the destructor then has
    // nothing to clean up.
    explicit QtPositioningUpdateStream(QGeoPositionInfoSource* source) : m_source(source)
    {
        if (!m_source) {
            deliver(
                Failed{QCoreApplication::translate("LocationSource", "No location service is available.")});
            return;
        }
        // Both connections use m_receiver as their context, so they are cut when the stream dies
        // even though the source lives on until deleteLater runs.
        QObject::connect(m_source, &QGeoPositionInfoSource::positionUpdated, &m_receiver,
                         [this](const QGeoPositionInfo& info) { deliver(updateFrom(info)); });
        QObject::connect(m_source, &QGeoPositionInfoSource::errorOccurred, &m_receiver,
                         [this](QGeoPositionInfoSource::Error error) {
                             if (error != QGeoPositionInfoSource::NoError)
                                 deliver(Failed{describe(error)});
                         });
        m_source->startUpdates();
    }

    ~QtPositioningUpdateStream() override
    {
        if (!m_source)
            return;
        // Cut first, so that nothing the source emits while it stops reaches a stream being
        // destroyed.
        QObject::disconnect(m_source, nullptr, &m_receiver, nullptr);
        m_source->stopUpdates();
        // The stream usually ends inside one of the source's own signals.
        m_source->deleteLater();
    }

private:
    QGeoPositionInfoSource* m_source;
    QObject m_receiver;
};

} // namespace

// Set by requestWhenInUseAuthorization and read by authorizationStatus, so a request made in an
// earlier launch still counts.
const QString QtPositioningLocationSource::authorizationRequestedKey =
    QStringLiteral("locationAuthorizationRequested");

QtPositioningLocationSource::QtPositioningLocationSource(QString sourceName, QVariantMap parameters,
                                                         UserDefaults& defaults, QDBusConnection systemBus)
    : m_sourceName(std::move(sourceName)), m_parameters(std::move(parameters)), m_defaults(defaults),
      m_systemBus(std::move(systemBus))
{
}

QtPositioningLocationSource::~QtPositioningLocationSource()
{
    // Deletes a request still waiting for its answer; once the source has deleted itself the
    // QPointer is null and this does nothing.
    delete m_authorizationRequest.data();
}

QCoro::Task<LocationAuthorizationStatus> QtPositioningLocationSource::authorizationStatus()
{
    // A temporary source, used only to learn which plugin actually loaded; statusOf takes its name
    // by value, so the source can go when this function returns.
    const std::unique_ptr<QGeoPositionInfoSource> source(createPositionSource(m_sourceName, m_parameters));
    return statusOf(source ? source->sourceName() : QString(), m_systemBus,
                    m_defaults.boolValue(authorizationRequestedKey).value_or(false));
}

void QtPositioningLocationSource::requestWhenInUseAuthorization()
{
    // The flag is set before anything else, even when no source can be made, so from now on the
    // status is whatever GeoClue reports.
    m_defaults.setBool(authorizationRequestedKey, true);
    // A live pointer means an earlier request's source has not yet answered.
    if (m_authorizationRequest)
        return; // the desktop is still asking
    QGeoPositionInfoSource* source = createPositionSource(m_sourceName, m_parameters);
    if (!source)
        return;
    // Kept as a QPointer so the member clears itself when deleteLater destroys the source.
    m_authorizationRequest = source;
    // The position itself is not wanted: the request ends with the first answer.
    QObject::connect(source, &QGeoPositionInfoSource::positionUpdated, source, &QObject::deleteLater);
    QObject::connect(source, &QGeoPositionInfoSource::errorOccurred, source, &QObject::deleteLater);
    source->requestUpdate(authorizationRequestTimeoutMs);
}

std::unique_ptr<LocationUpdateStream> QtPositioningLocationSource::liveUpdates()
{
    // Each call gets a fresh source owned by its stream; with no source, the stream reports
    // failure at once.
    return std::make_unique<QtPositioningUpdateStream>(createPositionSource(m_sourceName, m_parameters));
}

} // namespace vellomar::platform
