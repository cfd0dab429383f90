#pragma once

#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

namespace vellomar::platform {

// A libcurl multi handle driven by the Qt event loop: libcurl says which sockets to watch and
// when to wake it, a socket notifier per direction and one timer do so. libcurl keeps the
// connections of the transfers added here for the next ones. Main thread only.
//
// libcurl 7.88 sets no timer when it closes a connection attempt that failed at once (a refused
// address): the transfer would wait for a timer set earlier, up to half its connect timeout,
// before it tries the name's next address. A transfer left without its socket is therefore run
// again on the next turn of the event loop.
class CurlMulti final : public QObject {
    Q_OBJECT
public:
    // `transferEnded` is called, outside every libcurl call, with each transfer that libcurl
    // ended, and how; the transfer is still added then, and the callee removes it.
    CurlMulti(long keptConnections, std::function<void(CURL*, CURLcode)> transferEnded);
    ~CurlMulti() override;

    void add(CURL* transfer);
    // Takes back a transfer that libcurl ended; its connection is kept when it can serve again.
    void remove(CURL* transfer);
    // Ends a transfer where it stands. Its connection is closed, never used again: it may still
    // carry what the server sends late, or belong to a server that stalled.
    void abandon(CURL* transfer);

private:
    struct SocketWatch;

    static int watchSocket(CURL* transfer, curl_socket_t socket, int what, void* self, void* watch);
    static int wakeIn(CURLM* multi, long milliseconds, void* self);
    void act(curl_socket_t socket, int events);
    void runThoseLeftWithoutASocket();
    void reportEnded();

    CURLM* m_multi;
    std::function<void(CURL*, CURLcode)> m_transferEnded;
    std::map<curl_socket_t, std::unique_ptr<SocketWatch>> m_sockets;
    std::set<CURL*> m_added;
    std::set<CURL*> m_leftWithoutASocket; // since the last call into libcurl
    bool m_runPosted = false;
    QTimer m_timer;
};

} // namespace vellomar::platform
