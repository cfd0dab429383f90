#pragma once

#include "platform/Clock.h"
#include "platform/HttpClient.h"

#include <curl/curl.h>

namespace vellomar::platform {

// One request as a libcurl transfer: the request handed over, the answer gathered, and what has
// moved noted on the clock. The answer is bounded: its body by the caller's cap, its heads
// (informational answers included) by a bound of their own. Never follows a redirect, speaks
// nothing but HTTP and HTTPS, and verifies the server's certificate and name.
class CurlTransfer {
public:
    // Most bytes of heads in one exchange, informational answers and trailers included.
    static constexpr qint64 mostHeadBytes = 64 * 1024;

    // `extraAuthoritiesPem`: authorities trusted besides the system's; empty for the system's alone.
    CurlTransfer(const HttpRequest& request, const QByteArray& extraAuthoritiesPem, const Clock& clock);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    CURL* handle() const { return m_handle; }

    // When something last moved: a line of a head, or bytes of either body.
    double lastActivity() const { return m_lastActivity; }
    // Since when the exchange has a connection; none yet when unset.
    std::optional<double> connectedAt() const { return m_connectedAt; }
    // The bytes of the request's body sent and of the answer's body received so far.
    qint64 bodyBytesMoved() const { return m_bodySent + m_response.body.size(); }

    // The answer, or why none came, once libcurl ended the transfer with `result`.
    HttpResponse outcome(CURLcode result);

private:
    static size_t receiveBody(char* bytes, size_t size, size_t count, void* self);
    static size_t receiveHeadLine(char* bytes, size_t size, size_t count, void* self);
    static size_t sendBody(char* buffer, size_t size, size_t count, void* self);
    static int rewindBody(void* self, curl_off_t offset, int origin);
    static int connected(void* self, char*, char*, int, int);

    void moved() { m_lastActivity = m_clock.monotonicSeconds(); }

    CURL* m_handle;
    curl_slist* m_headers = nullptr;
    const Clock& m_clock;
    QByteArray m_body;
    qint64 m_maxResponseBytes;
    qint64 m_bodyOffset = 0;
    qint64 m_bodySent = 0; // counts what is sent again after a rewind too
    qint64 m_headBytes = 0;
    bool m_tooLarge = false;
    bool m_headsTooLarge = false;
    bool m_informational = false;
    bool m_headComplete = false;
    double m_lastActivity;
    std::optional<double> m_connectedAt;
    HttpResponse m_response;
    char m_errorText[CURL_ERROR_SIZE] = {};
};

} // namespace vellomar::platform
