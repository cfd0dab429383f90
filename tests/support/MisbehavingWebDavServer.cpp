/*
 * An in-memory WebDAV server for tests runs on its own loopback thread and can be told to
 * misbehave. Calls from the test add fault rules to a State that both threads share under one
 * mutex. The server records each parsed request, matches it against the rules in order, and
 * State::reply turns it into a Reply that says which bytes go out and how. One Connection per
 * socket writes the immediate part, paces the rest with a timer, and reads no further request
 * until that reply has gone out. Files and collections live in a map keyed by normalized path.
 */
#include "support/MisbehavingWebDavServer.h"

#include "support/ConnectionCounter.h"
#include "support/LoopbackServerThread.h"
#include "support/ReceivedRequest.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <map>
#include <mutex>
#include <variant>
#include <vector>

namespace vellomar::test {

using namespace std::chrono_literals;

namespace {

using Answer = MisbehavingWebDavServer::Answer;
using Requests = MisbehavingWebDavServer::Requests;
using Headers = QList<std::pair<QByteArray, QByteArray>>;

// What a client that stops reading may leave unsent before an answer paced out to it waits.
constexpr qint64 maxUnsentBytes = 1024 * 1024;

// When `answer` is set it is sent instead of the real answer, and the request then leaves the
// stored files untouched. Otherwise the real answer is paced out.
struct Trickle {
    std::chrono::milliseconds interval;
    std::optional<Answer> answer;
};
struct Stall {};
struct Hold {};
// `retryAfter` goes out verbatim as the Retry-After header of a 503 page.
struct Unavailable {
    QByteArray retryAfter;
};
// Number of made-up members added to a PROPFIND listing. Other methods are served normally.
struct ExtraMembers {
    int count;
};
// `bytes` are written `delay` after the whole answer, on the same connection.
struct Junk {
    std::chrono::milliseconds delay;
    QByteArray bytes;
};
// An answer without an end: `head` at once, then `repeated` again and again, `piece` bytes of it
// every `interval`.
struct Endless {
    QByteArray head;
    QByteArray repeated;
    std::chrono::milliseconds interval;
    qsizetype piece;
};
using Fault = std::variant<Trickle, Stall, Hold, Unavailable, ExtraMembers, Endless, Junk>;

// An empty `method` matches any method. An empty `remaining` never runs out; otherwise the rule
// stops matching at 0. The path pattern is searched anywhere in the path unless it anchors itself.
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

// A collection keeps `bytes` empty; a file holds its whole content.
struct Entry {
    bool isCollection = false;
    QByteArray bytes;
};

// How an answer goes out: `immediate` at once; then `paced`, `piece` bytes every `interval`; then
// `repeated` the same way, again and again until the faults are cleared. Or never, when it stalls.
// `junk`, when there is some, follows `junkDelay` after the answer. A held reply goes out once
// the held answers have been released since it was given.
struct Reply {
    QByteArray immediate{};
    QByteArray paced{};
    QByteArray repeated{};
    std::chrono::milliseconds interval{};
    // By default a paced answer goes out one byte per interval.
    qsizetype piece = 1;
    quint64 clearings = 0; // how often the faults had been cleared when it was given
    bool stalls = false;
    std::optional<quint64> heldAtReleases{};
    QByteArray junk{};
    std::chrono::milliseconds junkDelay{};
};

// "vellomar/x/" and "/vellomar/x" alike become "/vellomar/x"; the root is "".
QString keyOf(const QString& path)
{
    // The root "/" or "" becomes "/" here and is then chopped to "", so the root's key is the
    // empty string.
    QString key = path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path;
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return key;
}

QString parentOf(const QString& key)
{
    // parentOf("/vellomar/x") is "/vellomar", and parentOf("/vellomar") is "", the root. For ""
    // itself lastIndexOf gives -1, and left(-1) returns the whole string, so the result is still
    // "".
    return key.left(key.lastIndexOf(QLatin1Char('/')));
}

bool isDirectMember(const QString& key, const QString& collectionKey)
{
    // For the root "" the prefix is "/", so "/a" is a direct member and "/a/b" is not.
    const QString prefix = collectionKey + QLatin1Char('/');
    return key.startsWith(prefix) && !key.mid(prefix.size()).contains(QLatin1Char('/'));
}

QByteArray hrefOf(const QString& key, bool isCollection)
{
    QByteArrayList segments;
    // The leading empty segment keeps the leading slash: "/vellomar/a b" becomes
    // "/vellomar/a%20b".
    for (const QString& segment : key.split(QLatin1Char('/')))
        segments.append(QUrl::toPercentEncoding(segment));
    QByteArray href = segments.join('/');
    // The root's href would be empty, so it becomes "/".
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
    // Content-Type is appended after any headers the caller gave.
    const QByteArray title = QByteArray::number(status) + ' ' + reasonOf(status);
    headers.emplaceBack("Content-Type", "text/html; charset=ISO-8859-1");
    return Answer{status, std::move(headers),
                  "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<html><head>\n<title>" + title +
                      "</title>\n</head><body>\n<h1>" + reasonOf(status) + "</h1>\n</body></html>\n"};
}

QByteArray httpDate(const QDateTime& time)
{
    // The C locale keeps the day and month names in English whatever the system locale is.
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

QByteArray headOf(int status, const Headers& headers)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

QByteArray serialized(const Answer& answer)
{
    // Date comes first, then the answer's own headers, then Content-Length, so a bodiless 204
    // still says Content-Length: 0.
    Headers headers{{"Date", httpDate(QDateTime::currentDateTimeUtc())}};
    headers += answer.headers;
    headers.emplaceBack("Content-Length", QByteArray::number(answer.body.size()));
    return headOf(answer.status, headers) + answer.body;
}

QByteArray propfindResponse(const QByteArray& href, bool isCollection)
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
           (isCollection ? "<D:collection/>" : "") +
           "</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
}

} // namespace

// Shared by shared_ptr between the test thread and the server thread. Rules, entries, requests and
// the counters are touched under `mutex`. takeFault, serve and the storage helpers take no lock
// themselves: they rely on reply() or the caller holding it.
struct MisbehavingWebDavServer::State {
    mutable std::mutex mutex;
    QByteArray authorization; // the only one accepted; any when empty
    // Starts with the `collection` path as an existing collection; its parents are not entries and
    // are not listed.
    std::map<QString, Entry> entries{{keyOf(QString::fromLatin1(collection)), Entry{true, {}}}};
    std::vector<Rule> rules;
    std::vector<std::pair<QByteArray, QString>> requests;
    ConnectionCounter connections;
    // clearings and releases only ever grow. A Reply stores the value it saw, and any later
    // difference means a clear or release happened since.
    quint64 clearings = 0;
    quint64 releases = 0;
    bool stallsNewConnections = false;

    void addRule(const Requests& requests, Fault fault)
    {
        const std::lock_guard lock(mutex);
        rules.push_back(Rule{requests.method, QRegularExpression(requests.pathPattern), requests.times,
                             std::move(fault)});
    }

    // The fault the request meets, which it uses up; nothing when it meets none.
    std::optional<Fault> takeFault(const ReceivedRequest& request)
    {
        // Rules are tried in the order added, and the first match wins, so an earlier rule shadows
        // later ones for the same requests.
        for (Rule& rule : rules) {
            if (!rule.matches(request.method, request.path))
                continue;
            // A limited rule uses up one of its times per matched request. An unlimited rule keeps
            // matching until clearFaults().
            if (rule.remaining)
                --*rule.remaining;
            return rule.fault;
        }
        return std::nullopt;
    }

    void clearFaults()
    {
        const std::lock_guard lock(mutex);
        rules.clear();
        ++clearings;
    }

    bool newConnectionsStall() const
    {
        const std::lock_guard lock(mutex);
        return stallsNewConnections;
    }

    bool faultsClearedSince(quint64 clearingsThen) const
    {
        const std::lock_guard lock(mutex);
        return clearings != clearingsThen;
    }

    void releaseHeldAnswers()
    {
        const std::lock_guard lock(mutex);
        ++releases;
    }

    bool heldAnswersReleasedSince(quint64 releasesThen) const
    {
        const std::lock_guard lock(mutex);
        return releases != releasesThen;
    }

    bool contains(const QString& key) const { return key.isEmpty() || entries.contains(key); }
    bool isCollection(const QString& key) const
    {
        return key.isEmpty() || (entries.contains(key) && entries.at(key).isCollection);
    }

    // The answer to `request`, which arrived on a connection that answers nothing when
    // `connectionStalls`.
    Reply reply(const ReceivedRequest& request, bool connectionStalls)
    {
        // Every request is recorded for requestCount(), including one that then stalls.
        const std::lock_guard lock(mutex);
        requests.emplace_back(request.method, request.path);
        // On a connection accepted while new connections stall, no rule is consulted, so no rule's
        // times are used up.
        if (connectionStalls)
            return Reply{.stalls = true};
        const std::optional<Fault> fault = takeFault(request);
        if (fault && std::holds_alternative<Stall>(*fault))
            return Reply{.stalls = true};
        // Stall, Unavailable, Endless, and a Trickle with its own answer all return before
        // serve(), so such a request leaves the stored files as they were.
        if (const auto* unavailable = fault ? std::get_if<Unavailable>(&*fault) : nullptr)
            return Reply{.immediate =
                             serialized(statusPage(503, {{"Retry-After", unavailable->retryAfter}}))};
        if (const auto* endless = fault ? std::get_if<Endless>(&*fault) : nullptr) {
            return Reply{.immediate = endless->head,
                         .repeated = endless->repeated,
                         .interval = endless->interval,
                         .piece = endless->piece,
                         .clearings = clearings};
        }
        const auto* trickle = fault ? std::get_if<Trickle>(&*fault) : nullptr;
        if (trickle && trickle->answer)
            return Reply{.paced = serialized(*trickle->answer), .interval = trickle->interval};
        const auto* extra = fault ? std::get_if<ExtraMembers>(&*fault) : nullptr;
        // serve() applies the request now, even when its answer is paced or held. Only a PROPFIND
        // listing uses the extra member count.
        const QByteArray answer = serialized(serve(request, extra ? extra->count : 0));
        if (trickle)
            return Reply{.paced = answer, .interval = trickle->interval};
        // Looked at every few milliseconds, as paced pieces are, and then written whole.
        if (fault && std::holds_alternative<Hold>(*fault))
            return Reply{
                .paced = answer, .interval = 5ms, .piece = answer.size(), .heldAtReleases = releases};
        // The junk bytes are sent by the connection after the immediate answer, once the delay has
        // passed.
        if (const auto* junk = fault ? std::get_if<Junk>(&*fault) : nullptr)
            return Reply{.immediate = answer, .junk = junk->bytes, .junkDelay = junk->delay};
        return Reply{.immediate = answer};
    }

    Answer serve(const ReceivedRequest& request, int extraMembers)
    {
        // The check comes before any method is looked at, so even an unsupported method gets 401
        // without the right credentials.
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
        // Any Depth other than "0", including no Depth header, lists the direct members.
        if (request.method == "PROPFIND")
            return list(key, request.header("Depth") != "0", extraMembers);
        return statusPage(405, {{"Allow", "GET, PUT, DELETE, MKCOL, PROPFIND"}});
    }

    Answer put(const QString& key, const QByteArray& bytes)
    {
        // A PUT to "/vellomar/a/b" while "/vellomar/a" is missing or is a file gets 409; no
        // parents are created here.
        if (!isCollection(parentOf(key)))
            return statusPage(409);
        if (isCollection(key))
            return statusPage(405);
        const bool replaced = entries.contains(key);
        entries[key] = Entry{false, bytes};
        // Replacing a file answers 204 with no body; a new file gets the 201 page.
        return replaced ? Answer{204, {}, {}} : statusPage(201);
    }

    Answer get(const QString& key) const
    {
        if (!contains(key))
            return statusPage(404);
        // A collection answers 200 with an empty body.
        if (isCollection(key))
            return Answer{200, {}, {}};
        return Answer{200, {{"Content-Type", "application/octet-stream"}}, entries.at(key).bytes};
    }

    Answer remove(const QString& key)
    {
        // The root cannot be deleted. Any other entry is removed together with everything below
        // it.
        if (key.isEmpty() || !contains(key))
            return statusPage(404);
        const QString below = key + QLatin1Char('/');
        std::erase_if(entries,
                      [&](const auto& entry) { return entry.first == key || entry.first.startsWith(below); });
        return Answer{204, {}, {}};
    }

    Answer makeCollection(const QString& key)
    {
        // An existing file or collection of that name gives 405, checked before the parent.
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
        // A file, or a Depth 0 request, lists only the target itself.
        if (withMembers && isCollection(key)) {
            for (const auto& [member, entry] : entries) {
                if (isDirectMember(member, key))
                    body += propfindResponse(hrefOf(member, entry.isCollection), entry.isCollection);
            }
            // These stale names are never stored, so a later GET or DELETE of one gets 404.
            for (int i = 0; i < extraMembers; ++i)
                body += propfindResponse(hrefOf(key + QStringLiteral("/stale-%1.jpg").arg(i), false), false);
        }
        body += "</D:multistatus>\n";
        return Answer{207, {{"Content-Type", "application/xml; charset=utf-8"}}, body};
    }
};

// One client's connection, on the server's thread: requests one after the other, each answered
// before the next is read, or none when it was accepted while new connections stall. A child of its
// socket.
class MisbehavingWebDavServer::Connection final : public QObject {
public:
    // The readRequests() call at the end handles bytes that were buffered before readyRead was
    // connected.
    Connection(QTcpSocket* socket, std::shared_ptr<State> state, bool acceptedStalling)
        : QObject(socket), m_socket(socket), m_state(std::move(state)), m_acceptedStalling(acceptedStalling)
    {
        // Each paced piece leaves at once rather than waiting for the client's acknowledgement.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QIODevice::readyRead, this, &Connection::readRequests);
        // The Connection is the socket's child, so the deferred delete also destroys it with its
        // timer.
        connect(socket, &QAbstractSocket::disconnected, this, [this] {
            m_pacer.stop();
            m_socket->deleteLater();
        });
        // Never sooner than asked, as a coarse timer may be.
        m_pacer.setTimerType(Qt::PreciseTimer);
        connect(&m_pacer, &QTimer::timeout, this, &Connection::writeNextPiece);
        readRequests();
    }

private:
    // Once a connection has stalled or sends an endless answer, later requests on it are never
    // answered.
    bool answersNoMore() const { return m_stalled || !m_repeated.isEmpty(); }

    void readRequests()
    {
        m_input += m_socket->readAll();
        // Only one request is handled at a time. While the pacer runs, a reply is still going out,
        // and writeNextPiece calls back here when it ends.
        while (!m_stalled && !m_pacer.isActive()) {
            bool malformed = false;
            const std::optional<ReceivedRequest> request = ReceivedRequest::take(m_input, malformed);
            // A malformed request closes the connection after the 400 page, and the rest of the
            // input is not parsed.
            if (malformed) {
                m_socket->write(serialized(statusPage(400, {{"Connection", "close"}})));
                m_socket->disconnectFromHost();
                return;
            }
            // No complete request yet: wait for more bytes.
            if (!request)
                return;
            // The stall flag fixed when the connection was accepted goes with every request.
            send(m_state->reply(*request, m_acceptedStalling));
        }
        // A connection that will answer nothing more takes whatever else comes and drops it.
        if (answersNoMore())
            m_input.clear();
    }

    void send(const Reply& reply)
    {
        // A stalled connection writes nothing more and stops parsing for good.
        if (reply.stalls) {
            m_stalled = true;
            return;
        }
        m_socket->write(reply.immediate);
        if (!reply.junk.isEmpty()) {
            // The timer has `this` as its context, so it is dropped when the connection is
            // destroyed. If the socket is no longer connected, the junk is not written.
            QTimer::singleShot(reply.junkDelay, Qt::PreciseTimer, this, [this, junk = reply.junk] {
                if (m_socket->state() == QAbstractSocket::ConnectedState)
                    m_socket->write(junk);
            });
        }
        // Nothing to pace, so the loop in readRequests goes on to the next request.
        if (reply.paced.isEmpty() && reply.repeated.isEmpty())
            return;
        m_paced = reply.paced;
        m_repeated = reply.repeated;
        m_piece = reply.piece;
        m_clearings = reply.clearings;
        m_heldAtReleases = reply.heldAtReleases;
        // The first paced piece leaves one interval after the immediate part, not at once.
        m_pacer.start(reply.interval);
    }

    void writeNextPiece()
    {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return;
        // Endless answers stop only when the faults have been cleared since the reply was given,
        // and they end with the connection.
        if (!m_repeated.isEmpty() && m_state->faultsClearedSince(m_clearings)) {
            // An answer without an end has no proper way to stop but the connection's.
            m_pacer.stop();
            m_socket->disconnectFromHost();
            return;
        }
        // A held answer is checked every tick and is sent whole at the first tick after a release.
        if (m_heldAtReleases && !m_state->heldAnswersReleasedSince(*m_heldAtReleases))
            return;
        // A client that stops reading holds the answer back, not the server's memory.
        if (m_socket->bytesToWrite() >= maxUnsentBytes)
            return;
        // The repeated part is appended until one piece is available. With pad(), the first tick
        // appends 61447 bytes and writes 10240 of them, so 51207 wait for the next tick.
        while (m_paced.size() < m_piece && !m_repeated.isEmpty())
            m_paced += m_repeated;
        m_socket->write(m_paced.left(m_piece));
        m_paced.remove(0, m_piece);
        // A finite paced answer is done only when m_paced is empty and there is nothing to repeat.
        if (!m_paced.isEmpty() || !m_repeated.isEmpty())
            return;
        m_pacer.stop();
        // Requests that arrived while the answer was paced are read now.
        readRequests();
    }

    QTcpSocket* m_socket;
    std::shared_ptr<State> m_state;
    QByteArray m_input;
    QByteArray m_paced;
    QByteArray m_repeated;
    qsizetype m_piece = 1;
    quint64 m_clearings = 0;
    std::optional<quint64> m_heldAtReleases;
    QTimer m_pacer;
    // Fixed at accept time; a later stallNewConnections(false) does not revive this connection.
    bool m_acceptedStalling;
    bool m_stalled = false;
};

MisbehavingWebDavServer::MisbehavingWebDavServer(const QString& account, const QString& password)
    : m_state(std::make_shared<State>())
{
    // The server accepts only the exact header "Basic " followed by base64 of "account:password".
    // With an empty account, no Authorization is checked.
    if (!account.isEmpty())
        m_state->authorization = "Basic " + (account + QLatin1Char(':') + password).toUtf8().toBase64();
    m_thread = std::make_unique<LoopbackServerThread>([state = m_state] {
        auto server = std::make_unique<QTcpServer>();
        QObject::connect(server.get(), &QTcpServer::newConnection, server.get(),
                         [server = server.get(), state] {
                             // All pending connections are drained, since one signal may stand for
                             // several.
                             while (QTcpSocket* socket = server->nextPendingConnection()) {
                                 state->connections.count(socket);
                                 // The Connection is owned by its socket. Whether new connections
                                 // stall is read once, here.
                                 new Connection(socket, state, state->newConnectionsStall());
                             }
                         });
        return server;
    });
    // The port is 0 when listening failed, and url() then names port 0.
    m_port = m_thread->listen();
}

MisbehavingWebDavServer::~MisbehavingWebDavServer() = default;

QUrl MisbehavingWebDavServer::url(const QString& path) const
{
    // The path is appended after the slash; a path that starts with "/" yields a double slash in
    // the URL.
    return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path));
}

void MisbehavingWebDavServer::putFile(const QString& path, const QByteArray& bytes)
{
    const std::lock_guard lock(m_state->mutex);
    const QString key = keyOf(path);
    // Unlike a PUT, this creates every missing parent as a collection. putFile("vellomar/a/b.jpg")
    // adds "/vellomar" and "/vellomar/a".
    for (QString parent = parentOf(key); !parent.isEmpty(); parent = parentOf(parent))
        m_state->entries[parent].isCollection = true;
    m_state->entries[key] = Entry{false, bytes};
}

std::optional<QByteArray> MisbehavingWebDavServer::file(const QString& path) const
{
    const std::lock_guard lock(m_state->mutex);
    const auto found = m_state->entries.find(keyOf(path));
    // A collection, or a missing path, yields nothing.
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
        // Everything below the path is listed at every depth, without the leading slash and in key
        // order. Below "vellomar" that gives "vellomar/a/" and then "vellomar/a/b.jpg";
        // collections end in "/".
        if (key.startsWith(below))
            paths << key.mid(1) + (entry.isCollection ? QStringLiteral("/") : QString());
    }
    return paths;
}

int MisbehavingWebDavServer::requestCount(const QByteArray& method, const QString& pathPattern) const
{
    // The pattern is built outside the lock. Like a rule, it matches anywhere in the recorded
    // path.
    const QRegularExpression pattern(pathPattern);
    const std::lock_guard lock(m_state->mutex);
    return int(std::count_if(m_state->requests.begin(), m_state->requests.end(), [&](const auto& request) {
        return (method.isEmpty() || request.first == method) && pattern.match(request.second).hasMatch();
    }));
}

MisbehavingWebDavServer::Connections MisbehavingWebDavServer::connections() const
{
    return m_state->connections.counts();
}

void MisbehavingWebDavServer::trickle(const Requests& requests, std::chrono::milliseconds interval,
                                      std::optional<Answer> answer)
{
    // Rules add up until clearFaults(), and an earlier rule for the same requests wins.
    m_state->addRule(requests, Trickle{interval, std::move(answer)});
}

void MisbehavingWebDavServer::stall(const Requests& requests)
{
    m_state->addRule(requests, Stall{});
}

void MisbehavingWebDavServer::hold(const Requests& requests)
{
    m_state->addRule(requests, Hold{});
}

void MisbehavingWebDavServer::releaseHeldAnswers()
{
    m_state->releaseHeldAnswers();
}

void MisbehavingWebDavServer::answerUnavailable(const Requests& requests, const QByteArray& retryAfter)
{
    m_state->addRule(requests, Unavailable{retryAfter});
}

void MisbehavingWebDavServer::listExtraMembers(const Requests& requests, int count)
{
    m_state->addRule(requests, ExtraMembers{count});
}

void MisbehavingWebDavServer::junkAfterAnswer(const Requests& requests, std::chrono::milliseconds delay,
                                              const QByteArray& junk)
{
    m_state->addRule(requests, Junk{delay, junk});
}

void MisbehavingWebDavServer::stallNewConnections(bool on)
{
    const std::lock_guard lock(m_state->mutex);
    // Only connections accepted after this call are affected.
    m_state->stallsNewConnections = on;
}

void MisbehavingWebDavServer::pad(const Requests& requests)
{
    constexpr qsizetype extensionBytes = 60 * 1024;
    // 10 KiB every 10 ms: about 1 MB/s, which carries some 17 body bytes a second.
    m_state->addRule(requests,
                     Endless{headOf(200, {{"Transfer-Encoding", "chunked"}}),
                             "1;" + QByteArray(extensionBytes, 'p') + "\r\nx\r\n", 10ms, 10 * 1024});
}

void MisbehavingWebDavServer::continueForever(const Requests& requests, std::chrono::milliseconds interval)
{
    // Each piece is exactly one whole interim response, so every tick sends one more 100 Continue
    // and never a final answer.
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    m_state->addRule(requests, Endless{{}, interim, interval, interim.size()});
}

void MisbehavingWebDavServer::trickleUntilClose(const Requests& requests, std::chrono::milliseconds interval)
{
    // With no Content-Length and no chunking, the body has no end but the connection's close; one
    // "x" goes out per interval.
    m_state->addRule(requests, Endless{headOf(200, {}), "x", interval, 1});
}

void MisbehavingWebDavServer::clearFaults()
{
    // Clearing also ends each endless answer, which disconnects at its next tick. Held answers are
    // released only by releaseHeldAnswers().
    m_state->clearFaults();
}

} // namespace vellomar::test
