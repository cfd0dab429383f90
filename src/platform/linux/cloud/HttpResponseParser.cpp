/*
 * Reads one HTTP/1.x response from bytes that arrive in pieces. feed appends the bytes to a buffer
 * and calls step until it can go no further. step reads lines or forwards body bytes according to
 * the current phase, and advances m_offset past what it consumed. The status line and headers are
 * read line by line. startBody then picks the framing: no body, Content-Length, chunked, or
 * running until close. Body bytes go straight to the caller's callback, and the head and the body
 * have separate caps. Once done, malformed or tooLarge is reached, no later input changes the
 * phase; finish completes a body that runs until close.
 */
#include "platform/linux/cloud/HttpResponseParser.h"

#include <algorithm>

namespace vellomar::platform {

namespace {

// A status line and headers longer than this are no answer of a WebDAV server.
constexpr qsizetype maxHeadBytes = 64 * 1024;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The comma-separated tokens of a header value, trimmed and lower-case.
QList<QByteArray> tokens(const QByteArray& value)
{
    QList<QByteArray> tokens;
    for (const QByteArray& token : value.split(','))
        tokens.append(token.trimmed().toLower());
    return tokens;
}

} // namespace

HttpResponseParser::HttpResponseParser(std::function<void(QByteArrayView)> body, qint64 maxBodyBytes)
    : m_body(std::move(body)), m_maxBodyBytes(maxBodyBytes)
{
}

// After done, any non-empty input is a second answer or stray bytes, so m_extraBytes is set and
// stays set; keepsConnection then turns false.
HttpResponseParser::State HttpResponseParser::feed(QByteArrayView data)
{
    if (m_phase == Phase::done) {
        m_extraBytes = m_extraBytes || !data.isEmpty();
        return State::complete;
    }
    m_buffer.append(data);
    // step returns false when it needs more bytes or has stopped for good.
    while (step()) {
    }
    // The consumed bytes are dropped once per feed, not per line, so m_offset stays valid across
    // the loop.
    m_buffer.remove(0, m_offset);
    m_offset = 0;
    return state();
}

bool HttpResponseParser::step()
{
    QByteArray line;
    switch (m_phase) {
    case Phase::statusLine:
        if (!takeLine(line))
            return false;
        readStatusLine(line);
        return true;
    case Phase::headers:
        if (!takeLine(line))
            return false;
        line.isEmpty() ? startBody() : readHeader(line);
        return true;
    case Phase::sizedBody:
        return forwardBody(Phase::done);
    case Phase::chunkSize:
        if (!takeLine(line))
            return false;
        readChunkSize(line);
        return true;
    case Phase::chunkData:
        return forwardBody(Phase::chunkEnd);
    case Phase::chunkEnd:
        if (!takeLine(line))
            return false;
        // A chunk's data must be followed by an empty line; "abc" after a 2-byte chunk is
        // malformed.
        m_phase = line.isEmpty() ? Phase::chunkSize : Phase::malformed;
        return true;
    case Phase::trailers:
        if (!takeLine(line))
            return false;
        // Trailer lines are read and dropped, but their bytes count toward the head cap because
        // trailers is not a body phase.
        if (line.isEmpty())
            m_phase = Phase::done;
        return true;
    case Phase::untilClose:
        // Everything buffered is body, so m_remaining is set to it. forwardBody then hands it all
        // on, and the phase stays untilClose until finish is called.
        m_remaining = m_buffer.size() - m_offset;
        forwardBody(Phase::untilClose);
        return false;
    case Phase::done:
        // Bytes left after a complete answer mean the connection holds something not framed here.
        m_extraBytes = m_offset < m_buffer.size();
        return false;
    case Phase::malformed:
    case Phase::tooLarge:
        return false;
    }
    return false;
}

HttpResponseParser::State HttpResponseParser::state() const
{
    switch (m_phase) {
    case Phase::done:
        return State::complete;
    case Phase::malformed:
        return State::malformed;
    case Phase::tooLarge:
        return State::tooLarge;
    default:
        return State::incomplete;
    }
}

HttpResponseParser::State HttpResponseParser::finish()
{
    if (m_phase == Phase::untilClose)
        m_phase = Phase::done;
    return state();
}

QByteArray HttpResponseParser::header(QByteArrayView name) const
{
    for (const auto& [key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QByteArray HttpResponseParser::headerList(QByteArrayView name) const
{
    QByteArrayList values;
    for (const auto& [key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values.join(',');
}

bool HttpResponseParser::keepsConnection() const
{
    // An HTTP/1.0 answer (minor version 0) never keeps the connection, nor does a "close" token
    // anywhere in Connection, such as "Keep-Alive, Close".
    return m_phase == Phase::done && !m_extraBytes && m_minorVersion >= 1 && !m_endsConnection &&
           !tokens(header("Connection")).contains("close");
}

bool HttpResponseParser::takeLine(QByteArray& line)
{
    const qsizetype end = m_buffer.indexOf('\n', m_offset);
    if (end < 0) {
        // No line end yet: more than 64 KiB waiting without one is refused now, rather than
        // buffered without end.
        if (m_buffer.size() - m_offset > maxHeadBytes)
            m_phase = Phase::malformed;
        return false;
    }
    line = m_buffer.mid(m_offset, end - m_offset);
    if (line.endsWith('\r'))
        line.chop(1);
    m_offset = end + 1;
    // Chunk size lines belong to the body, which has a cap of its own; a head of many 1xx
    // answers does not.
    const bool inBody = m_phase == Phase::chunkSize || m_phase == Phase::chunkEnd;
    // m_headBytes is never reset, so a run of 1xx answers accumulates toward the same cap.
    m_headBytes += inBody ? 0 : line.size();
    if (m_headBytes > maxHeadBytes || line.size() > maxHeadBytes) {
        m_phase = Phase::malformed;
        return false;
    }
    return true;
}

void HttpResponseParser::readStatusLine(const QByteArray& line)
{
    // "HTTP/1.1 201 Created"
    if (!line.startsWith("HTTP/1.") || line.size() < 12 || !isDigit(line[7]) || line[8] != ' ' ||
        !isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]) ||
        (line.size() > 12 && line[12] != ' ') || line[9] < '1' || line[9] > '5') {
        m_phase = Phase::malformed;
        return;
    }
    m_minorVersion = line[7] - '0';
    m_status = line.mid(9, 3).toInt();
    m_reason = line.mid(13);
    // Headers of a preceding 1xx answer must not mix into the final answer's.
    m_headers.clear();
    m_phase = Phase::headers;
}

void HttpResponseParser::readHeader(const QByteArray& line)
{
    const qsizetype colon = line.indexOf(':');
    // A name with spaces, or a folded continuation line, is not sent by servers any more.
    if (colon <= 0 || line.left(colon).contains(' ') || line.left(colon).contains('\t')) {
        m_phase = Phase::malformed;
        return;
    }
    // Repeated names are all kept, in order, for headerList to join.
    m_headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
}

void HttpResponseParser::startBody()
{
    if (m_status >= 100 && m_status < 200) {
        // An interim answer: the real answer's status line follows.
        m_phase = Phase::statusLine;
        return;
    }
    if (m_status == 204 || m_status == 304) {
        m_phase = Phase::done;
        return;
    }
    const QByteArray transferEncoding = headerList("Transfer-Encoding");
    if (!transferEncoding.isEmpty()) {
        // Only a final "chunked" coding frames the body. "gzip, chunked" is read in chunks, while
        // "chunked, gzip" is read until close and ends the connection.
        const bool chunked = tokens(transferEncoding).constLast() == "chunked";
        // A length beside the chunks says the server, or something on the way, frames the
        // answer differently from here: what follows on the connection cannot be trusted.
        m_endsConnection = !chunked || !headerList("Content-Length").isEmpty();
        m_phase = chunked ? Phase::chunkSize : Phase::untilClose;
        return;
    }
    std::optional<qint64> length;
    for (const auto& [key, value] : m_headers) {
        if (key.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        bool isNumber = false;
        const qint64 parsed = value.toLongLong(&isNumber);
        // toLongLong also accepts a sign such as "+5", so every byte must be a decimal digit as
        // well.
        isNumber = isNumber && std::all_of(value.begin(), value.end(), isDigit);
        // Two different lengths: which one holds cannot be told.
        if (!isNumber || (length && *length != parsed)) {
            m_phase = Phase::malformed;
            return;
        }
        length = parsed;
    }
    if (!length) {
        m_endsConnection = true;
        m_phase = Phase::untilClose;
        return;
    }
    // A refused length has already set tooLarge.
    if (!fitsBody(*length))
        return;
    m_remaining = *length;
    m_phase = m_remaining == 0 ? Phase::done : Phase::sizedBody;
}

void HttpResponseParser::readChunkSize(const QByteArray& line)
{
    // "1a;name=value": the extension is of no use here.
    const QByteArray size = line.split(';').constFirst().trimmed();
    bool isNumber = false;
    const qint64 parsed = size.toLongLong(&isNumber, 16);
    if (!isNumber || !std::all_of(size.begin(), size.end(), isHexDigit)) {
        m_phase = Phase::malformed;
        return;
    }
    if (!fitsBody(parsed))
        return;
    m_remaining = parsed;
    // A zero-size chunk ends the data, and the trailers follow.
    m_phase = parsed == 0 ? Phase::trailers : Phase::chunkData;
}

bool HttpResponseParser::fitsBody(qint64 count)
{
    // Subtracting avoids overflow. With the default cap of qint64 max, m_bodyBytes + count could
    // wrap, but max - m_bodyBytes stays non-negative because m_bodyBytes never passes the cap.
    if (count > m_maxBodyBytes - m_bodyBytes) {
        m_phase = Phase::tooLarge;
        return false;
    }
    m_bodyBytes += count;
    return true;
}

bool HttpResponseParser::forwardBody(Phase next)
{
    // Forwards whatever is buffered up to what is still owed; with 10 owed and 4 buffered, 4 go
    // now and 6 stay owed.
    const qsizetype count = qsizetype(std::min<qint64>(m_remaining, m_buffer.size() - m_offset));
    // The callback is never called with zero bytes.
    if (count == 0 && m_remaining > 0)
        return false;
    // Sized bodies and chunks were measured when announced; a body to the end of the
    // connection is measured as it comes.
    if (m_phase == Phase::untilClose && !fitsBody(count))
        return false;
    if (count > 0 && m_body)
        m_body(QByteArrayView(m_buffer).sliced(m_offset, count));
    m_offset += count;
    m_remaining -= count;
    // For untilClose, next is untilClose itself, so emptying the buffer leaves the phase
    // unchanged.
    if (m_remaining == 0)
        m_phase = next;
    return true;
}

} // namespace vellomar::platform
