#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

#include <functional>
#include <limits>
#include <optional>

namespace vellomar::platform {

// Reads one HTTP/1.1 response as its bytes arrive: the status line, the headers, and a body
// sized by Content-Length, sent in chunks, or running to the end of the connection. Interim
// 1xx answers are skipped. The server is outside input: a body beyond the caller's cap is refused
// as soon as it is announced or reached, and framing that leaves doubt ends the connection.
class HttpResponseParser {
public:
    enum class State { incomplete, complete, malformed, tooLarge };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // `body` receives the body's bytes in order, as they arrive, at most `maxBodyBytes` of them.
    explicit HttpResponseParser(std::function<void(QByteArrayView)> body,
                                qint64 maxBodyBytes = std::numeric_limits<qint64>::max());

    State feed(QByteArrayView data);
    // The server closed the connection: completes a body that runs to its end.
    State finish();

    int status() const { return m_status; }
    const QByteArray& reason() const { return m_reason; }
    const Headers& headers() const { return m_headers; }
    // The first value of the header `name` (case-insensitive), empty when there is none.
    QByteArray header(QByteArrayView name) const;
    // Every value of the header `name`, joined by commas as one list.
    QByteArray headerList(QByteArrayView name) const;
    // Whether the connection can carry the next request after this response.
    bool keepsConnection() const;

private:
    enum class Phase {
        statusLine,
        headers,
        sizedBody,
        chunkSize,
        chunkData,
        chunkEnd,
        trailers,
        untilClose,
        done,
        malformed,
        tooLarge
    };

    // Takes what the current phase can from the buffer; false when it has to wait for bytes.
    bool step();
    State state() const;
    // The next line without its end, or false while it has not arrived.
    bool takeLine(QByteArray& line);
    void readStatusLine(const QByteArray& line);
    void readHeader(const QByteArray& line);
    void startBody();
    void readChunkSize(const QByteArray& line);
    // Counts `count` more body bytes; false, and the answer too large, when they pass the cap.
    bool fitsBody(qint64 count);
    // Hands the next bytes of the body (at most m_remaining) on; `next` once all are through.
    bool forwardBody(Phase next);

    std::function<void(QByteArrayView)> m_body;
    qint64 m_maxBodyBytes;
    qint64 m_bodyBytes = 0;
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    Phase m_phase = Phase::statusLine;
    int m_minorVersion = 1;
    int m_status = 0;
    QByteArray m_reason;
    Headers m_headers;
    qint64 m_remaining = 0;
    qsizetype m_headBytes = 0;
    // Read to the end of the connection, or framed in a way that leaves doubt.
    bool m_endsConnection = false;
    bool m_extraBytes = false;
};

} // namespace vellomar::platform
