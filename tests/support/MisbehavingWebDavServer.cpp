#include "support/MisbehavingWebDavServer.h"

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <future>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

#include <sys/socket.h>

namespace vellomar::test {

namespace {

using Answer = MisbehavingWebDavServer::Answer;
using Requests = MisbehavingWebDavServer::Requests;

constexpr qsizetype maxHeadBytes = 64 * 1024;
constexpr qint64 maxBodyBytes = 256 * 1024 * 1024;

struct Trickle {
    std::chrono::milliseconds interval;
    std::optional<Answer> answer;
};
struct Stall {};
struct Unavailable {
    QByteArray retryAfter;
};
struct ExtraMembers {
    int count;
};
using Fault = std::variant<Trickle, Stall, Unavailable, ExtraMembers>;

struct Rule {
    QByteArray method;
    QRegularExpression path;
    std::optional<int> remaining;
    Fault fault;

    bool matches(const QByteArray& requestMethod, const QString& requestPath) const
    {
        return (method.isEmpty() || method == requestMethod) && path.match(requestPath).hasMatch() &&
               (!remaining || *remaining > 0);
    }
};

struct Entry {
    bool isCollection = false;
    QByteArray bytes;
};

struct Request {
    QByteArray method;
    QString path; // decoded, without the query
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(QByteArrayView name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

// How an answer goes out: at once, a byte at a time, or never.
struct Reply {
    QByteArray bytes;
    std::optional<std::chrono::milliseconds> trickleInterval;
    bool stalls = false;
};

// "vellomar/x/" and "/vellomar/x" alike become "/vellomar/x"; the root is "".
QString keyOf(const QString& path)
{
    QString key = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return key;
}

QString parentOf(const QString& key)
{
    return key.left(key.lastIndexOf(QLatin1Char('/')));
}

bool isDirectMember(const QString& key, const QString& collectionKey)
{
    const QString prefix = collectionKey + QLatin1Char('/');
    return key.startsWith(prefix) && !key.mid(prefix.size()).contains(QLatin1Char('/'));
}

QByteArray hrefOf(const QString& key, bool isCollection)
{
    QByteArrayList segments;
    for (const QString& segment : key.split(QLatin1Char('/')))
        segments.append(QUrl::toPercentEncoding(segment));
    QByteArray href = segments.join('/');
    if (isCollection || href.isEmpty())
        href += '/';
    return href;
}

QByteArray reasonOf(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 207:
        return "Multi-Status";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The small page a web server sends with a status that has no content of its own, which also
// gives a trickled answer some length.
Answer statusPage(int status, QList<std::pair<QByteArray, QByteArray>> headers = {})
{
    const QByteArray title = QByteArray::number(status) + ' ' + reasonOf(status);
    headers.emplaceBack("Content-Type", "text/html; charset=ISO-8859-1");
    return Answer{status, std::move(headers),
                  "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n<title>" + title +
                      "</title>\n</head><body>\n<h1>" + reasonOf(status) + "</h1>\n</body></html>\n"};
}

QByteArray httpDate(const QDateTime& time)
{
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

QByteArray serialized(const Answer& answer)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonOf(answer.status) +
                       "\r\nDate: " + httpDate(QDateTime::currentDateTimeUtc()) + "\r\n";
    for (const auto& [name, value] : answer.headers)
        bytes += name + ": " + value + "\r\n";
    return bytes + "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
}

QByteArray propfindResponse(const QByteArray& href, bool isCollection)
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
           (isCollection ? "<D:collection/>" : "") +
           "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
}

// Takes the first whole request off `input`; nothing while it is incomplete. `malformed` is set
// when the bytes cannot be a request.
std::optional<Request> takeRequest(QByteArray& input, bool& malformed)
{
    const qsizetype headEnd = input.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        malformed = input.size() > maxHeadBytes;
        return std::nullopt;
    }
    const QByteArrayList lines = input.left(headEnd).split('\n');
    const QByteArrayList requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        malformed = true;
        return std::nullopt;
    }
    Request request;
    request.method = requestLine[0];
    request.path = QUrl::fromPercentEncoding(requestLine[1].split('?').first());
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) {
            malformed = true;
            return std::nullopt;
        }
        request.headers.emplaceBack(lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed());
    }
    if (!request.header("Transfer-Encoding").isEmpty()) {
        malformed = true;
        return std::nullopt;
    }
    bool isNumber = true;
    const QByteArray length = request.header("Content-Length");
    const qint64 bodyBytes = length.isEmpty() ? 0 : length.toLongLong(&isNumber);
    if (!isNumber || bodyBytes < 0 || bodyBytes > maxBodyBytes) {
        malformed = true;
        return std::nullopt;
    }
    const qsizetype bodyStart = headEnd + 4;
    if (input.size() - bodyStart < bodyBytes)
        return std::nullopt;
    request.body = input.mid(bodyStart, bodyBytes);
    input.remove(0, bodyStart + bodyBytes);
    return request;
}

// Whether the client has closed or reset the connection, though the event that says so may not
// have been handled yet.
bool peerHasClosed(const QTcpSocket& socket)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    char byte = 0;
    const ssize_t peeked = ::recv(int(socket.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace

struct MisbehavingWebDavServer::State {
    mutable std::mutex mutex;
    QByteArray authorization; // the only one accepted; any when empty
    std::map<QString, Entry> entries{{keyOf(QString::fromLatin1(collection)), Entry{true, {}}}};
    std::vector<Rule> rules;
    std::vector<std::pair<QByteArray, QString>> requests;
    Connections connections;

    void addRule(const Requests& requests, Fault fault)
    {
        const std::lock_guard lock(mutex);
        rules.push_back(Rule{requests.method, QRegularExpression(requests.pathPattern), requests.times,
                             std::move(fault)});
    }

    // The fault the request meets, which it uses up; nothing when it meets none.
    std::optional<Fault> takeFault(const Request& request)
    {
        for (Rule& rule : rules) {
            if (!rule.matches(request.method, request.path))
                continue;
            if (rule.remaining)
                --*rule.remaining;
            return rule.fault;
        }
        return std::nullopt;
    }

    bool contains(const QString& key) const { return key.isEmpty() || entries.contains(key); }
    bool isCollection(const QString& key) const
    {
        return key.isEmpty() || (entries.contains(key) && entries.at(key).isCollection);
    }

    Reply reply(const Request& request)
    {
        const std::lock_guard lock(mutex);
        requests.emplace_back(request.method, request.path);
        const std::optional<Fault> fault = takeFault(request);
        if (fault && std::holds_alternative<Stall>(*fault))
            return Reply{{}, std::nullopt, true};
        if (const auto* unavailable = fault ? std::get_if<Unavailable>(&*fault) : nullptr)
            return Reply{serialized(statusPage(503, {{"Retry-After", unavailable->retryAfter}})),
                         std::nullopt, false};
        const auto* trickle = fault ? std::get_if<Trickle>(&*fault) : nullptr;
        if (trickle && trickle->answer)
            return Reply{serialized(*trickle->answer), trickle->interval, false};
        const auto* extra = fault ? std::get_if<ExtraMembers>(&*fault) : nullptr;
        const Answer answer = serve(request, extra ? extra->count : 0);
        return Reply{serialized(answer), trickle ? std::optional(trickle->interval) : std::nullopt, false};
    }

    Answer serve(const Request& request, int extraMembers)
    {
        if (!authorization.isEmpty() && request.header("Authorization") != authorization)
            return statusPage(401, {{"WWW-Authenticate", "Basic realm=\"vellomar\""}});
        const QString key = keyOf(request.path);
        if (request.method == "PUT")
            return put(key, request.body);
        if (request.method == "GET")
            return get(key);
        if (request.method == "DELETE")
            return remove(key);
        if (request.method == "MKCOL")
            return makeCollection(key);
        if (request.method == "PROPFIND")
            return list(key, request.header("Depth") != "0", extraMembers);
        return statusPage(405, {{"Allow", "GET, PUT, DELETE, MKCOL, PROPFIND"}});
    }

    Answer put(const QString& key, const QByteArray& bytes)
    {
        if (!isCollection(parentOf(key)))
            return statusPage(409);
        if (isCollection(key))
            return statusPage(405);
        const bool replaced = entries.contains(key);
        entries[key] = Entry{false, bytes};
        return replaced ? Answer{204, {}, {}} : statusPage(201);
    }

    Answer get(const QString& key) const
    {
        if (!contains(key))
            return statusPage(404);
        if (isCollection(key))
            return Answer{200, {}, {}};
        return Answer{200, {{"Content-Type", "application/octet-stream"}}, entries.at(key).bytes};
    }

    Answer remove(const QString& key)
    {
        if (key.isEmpty() || !contains(key))
            return statusPage(404);
        const QString below = key + QLatin1Char('/');
        std::erase_if(entries,
                      [&](const auto& entry) { return entry.first == key || entry.first.startsWith(below); });
        return Answer{204, {}, {}};
    }

    Answer makeCollection(const QString& key)
    {
        if (contains(key))
            return statusPage(405);
        if (!isCollection(parentOf(key)))
            return statusPage(409);
        entries[key] = Entry{true, {}};
        return statusPage(201);
    }

    Answer list(const QString& key, bool withMembers, int extraMembers) const
    {
        if (!contains(key))
            return statusPage(404);
        QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">\n" +
                          propfindResponse(hrefOf(key, isCollection(key)), isCollection(key));
        if (withMembers && isCollection(key)) {
            for (const auto& [member, entry] : entries) {
                if (isDirectMember(member, key))
                    body += propfindResponse(hrefOf(member, entry.isCollection), entry.isCollection);
            }
            for (int i = 0; i < extraMembers; ++i)
                body += propfindResponse(hrefOf(key + QStringLiteral("/stale-%1.jpg").arg(i), false), false);
        }
        body += "</D:multistatus>\n";
        return Answer{207, {{"Content-Type", "application/xml; charset=utf-8"}}, body};
    }

    void opened()
    {
        const std::lock_guard lock(mutex);
        ++connections.accepted;
        connections.mostOpen = std::max(connections.mostOpen, ++connections.open);
    }

    void closed()
    {
        const std::lock_guard lock(mutex);
        --connections.open;
    }
};

// One client's connection, on the server's thread: requests one after the other, each answered
// before the next is read. A child of its socket.
class MisbehavingWebDavServer::Connection final : public QObject {
public:
    Connection(QTcpSocket* socket, std::shared_ptr<State> state)
        : QObject(socket), m_socket(socket), m_state(std::move(state))
    {
        m_state->opened();
        // Each trickled byte leaves at once rather than waiting for the client's acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QIODevice::readyRead, this, &Connection::readRequests);
        connect(socket, &QAbstractSocket::disconnected, this, [this] {
            m_trickle.stop();
            m_state->closed();
            m_socket->deleteLater();
        });
        // Never sooner than asked, as a coarse timer may be.
        m_trickle.setTimerType(Qt::PreciseTimer);
        connect(&m_trickle, &QTimer::timeout, this, &Connection::writeNextByte);
        readRequests();
    }

private:
    void readRequests()
    {
        m_input += m_socket->readAll();
        while (!m_stalled && !m_trickle.isActive()) {
            bool malformed = false;
            const std::optional<Request> request = takeRequest(m_input, malformed);
            if (malformed) {
                m_socket->write(serialized(statusPage(400, {{"Connection", "close"}})));
                m_socket->disconnectFromHost();
                return;
            }
            if (!request)
                return;
            send(m_state->reply(*request));
        }
        // A stalled connection takes whatever else comes and answers none of it.
        if (m_stalled)
            m_input.clear();
    }

    void send(const Reply& reply)
    {
        if (reply.stalls) {
            m_stalled = true;
            return;
        }
        if (!reply.trickleInterval) {
            m_socket->write(reply.bytes);
            return;
        }
        m_output = reply.bytes;
        m_trickle.start(*reply.trickleInterval);
    }

    void writeNextByte()
    {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        m_socket->write(m_output.left(1));
        m_output.remove(0, 1);
        if (!m_output.isEmpty())
            return;
        m_trickle.stop();
        readRequests();
    }

    QTcpSocket* m_socket;
    std::shared_ptr<State> m_state;
    QByteArray m_input;
    QByteArray m_output;
    QTimer m_trickle;
    bool m_stalled = false;
};

class MisbehavingWebDavServer::ServerThread final : public QThread {
public:
    explicit ServerThread(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    ~ServerThread() override
    {
        quit();
        wait();
    }

    // Starts listening; answers the port, 0 when none could be had.
    quint16 listen()
    {
        start();
        return m_port.get_future().get();
    }

protected:
    void run() override
    {
        QTcpServer server;
        std::vector<QPointer<QTcpSocket>> accepted;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server, &accepted] {
            // A client that ends one connection and then opens another must not be counted with
            // both open because the server noticed the new one first.
            std::erase_if(accepted, [](const QPointer<QTcpSocket>& socket) { return !socket; });
            for (QTcpSocket* socket : accepted) {
                if (peerHasClosed(*socket))
                    socket->abort();
            }
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                accepted.emplace_back(socket);
                new Connection(socket, m_state);
            }
        });
        m_port.set_value(server.listen(QHostAddress::LocalHost) ? server.serverPort() : 0);
        exec();
    }

private:
    std::shared_ptr<State> m_state;
    std::promise<quint16> m_port;
};

MisbehavingWebDavServer::MisbehavingWebDavServer(const QString& account, const QString& password)
    : m_state(std::make_shared<State>())
{
    if (!account.isEmpty())
        m_state->authorization = "Basic " + (account + QLatin1Char(':') + password).toUtf8().toBase64();
    m_thread = std::make_unique<ServerThread>(m_state);
    m_port = m_thread->listen();
}

MisbehavingWebDavServer::~MisbehavingWebDavServer() = default;

QUrl MisbehavingWebDavServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path));
}

void MisbehavingWebDavServer::putFile(const QString& path, const QByteArray& bytes)
{
    const std::lock_guard lock(m_state->mutex);
    const QString key = keyOf(path);
    for (QString parent = parentOf(key); !parent.isEmpty(); parent = parentOf(parent))
        m_state->entries[parent].isCollection = true;
    m_state->entries[key] = Entry{false, bytes};
}

std::optional<QByteArray> MisbehavingWebDavServer::file(const QString& path) const
{
    const std::lock_guard lock(m_state->mutex);
    const auto found = m_state->entries.find(keyOf(path));
    if (found == m_state->entries.end() || found->second.isCollection)
        return std::nullopt;
    return found->second.bytes;
}

QStringList MisbehavingWebDavServer::pathsBelow(const QString& path) const
{
    const std::lock_guard lock(m_state->mutex);
    const QString below = keyOf(path) + QLatin1Char('/');
    QStringList paths;
    for (const auto& [key, entry] : m_state->entries) {
        if (key.startsWith(below))
            paths << key.mid(1) + (entry.isCollection ? QStringLiteral("/") : QString());
    }
    return paths;
}

int MisbehavingWebDavServer::requestCount(const QByteArray& method, const QString& pathPattern) const
{
    const QRegularExpression pattern(pathPattern);
    const std::lock_guard lock(m_state->mutex);
    return int(std::count_if(m_state->requests.begin(), m_state->requests.end(), [&](const auto& request) {
        return (method.isEmpty() || request.first == method) && pattern.match(request.second).hasMatch();
    }));
}

MisbehavingWebDavServer::Connections MisbehavingWebDavServer::connections() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->connections;
}

void MisbehavingWebDavServer::trickle(const Requests& requests, std::chrono::milliseconds interval,
                                      std::optional<Answer> answer)
{
    m_state->addRule(requests, Trickle{interval, std::move(answer)});
}

void MisbehavingWebDavServer::stall(const Requests& requests)
{
    m_state->addRule(requests, Stall{});
}

void MisbehavingWebDavServer::answerUnavailable(const Requests& requests, const QByteArray& retryAfter)
{
    m_state->addRule(requests, Unavailable{retryAfter});
}

void MisbehavingWebDavServer::listExtraMembers(const Requests& requests, int count)
{
    m_state->addRule(requests, ExtraMembers{count});
}

void MisbehavingWebDavServer::clearFaults()
{
    const std::lock_guard lock(m_state->mutex);
    m_state->rules.clear();
}

} // namespace vellomar::test
