#pragma once

#include "support/ConnectionCounter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace vellomar::test {

class LoopbackServerThread;

// A WebDAV server in memory on 127.0.0.1, plain HTTP/1.1 with kept connections, that can be told
// to misbehave: answer slowly, never, only when the test lets it, with 503, with a listing of
// members it does not hold, with an answer that never ends, with stray bytes after an answer, or
// not at all on new connections.
// It serves PUT (201 new, 204 replaced), GET (200, 404), DELETE (204, a collection with its
// members; 404), MKCOL (201; 405 when the path exists) and PROPFIND (207 listing the resource and,
// unless Depth is 0, its members; a collection's href ends in '/'), and starts with the empty
// collection "vellomar/". It runs on a thread of its own, so it keeps serving while the test
// blocks, and answers by real time.
class MisbehavingWebDavServer {
public:
    static constexpr char collection[] = "vellomar/";

    // Which requests a fault applies to: those of `method` (any when empty) whose decoded path
    // ("/vellomar/x.json") the regular expression `pathPattern` matches somewhere (any when
    // empty), the next `times` of them or, when unset, all of them. A request meets at most one
    // fault: that of the earliest rule that still applies to it.
    struct Requests {
        QByteArray method;
        QString pathPattern;
        std::optional<int> times;
    };
    // An answer given in place of the one the request would get; Content-Length is added.
    struct Answer {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };
    using Connections = ConnectionCounter::Counts;

    // With an account, only requests carrying its Basic authorization are served (401 otherwise);
    // without one, any authorization or none.
    explicit MisbehavingWebDavServer(const QString& account = {}, const QString& password = {});
    ~MisbehavingWebDavServer();

    bool isRunning() const { return m_port != 0; }
    // The URL of `path` on the server.
    QUrl url(const QString& path = QString::fromLatin1(collection)) const;

    // Stores a file at `path` ("vellomar/x.json"), with any missing collection above it, as
    // another client of the server would have.
    void putFile(const QString& path, const QByteArray& bytes);
    // What is stored at `path`; nothing for a collection or a missing file.
    std::optional<QByteArray> file(const QString& path) const;
    // Every path stored below `path`, sorted; a collection's ends in '/'.
    QStringList pathsBelow(const QString& path = QString::fromLatin1(collection)) const;

    // How many requests of `method` (any when empty) on a path that `pathPattern` matches (any
    // when empty) have arrived whole, faults included.
    int requestCount(const QByteArray& method = {}, const QString& pathPattern = {}) const;
    Connections connections() const;

    // Writes the answer (the request's own, or `answer`) one byte every `interval`.
    void trickle(const Requests& requests, std::chrono::milliseconds interval,
                 std::optional<Answer> answer = std::nullopt);
    // Reads the request and never answers it; the connection stays open.
    void stall(const Requests& requests);
    // Serves the request at once and holds its answer back until releaseHeldAnswers(); the
    // connection stays open.
    void hold(const Requests& requests);
    // Every answer held so far goes out.
    void releaseHeldAnswers();
    // Answers 503 with `retryAfter` as the Retry-After header ("120", an HTTP date).
    void answerUnavailable(const Requests& requests, const QByteArray& retryAfter);
    // A PROPFIND listing of a collection names `count` files besides what it holds.
    void listExtraMembers(const Requests& requests, int count);
    // The request gets its own answer, and `delay` later `junk` ("\r\n\r\njunk\r\n") is written on
    // the connection, which stays open: with a delay the bytes land on the kept connection once it
    // is idle rather than in the same read as the answer.
    void junkAfterAnswer(const Requests& requests, std::chrono::milliseconds delay, const QByteArray& junk);
    // While on, every connection accepted is read and never answered; it stays open. Connections
    // accepted before or after are served as usual. The server accepts a connection on its own
    // thread, a moment after the client's connect returns: a request counted on it tells.
    void stallNewConnections(bool on);

    // Answers without an end: each goes on until the client goes away or the faults are cleared.

    // 200 with chunked coding, each chunk one body byte behind a chunk extension of 60 KiB,
    // written at about 1 MB/s: a flood of bytes that carries some 17 body bytes a second.
    void pad(const Requests& requests);
    // After the whole request, its body too, "100 Continue" every `interval` and never a final
    // answer.
    void continueForever(const Requests& requests, std::chrono::milliseconds interval);
    // 200 with neither a length nor chunks, so that only the connection's close would end it, and
    // then a body byte every `interval`.
    void trickleUntilClose(const Requests& requests, std::chrono::milliseconds interval);

    // The server behaves again. An answer without an end that is under way ends its connection, as
    // nothing else could end it.
    void clearFaults();

private:
    struct State;
    class Connection;

    std::shared_ptr<State> m_state;
    std::unique_ptr<LoopbackServerThread> m_thread;
    quint16 m_port = 0;
};

} // namespace vellomar::test
