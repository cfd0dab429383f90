#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace vellomar::test {

// An HTTP/1.1 request as a loopback test server receives it. Bodies come with Content-Length only:
// a request that chunks its body is malformed here.
struct ReceivedRequest {
    QByteArray method;
    QString path; // decoded, without the query
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(QByteArrayView name) const;

    // Takes the first whole request off `input`; nothing while it is incomplete. `malformed` is set
    // when the bytes cannot be a request.
    static std::optional<ReceivedRequest> take(QByteArray& input, bool& malformed);
};

} // namespace vellomar::test
