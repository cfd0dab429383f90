/*
 * Takes one HTTP/1.1 request off the front of the bytes received on a connection, and removes it
 * from the buffer only once it is whole. It gives nothing both when more bytes are needed and when
 * the input is malformed, and the `malformed` flag tells the two apart. A body is read by
 * Content-Length only.
 */
#include "support/ReceivedRequest.h"

#include <QUrl>

namespace vellomar::test {

namespace {

// Caps on an unfinished head and on a declared body.
constexpr qsizetype maxHeadBytes = 64 * 1024;
constexpr qint64 maxBodyBytes = 256 * 1024 * 1024;

} // namespace

QByteArray ReceivedRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

std::optional<ReceivedRequest> ReceivedRequest::take(QByteArray& input, bool& malformed)
{
    const qsizetype headEnd = input.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // Still waiting for the end of the head: malformed only once more than 64 KiB has come
        // without it.
        malformed = input.size() > maxHeadBytes;
        return std::nullopt;
    }
    const QByteArrayList lines = input.left(headEnd).split('\n');
    const QByteArrayList requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        malformed = true;
        return std::nullopt;
    }
    ReceivedRequest request;
    request.method = requestLine[0];
    // The query is dropped and the path decoded: "/vellomar/a%20b.json?x" becomes "/vellomar/a
    // b.json".
    request.path = QUrl::fromPercentEncoding(requestLine[1].split('?').first());
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) {
            malformed = true;
            return std::nullopt;
        }
        // Trimming removes the '\r' left by splitting on '\n'.
        request.headers.emplaceBack(lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed());
    }
    // Chunked bodies are not read, so any Transfer-Encoding is treated as malformed.
    if (!request.header("Transfer-Encoding").isEmpty()) {
        malformed = true;
        return std::nullopt;
    }
    bool isNumber = true;
    const QByteArray length = request.header("Content-Length");
    // With no Content-Length, the body is empty.
    const qint64 bodyBytes = length.isEmpty() ? 0 : length.toLongLong(&isNumber);
    if (!isNumber || bodyBytes < 0 || bodyBytes > maxBodyBytes) {
        malformed = true;
        return std::nullopt;
    }
    const qsizetype bodyStart = headEnd + 4;
    // Body not yet whole: the input is kept and `malformed` is left as it was.
    if (input.size() - bodyStart < bodyBytes)
        return std::nullopt;
    request.body = input.mid(bodyStart, bodyBytes);
    // Removes exactly one request, so the bytes of a following request stay for the next call.
    input.remove(0, bodyStart + bodyBytes);
    return request;
}

} // namespace vellomar::test
