/*
 * Decides, per still, whether an incident alerts again, using the frequency's gap measured from
 * the last alert's capture time.
 */
#include "remote/AlertThrottle.h"

namespace vellomar {

namespace {

bool allowedByFrequency(AlertFrequency frequency, const QDateTime& lastAlert, const QDateTime& capturedAt)
{
    const std::optional<double> gap = alertGapSeconds(frequency);
    if (!gap)
        return false;
    // Capture time to capture time, in seconds; a still captured before the last alert gives a
    // negative value, which never passes.
    const double sinceLastAlert = double(lastAlert.msecsTo(capturedAt)) / 1000.0;
    return sinceLastAlert >= *gap;
}

} // namespace

bool AlertThrottle::shouldAlert(const CapturedStill& still)
{
    const bool alert = !lastAlert || (still.faceDetected && !alertedWithFace) ||
                       allowedByFrequency(frequency, *lastAlert, still.capturedAt);
    if (alert) {
        lastAlert = still.capturedAt;
        alertedWithFace = alertedWithFace || still.faceDetected;
    }
    return alert;
}

} // namespace vellomar
