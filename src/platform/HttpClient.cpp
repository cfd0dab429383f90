/*
 * Finds the first response header whose name matches, ignoring case. An empty array means no
 * header matched or the header was empty.
 */
#include "platform/HttpClient.h"

namespace vellomar::platform {

QByteArray HttpResponse::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

} // namespace vellomar::platform
