#pragma once

#include "platform/Clock.h"
#include "platform/HttpClient.h"

#include <curl/curl.h>

namespace vellomar::platform {

// One attempt at a request as a libcurl transfer: the request handed over, the answer gathered,
// and what has moved noted on the clock. The answer is bounded: its body by the caller's cap, its
// heads (informational answers included) by a bound of their own. Speaks HTTP/1.1 alone, over
// TLS or plain TCP; never follows a redirect; verifies the server's certificate and name.
// libcurl never looks a name up itself, as its lookups block the thread that ends them and
// escape every bound on threads: an attempt that would need one stops there, and the names are
// looked up for the next; one that would need one its addresses were given for (a name its cache
// holds otherwise) fails. Each attempt connects within what is left of the exchange's bound for
// having its connection, which libcurl splits among a name's addresses.
class CurlTransfer {
public:
    // Most bytes of heads in one exchange, informational answers and trailers included.
    static constexpr qint64 mostHeadBytes = 64 * 1024;

    // How the attempt reaches the server.
    struct Route {
        QByteArray proxy;                 // empty: straight to the server
        QList<QByteArray> foundAddresses; // names looked up for libcurl: "+host:port:address,..."
        // Every name the connection needs has its addresses here, or needs no lookup.
        bool namesFound = false;
        // The hosts of the connection that libcurl turns into addresses without a lookup (an
        // address, localhost): its resolver may start that many times once the names are found.
        int hostsWithoutLookup = 0;
        double connectSeconds = 30;   // for TCP, TLS and a proxy's CONNECT, every address included
        bool freshConnection = false; // not one kept from an earlier exchange
    };

    // `extraAuthoritiesPem`: authorities trusted besides the system's; empty for the system's alone.
    CurlTransfer(const HttpRequest& request, const Route& route, const QByteArray& extraAuthoritiesPem,
                 const Clock& clock);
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

    // Whether libcurl ended the transfer where it would have looked a name up that the route
    // has yet to find.
    bool stoppedForALookup() const { return m_lookupStopped; }
    // Once libcurl ended the transfer with `result`: whether it failed on a connection kept from
    // an earlier exchange, found closed or garbled before the first line of an answer. Such a
    // connection may have died, or carry what a server sent after its last answer; a fresh one
    // may well serve.
    bool failedOnAKeptConnection(CURLcode result) const;
    // The answer, or why none came, once libcurl ended the transfer with `result`.
    HttpResponse outcome(CURLcode result);

private:
    static size_t receiveBody(char* bytes, size_t size, size_t count, void* self);
    static size_t receiveHeadLine(char* bytes, size_t size, size_t count, void* self);
    static size_t sendBody(char* buffer, size_t size, size_t count, void* self);
    static int rewindBody(void* self, curl_off_t offset, int origin);
    static int connected(void* self, char*, char*, int, int);
    static int stopLookup(void* resolverState, void* reserved, void* self);

    void moved() { m_lastActivity = m_clock.monotonicSeconds(); }

    CURL* m_handle;
    curl_slist* m_headers = nullptr;
    curl_slist* m_foundAddresses = nullptr;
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
    bool m_answerBegan = false;
    bool m_namesFound;
    int m_hostsWithoutLookup;
    bool m_lookupStopped = false;
    bool m_lookupRefused = false; // one that the addresses given should have spared
    double m_lastActivity;
    std::optional<double> m_connectedAt;
    HttpResponse m_response;
    char m_errorText[CURL_ERROR_SIZE] = {};
};

} // namespace vellomar::platform
