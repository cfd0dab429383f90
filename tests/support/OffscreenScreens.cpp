/*
 * Reaches Qt's offscreen platform through its native interface to swap its set of screens at run
 * time. It gives false when the application runs on another platform or when the platform offers
 * no such hook.
 */
#include "support/OffscreenScreens.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <qpa/qplatformnativeinterface.h>

namespace vellomar::test {

bool reconfigureOffscreenScreens(const QByteArray& configuration)
{
    // The offscreen platform's own hook for tests that change screens at run time.
    using SetConfiguration = void (*)(const QJsonObject&, QPlatformNativeInterface*);
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    // Any platform other than offscreen has no such hook.
    if (!native || QGuiApplication::platformName() != QLatin1String("offscreen"))
        return false;
    auto setConfiguration =
        reinterpret_cast<SetConfiguration>(native->nativeResourceForIntegration("setConfiguration"));
    if (!setConfiguration)
        return false;
    // JSON that fails to parse gives an empty object, which is passed on as it is.
    setConfiguration(QJsonDocument::fromJson(configuration).object(), native);
    return true;
}

} // namespace vellomar::test
