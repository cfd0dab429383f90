/*
 * Runs one attempt of an exchange on one libcurl easy handle. The constructor sets every option
 * from the request and its route and passes `this` to each callback. The callbacks fill the
 * response, feed the body, note when the connection is ready and refuse name lookups that were not
 * answered beforehand. Limits on size set flags and make a callback return short so libcurl stops.
 * Once libcurl ends the transfer, failedOnAKeptConnection decides whether a retry on a fresh
 * connection is worth it, and outcome turns the result code and those flags into an HttpResponse.
 */
#include "platform/linux/http/CurlTransfer.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>

namespace vellomar::platform {

namespace {

struct Text {
    Q_DECLARE_TR_FUNCTIONS(HttpClient)
};

bool sendsBody(const HttpRequest& request)
{
    // A PUT or POST takes the upload path even with an empty body; any other method does only when
    // it carries bytes.
    return !request.body.isEmpty() || request.method == "PUT" || request.method == "POST";
}

// A handshake that the server closes or resets is the network failing, as a connection cut is;
// only a certificate that fails its checks is untrusted.
HttpFailure failureOf(CURLcode result)
{
    // Any code not listed here, timeouts and resets included, counts as the connection lost.
    switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return HttpFailure::unreachable;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return HttpFailure::untrusted;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
        return HttpFailure::notHttp;
    default:
        return HttpFailure::connectionLost;
    }
}

} // namespace

CurlTransfer::CurlTransfer(const HttpRequest& request, const Route& route,
                           const QByteArray& extraAuthoritiesPem, const Clock& clock)
    : m_handle(curl_easy_init()), m_clock(clock), m_body(request.body),
      m_maxResponseBytes(request.maxResponseBytes), m_namesFound(route.namesFound),
      m_hostsWithoutLookup(route.hostsWithoutLookup), m_lastActivity(clock.monotonicSeconds())
{
    CURL* const curl = m_handle;
    curl_easy_setopt(curl, CURLOPT_PRIVATE, this);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_errorText);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // HTTP/2 would share one connection between exchanges: one that stalls could not be dropped
    // without the others, and libcurl spins on a stream whose window the server keeps shut.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    // Only the proxy chosen for this server: libcurl does not read the variables again.
    curl_easy_setopt(curl, CURLOPT_PROXY, route.proxy.constData());
    // An empty exception list overrides the no_proxy variable. An empty route.proxy is an empty
    // string, which turns libcurl's proxy off rather than letting it read the environment.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    // The proxy's answer to CONNECT is not the server's.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // Each entry has the form "+host:port:addresses" from the names looked up earlier. libcurl
    // takes these in place of a lookup of its own.
    for (const QByteArray& found : route.foundAddresses)
        m_foundAddresses = curl_slist_append(m_foundAddresses, found.constData());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, m_foundAddresses);
    // stopLookup is asked before each lookup libcurl would start, and it decides whether that
    // lookup may go ahead.
    curl_easy_setopt(curl, CURLOPT_RESOLVER_START_FUNCTION, &CurlTransfer::stopLookup);
    curl_easy_setopt(curl, CURLOPT_RESOLVER_START_DATA, this);
    // Should a lookup of libcurl's start all the same, ending the transfer lets it go instead of
    // waiting for it.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    // Zero would mean libcurl's own default, so the bound is at least 1 ms. Both 0.0004 s and a
    // negative value from a connectionDue already past become 1 ms.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, long(route.connectSeconds * 1000)));
    if (route.freshConnection)
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    // The certificate chain and the host name must both check out.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!extraAuthoritiesPem.isEmpty()) {
        // Copied by libcurl; the system's authorities stay trusted through its certificate folder.
        curl_blob authorities{const_cast<char*>(extraAuthoritiesPem.constData()),
                              std::size_t(extraAuthoritiesPem.size()), CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &authorities);
    }

    // User info is dropped so that libcurl does not turn it into credentials.
    const QByteArray url = request.url.adjusted(QUrl::RemoveUserInfo).toEncoded();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    // GET is libcurl's default. Any other method goes as a custom request, which also names the
    // verb when the upload option is set below.
    if (request.method != "GET")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
    if (sendsBody(request)) {
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(m_body.size()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &CurlTransfer::sendBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, this);
        // The seek function lets libcurl rewind the body when it must send it again.
        curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &CurlTransfer::rewindBody);
        curl_easy_setopt(curl, CURLOPT_SEEKDATA, this);
    }
    // An empty value is written as "Name;", libcurl's form for a header with no value. A plain
    // "Name:" would remove the header instead.
    for (const auto& [name, value] : request.headers)
        m_headers =
            curl_slist_append(m_headers, (value.isEmpty() ? name + ';' : name + ": " + value).constData());
    // The body goes at once: waiting for the server's go-ahead costs a round trip or a second.
    m_headers = curl_slist_append(m_headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, m_headers);

    // libcurl refuses an announced length over the limit up front. receiveBody catches a body
    // whose length was never announced.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_maxResponseBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CurlTransfer::receiveBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CurlTransfer::receiveHeadLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    // libcurl calls this once the connection is ready, before it sends the request.
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &CurlTransfer::connected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);
}

CurlTransfer::~CurlTransfer()
{
    curl_easy_cleanup(m_handle);
    curl_slist_free_all(m_headers);
    curl_slist_free_all(m_foundAddresses);
}

bool CurlTransfer::failedOnAKeptConnection(CURLcode result) const
{
    // A retry is only worth it when no answer head arrived and no limit of ours stopped the
    // transfer.
    if (result == CURLE_OK || m_answerBegan || m_tooLarge || m_headsTooLarge)
        return false;
    const HttpFailure failure = failureOf(result);
    if (failure != HttpFailure::connectionLost && failure != HttpFailure::notHttp)
        return false;
    long connectionsMade = 0;
    curl_easy_getinfo(m_handle, CURLINFO_NUM_CONNECTS, &connectionsMade);
    // Zero connections made means the attempt rode on a kept connection rather than opening one.
    return connectionsMade == 0;
}

HttpResponse CurlTransfer::outcome(CURLcode result)
{
    // libcurl takes an answer whose head the server cut short for whole.
    const bool headCut = result == CURLE_OK && !m_headComplete;
    if (result == CURLE_OK && !headCut) {
        long status = 0;
        curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
        m_response.status = int(status);
        return std::move(m_response);
    }
    HttpResponse failed;
    failed.failure = headCut ? HttpFailure::connectionLost : failureOf(result);
    // Our own limits are checked first. A callback that returns short shows up in the result as a
    // write error, not as the real reason.
    if (m_tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        failed.failure = HttpFailure::tooLarge;
        failed.errorText = Text::tr("the server's answer is longer than %1 bytes").arg(m_maxResponseBytes);
    } else if (m_headsTooLarge) {
        failed.failure = HttpFailure::tooLarge;
        failed.errorText =
            Text::tr("the server's answer has more than %1 bytes of headers").arg(mostHeadBytes);
    } else if (headCut) {
        failed.errorText = Text::tr("the server closed the connection in the middle of the answer's head");
    } else if (m_lookupRefused) {
        failed.failure = HttpFailure::unreachable;
        failed.errorText = Text::tr("a name the connection needs was not among those looked up: %1")
                               .arg(QString::fromUtf8(m_errorText));
    } else {
        // The error buffer stays empty when libcurl wrote nothing into it; the generic text for
        // the code is used then.
        failed.errorText =
            m_errorText[0] ? QString::fromUtf8(m_errorText) : QString::fromUtf8(curl_easy_strerror(result));
    }
    return failed;
}

size_t CurlTransfer::receiveBody(char* bytes, size_t size, size_t count, void* self)
{
    auto* transfer = static_cast<CurlTransfer*>(self);
    const qint64 length = qint64(size * count);
    QByteArray& body = transfer->m_response.body;
    // With a limit of 1000 and 900 bytes held, a 200-byte chunk gives 1100 > 1000. Nothing is
    // appended, and returning 0 makes libcurl end the transfer.
    if (body.size() + length > transfer->m_maxResponseBytes) {
        transfer->m_tooLarge = true;
        return 0;
    }
    body.append(bytes, length);
    transfer->moved();
    return size * count;
}

size_t CurlTransfer::receiveHeadLine(char* bytes, size_t size, size_t count, void* self)
{
    auto* transfer = static_cast<CurlTransfer*>(self);
    const qint64 length = qint64(size * count);
    // The count covers every head, informational ones included, and grows before the check.
    transfer->m_headBytes += length;
    if (transfer->m_headBytes > mostHeadBytes) {
        transfer->m_headsTooLarge = true;
        return 0;
    }
    transfer->moved();
    const QByteArray line = QByteArray(bytes, length).trimmed();
    HttpResponse& response = transfer->m_response;
    // A status line starts a new answer: its second field is the status code and the rest is the
    // reason.
    if (line.startsWith("HTTP/")) {
        transfer->m_answerBegan = true;
        // Each answer starts afresh: an informational one before the final answer leaves nothing.
        response.headers.clear();
        const QByteArrayList parts = line.split(' ');
        transfer->m_informational = parts.value(1).startsWith('1');
        transfer->m_headComplete = false;
        response.reason = parts.mid(2).join(' ');
    } else if (line.isEmpty()) {
        // A blank line ends a head. The head counts as complete only when it is not an
        // informational answer such as 100.
        transfer->m_headComplete = !transfer->m_informational;
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        // A line with no colon, or one that starts with a colon, is skipped.
        response.headers.emplaceBack(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return size * count;
}

size_t CurlTransfer::sendBody(char* buffer, size_t size, size_t count, void* self)
{
    auto* transfer = static_cast<CurlTransfer*>(self);
    // This is the lesser of libcurl's buffer and what is left of the body. Zero tells libcurl that
    // the body is done.
    const qint64 length = std::min(qint64(size * count), transfer->m_body.size() - transfer->m_bodyOffset);
    std::memcpy(buffer, transfer->m_body.constData() + transfer->m_bodyOffset, std::size_t(length));
    transfer->m_bodyOffset += length;
    // Unlike the offset, this keeps growing across rewinds, so bytes sent again count again.
    transfer->m_bodySent += length;
    if (length > 0)
        transfer->moved();
    return std::size_t(length);
}

int CurlTransfer::rewindBody(void* self, curl_off_t offset, int origin)
{
    auto* transfer = static_cast<CurlTransfer*>(self);
    // Only an absolute position within the body can be reached.
    if (origin != SEEK_SET || offset < 0 || offset > transfer->m_body.size())
        return CURL_SEEKFUNC_CANTSEEK;
    transfer->m_bodyOffset = offset;
    return CURL_SEEKFUNC_OK;
}

int CurlTransfer::connected(void* self, char*, char*, int, int)
{
    auto* transfer = static_cast<CurlTransfer*>(self);
    // Only the first moment counts, so a later call does not move the deadline.
    if (!transfer->m_connectedAt)
        transfer->m_connectedAt = transfer->m_clock.monotonicSeconds();
    return CURL_PREREQFUNC_OK;
}

int CurlTransfer::stopLookup(void*, void*, void* self)
{
    auto* transfer = static_cast<CurlTransfer*>(self);
    // Before the names are found, any lookup stops the transfer, and the client looks the names up
    // itself.
    if (!transfer->m_namesFound) {
        transfer->m_lookupStopped = true;
        return 1;
    }
    // libcurl asks before it reads an address or localhost too, and needs no thread for those.
    if (transfer->m_hostsWithoutLookup > 0) {
        --transfer->m_hostsWithoutLookup;
        return 0;
    }
    transfer->m_lookupRefused = true;
    return 1;
}

} // namespace vellomar::platform
