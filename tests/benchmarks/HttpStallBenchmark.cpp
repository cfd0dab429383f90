// The HTTP engine while every exchange stalls: how much of the main thread it takes and how often
// the main thread's event loop wakes, on the real clock, with a loopback server that misbehaves in
// one way on a thread of its own.
//   build/tests/benchmarks/HttpStallBenchmark silent|trickle|shut-window [seconds=10]
// silent: the server reads each request whole and never answers (4 uploads and 2 small reads);
// trickle: it answers each with a head that gains a line every 200 ms and never ends (the same);
// shut-window: it never reads, and four 8 MiB uploads fill the sockets' buffers.
// Exchanges that end (the client's idle end or deadline, on long runs) are sent again, so the
// stall lasts the whole run. Target: under 10% of one core for each.
#include "platform/Clock.h"
#include "platform/linux/http/CurlHttpClient.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <thread>
#include <vector>

using namespace vellomar;
using namespace std::chrono_literals;

namespace {

enum class Stall { silent, trickle, shutWindow };

std::optional<Stall> stallNamed(const QString& name)
{
    if (name == QLatin1String("silent"))
        return Stall::silent;
    if (name == QLatin1String("trickle"))
        return Stall::trickle;
    if (name == QLatin1String("shut-window"))
        return Stall::shutWindow;
    return std::nullopt;
}

// A plain HTTP server on 127.0.0.1 that accepts every connection and stalls each exchange in
// the way it was made for. Its own thread, on poll(2), so it costs the main thread nothing.
class StallingServer {
public:
    explicit StallingServer(Stall stall) : m_stall(stall)
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_listener, 16) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            pipe2(m_stop, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~StallingServer()
    {
        if (m_thread.joinable()) {
            [[maybe_unused]] const ssize_t written = write(m_stop[1], "x", 1);
            m_thread.join();
        }
        for (const int fd : {m_listener, m_stop[0], m_stop[1]}) {
            if (fd >= 0)
                close(fd);
        }
    }

    quint16 port() const { return m_port; }
    int connectionsAccepted() const { return m_accepted; }
    qint64 bytesRead() const { return m_bytesRead; }

private:
    struct Connection {
        int fd;
        QByteArray head; // the request's head, until its end has come
        bool headComplete = false;
        int linesWritten = 0;
    };

    void serve()
    {
        std::vector<Connection> connections;
        auto nextLine = std::chrono::steady_clock::now() + lineInterval;
        for (;;) {
            std::vector<pollfd> watched{{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
            // A server that never reads leaves its sockets' buffers to fill.
            if (m_stall != Stall::shutWindow) {
                for (const Connection& connection : connections)
                    watched.push_back({connection.fd, POLLIN, 0});
            }
            int timeout = -1;
            if (m_stall == Stall::trickle) {
                const auto wait =
                    std::chrono::ceil<std::chrono::milliseconds>(nextLine - std::chrono::steady_clock::now());
                timeout = int(std::max<qint64>(0, wait.count()));
            }
            if (poll(watched.data(), watched.size(), timeout) < 0)
                continue;
            if (watched[0].revents)
                break;
            for (std::size_t i = 2; i < watched.size(); ++i) {
                if (watched[i].revents)
                    readFrom(connections[i - 2]);
            }
            std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });
            if (watched[1].revents & POLLIN) {
                int fd;
                while ((fd = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                    connections.push_back(Connection{fd, {}, false, 0});
                    ++m_accepted;
                }
            }
            if (m_stall == Stall::trickle && std::chrono::steady_clock::now() >= nextLine) {
                for (Connection& connection : connections)
                    writeNextLine(connection);
                nextLine += lineInterval;
            }
        }
        for (const Connection& connection : connections)
            close(connection.fd);
    }

    void readFrom(Connection& connection)
    {
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = read(connection.fd, buffer, sizeof buffer);
            if (got < 0)
                return;
            if (got == 0) {
                close(connection.fd);
                connection.fd = -1;
                return;
            }
            m_bytesRead += got;
            if (!connection.headComplete) {
                connection.head.append(buffer, got);
                connection.headComplete = connection.head.contains("\r\n\r\n");
            }
        }
    }

    // The head of an answer that never ends: its status line, then a header line at a time.
    static void writeNextLine(Connection& connection)
    {
        if (!connection.headComplete)
            return;
        const QByteArray line = connection.linesWritten == 0
                                    ? QByteArray("HTTP/1.1 200 OK\r\n")
                                    : "X-Trickle: " + QByteArray::number(connection.linesWritten) + "\r\n";
        if (write(connection.fd, line.constData(), std::size_t(line.size())) == line.size())
            ++connection.linesWritten;
    }

    static constexpr auto lineInterval = 200ms;

    Stall m_stall;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<int> m_accepted = 0;
    std::atomic<qint64> m_bytesRead = 0;
};

struct Run {
    bool stopping = false;
    int exchangesEnded = 0;
};

// Sends `request` again each time it ends, until the run stops.
QCoro::Task<> keepSending(platform::CurlHttpClient* client, platform::HttpRequest request, Run* run)
{
    while (!run->stopping) {
        co_await client->send(request);
        if (!run->stopping)
            ++run->exchangesEnded;
    }
}

platform::HttpRequest upload(quint16 port, int n, qint64 bytes)
{
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/vellomar/EVIDENCE-%2.json").arg(port).arg(n));
    return {"PUT", url, {{"Content-Type", "application/json"}}, QByteArray(bytes, 'x')};
}

platform::HttpRequest smallRead(quint16 port, int n)
{
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/vellomar/disarm-request-%2.json").arg(port).arg(n));
    platform::HttpRequest request{"GET", url, {}, {}};
    request.lane = platform::HttpLane::smallRead;
    return request;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void runFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const std::optional<Stall> stall = stallNamed(arguments.value(1));
    const double seconds = arguments.value(2, QStringLiteral("10")).toDouble();
    if (!stall || seconds <= 0) {
        std::fprintf(stderr, "usage: HttpStallBenchmark silent|trickle|shut-window [seconds=10]\n");
        return 2;
    }
    StallingServer server(*stall);
    if (server.port() == 0) {
        std::fprintf(stderr, "the loopback server could not start\n");
        return 1;
    }

    // As the app's cloud client has it: nothing moving for 30 s ends an exchange.
    platform::SystemClock clock;
    platform::CurlHttpClient client({}, clock, 30);
    std::vector<platform::HttpRequest> requests;
    if (*stall == Stall::shutWindow) {
        for (int n = 0; n < 4; ++n)
            requests.push_back(upload(server.port(), n, 8 * 1024 * 1024));
    } else {
        for (int n = 0; n < 4; ++n)
            requests.push_back(upload(server.port(), n, 300 * 1024));
        for (int n = 0; n < 2; ++n)
            requests.push_back(smallRead(server.port(), n));
    }

    quint64 wakeUps = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                     [&wakeUps] { ++wakeUps; });
    Run run;
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = threadCpuSeconds();
    for (const platform::HttpRequest& request : requests)
        keepSending(&client, request, &run);
    runFor(std::chrono::milliseconds(qint64(seconds * 1000)));
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;

    if (server.connectionsAccepted() == 0) {
        std::fprintf(stderr, "no exchange reached the server\n");
        return 1;
    }
    std::printf("stall %s, %zu exchanges, %.1f s\n", qPrintable(arguments.value(1)), requests.size(),
                elapsed);
    std::printf("server            %d connections, %lld bytes read\n", server.connectionsAccepted(),
                (long long)server.bytesRead());
    std::printf("exchanges ended   %d\n", run.exchangesEnded);
    std::printf("wake-ups          %llu (%.1f per second)\n", (unsigned long long)wakeUps,
                double(wakeUps) / elapsed);
    std::printf("cpu               %.2f%% of one core (main thread)\n", 100 * cpu / elapsed);

    run.stopping = true;
    client.close();
    QElapsedTimer settling;
    settling.start();
    while (client.hasExchangesUnderWay() && settling.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return 0;
}
