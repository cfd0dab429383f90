#include "platform/linux/http/CurlMulti.h"

#include <QSocketNotifier>

#include <mutex>

namespace vellomar::platform {

namespace {

void initializeCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// The notifiers of one descriptor, kept while the multi lives and only switched on and off as
// libcurl asks: a notifier is never deleted inside its own signal, and a descriptor that libcurl
// closes comes back as a later connection's.
struct CurlMulti::SocketWatch {
    SocketWatch(curl_socket_t socket, CurlMulti* multi)
        : read(socket, QSocketNotifier::Read), write(socket, QSocketNotifier::Write)
    {
        read.setEnabled(false);
        write.setEnabled(false);
        QObject::connect(&read, &QSocketNotifier::activated, multi,
                         [multi, socket] { multi->act(socket, CURL_CSELECT_IN); });
        QObject::connect(&write, &QSocketNotifier::activated, multi,
                         [multi, socket] { multi->act(socket, CURL_CSELECT_OUT); });
    }

    QSocketNotifier read;
    QSocketNotifier write;
};

CurlMulti::CurlMulti(long keptConnections, std::function<void(CURL*, CURLcode)> transferEnded)
    : m_transferEnded(std::move(transferEnded))
{
    initializeCurlOnce();
    m_multi = curl_multi_init();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::watchSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::wakeIn);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, keptConnections);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

CurlMulti::~CurlMulti()
{
    // Closes the kept connections, which calls back about their sockets one last time.
    curl_multi_cleanup(m_multi);
    m_sockets.clear();
}

void CurlMulti::add(CURL* transfer)
{
    m_added.insert(transfer);
    curl_multi_add_handle(m_multi, transfer);
}

void CurlMulti::remove(CURL* transfer)
{
    m_added.erase(transfer);
    curl_multi_remove_handle(m_multi, transfer);
}

void CurlMulti::abandon(CURL* transfer)
{
    // Said outright, not left to libcurl's view of whether the connection could serve again.
    curl_easy_setopt(transfer, CURLOPT_FORBID_REUSE, 1L);
    remove(transfer);
}

int CurlMulti::watchSocket(CURL* transfer, curl_socket_t socket, int what, void* self, void*)
{
    auto* multi = static_cast<CurlMulti*>(self);
    if (what == CURL_POLL_REMOVE)
        multi->m_leftWithoutASocket.insert(transfer);
    else
        multi->m_leftWithoutASocket.erase(transfer);
    std::unique_ptr<SocketWatch>& watch = multi->m_sockets[socket];
    if (!watch)
        watch = std::make_unique<SocketWatch>(socket, multi);
    watch->read.setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    watch->write.setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
    return 0;
}

int CurlMulti::wakeIn(CURLM*, long milliseconds, void* self)
{
    auto* multi = static_cast<CurlMulti*>(self);
    if (milliseconds < 0)
        multi->m_timer.stop();
    else
        multi->m_timer.start(int(milliseconds));
    return 0;
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    m_leftWithoutASocket.clear();
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    reportEnded();
    runThoseLeftWithoutASocket();
}

void CurlMulti::runThoseLeftWithoutASocket()
{
    // Those that ended were taken back meanwhile.
    std::erase_if(m_leftWithoutASocket, [this](CURL* transfer) { return !m_added.contains(transfer); });
    if (m_leftWithoutASocket.empty() || m_runPosted)
        return;
    m_runPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_runPosted = false;
            m_leftWithoutASocket.clear();
            int running = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            // Runs every transfer, as curl_multi_perform does, and tells us their sockets: the
            // one call through the socket interface that runs a transfer no socket or timer names.
            curl_multi_socket_all(m_multi, &running);
#pragma GCC diagnostic pop
            reportEnded();
            runThoseLeftWithoutASocket();
        },
        Qt::QueuedConnection);
}

void CurlMulti::reportEnded()
{
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg == CURLMSG_DONE)
            m_transferEnded(message->easy_handle, message->data.result);
    }
}

} // namespace vellomar::platform
