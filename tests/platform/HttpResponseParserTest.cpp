/*
 * Checks an incremental HTTP/1.x response parser by feeding canned responses in pieces and reading
 * back the state it reports, the status, the body it hands to its callback and whether the
 * connection may be reused. The parse helper drives feed() slice by slice, stops once the state
 * leaves incomplete and complete, optionally calls finish() to report that the connection closed,
 * and only then reads status() and keepsConnection(). Three table tests cover framings that must
 * complete, input that must stay incomplete or be rejected as malformed, and a cap on body size. A
 * last test covers header lookup and the reason phrase.
 */
#include "platform/linux/cloud/HttpResponseParser.h"

#include <gtest/gtest.h>

using vellomar::platform::HttpResponseParser;
using State = HttpResponseParser::State;

namespace {

// Result of one parse run; body is the concatenation of every slice the parser delivered.
struct Parsed {
    State state;
    int status = 0;
    QByteArray body;
    bool keepsConnection = false;
};

// Feeds `response` in pieces of `pieceSize` bytes, then tells the parser the connection closed
// when `closed`.
Parsed parse(const QByteArray& response, qsizetype pieceSize, bool closed = false,
             qint64 maxBodyBytes = std::numeric_limits<qint64>::max())
{
    Parsed parsed;
    // The callback appends each delivered slice, so the body is rebuilt across feed calls however
    // the input was split; with no cap given, maxBodyBytes is the largest qint64.
    HttpResponseParser parser([&parsed](QByteArrayView bytes) { parsed.body.append(bytes); }, maxBodyBytes);
    // Starting at incomplete lets the loop run at all; an empty response never enters it and stays
    // incomplete unless finish() changes that.
    parsed.state = State::incomplete;
    // Feeding continues after complete so that bytes past a finished answer still reach the parser
    // (the "bytes after the answer" case then expects no reuse), but stops at malformed or
    // tooLarge. Example: 10 bytes in pieces of 7 gives slices of 7 and min(7, 3) = 3 bytes.
    for (qsizetype at = 0;
         at < response.size() && (parsed.state == State::incomplete || parsed.state == State::complete);
         at += pieceSize)
        parsed.state =
            parser.feed(QByteArrayView(response).sliced(at, std::min(pieceSize, response.size() - at)));
    // Only a closed connection can end a body with no length and no chunking, so such cases pass
    // closed = true.
    if (closed)
        parsed.state = parser.finish();
    // Status and reuse are read after all input and any finish(), so they reflect the final state.
    parsed.status = parser.status();
    parsed.keepsConnection = parser.keepsConnection();
    return parsed;
}

// Each response is fed in pieces of 1 byte, 7 bytes and whole, so status lines, header lines,
// chunk sizes and bodies get split at many different points. Among the expectations:
// Transfer-Encoding beside Content-Length uses the chunks but forbids reuse; chunked that is not
// the last encoding reads to the close. The last case has 17000 one-byte chunks, each with its own
// size line (about 153000 bytes of lines), and must still complete.
TEST(HttpResponseParserTest, readsEveryFramingOfABodyWhateverPiecesItArrivesIn)
{
    const struct {
        const char* name;
        QByteArray response;
        bool closed;
        int status;
        QByteArray body;
        bool keepsConnection;
    } cases[] = {
        {"sized", "HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nhello", false, 201, "hello", true},
        {"empty", "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", false, 201, "", true},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "", true},
        {"chunked with extension and trailer",
         "HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;x=y\r\nhello\r\n1A\r\n, a chunk of 26 characters\r\n0\r\nX-Trailer: 1\r\n\r\n",
         false, 207, "hello, a chunk of 26 characters", true},
        {"interim answers first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
         "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok",
         false, 200, "ok", true},
        {"to the end of the connection", "HTTP/1.1 200 OK\r\n\r\nall of it", true, 200, "all of it", false},
        {"server closes", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", false, 200,
         "ok", false},
        {"old version", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 200, "ok", false},
        {"bytes after the answer", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP", false, 200, "ok",
         false},
        {"bare line feeds", "HTTP/1.1 404 Not Found\nContent-Length: 3\n\nnot", false, 404, "not", true},
        {"the same length twice", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nok",
         false, 200, "ok", true},
        {"chunks beside a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nokok\r\n0\r\n\r\n",
         false, 200, "okok", false},
        {"chunked last of two headers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\nokok", true,
         200, "okok", false},
        {"more chunk lines than a head may hold",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
             QByteArray("0001\r\na\r\n").repeated(17000) + "0\r\n\r\n",
         false, 200, QByteArray(17000, 'a'), true},
    };
    for (const auto& c : cases) {
        // The whole-response size also covers the case where everything arrives in a single feed.
        for (const qsizetype pieceSize : {qsizetype(1), qsizetype(7), c.response.size()}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(pieceSize));
            const Parsed parsed = parse(c.response, pieceSize, c.closed);
            EXPECT_EQ(parsed.state, State::complete);
            EXPECT_EQ(parsed.status, c.status);
            EXPECT_EQ(parsed.body, c.body);
            EXPECT_EQ(parsed.keepsConnection, c.keepsConnection);
        }
    }
}

// Every case is fed in pieces of 5 and then closed. So a truncated sized body, a truncated chunked
// body or a truncated head stays incomplete even after finish(), and only input that breaks the
// grammar or the limits is malformed: a 70000-byte header line or 3000 interim answers in a row.
TEST(HttpResponseParserTest, anAnswerCutShortOrNotHttpIsNeverComplete)
{
    const struct {
        const char* name;
        QByteArray response;
        State state;
    } cases[] = {
        {"sized body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", State::incomplete},
        {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
         State::incomplete},
        {"headers cut short", "HTTP/1.1 200 OK\r\nContent-", State::incomplete},
        {"not http", "SSH-2.0-OpenSSH\r\n", State::malformed},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
         State::malformed},
        {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nab", State::malformed},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", State::malformed},
        {"chunk overruns", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n",
         State::malformed},
        {"folded header", "HTTP/1.1 200 OK\r\nX-A: 1\r\n continued\r\n\r\n", State::malformed},
        {"endless headers", "HTTP/1.1 200 OK\r\nX-A: " + QByteArray(70000, 'a'), State::malformed},
        {"endless interim answers", QByteArray("HTTP/1.1 102 Processing\r\n\r\n").repeated(3000),
         State::malformed},
        {"length overflows", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
         State::malformed},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", State::malformed},
        {"length with a space", "HTTP/1.1 200 OK\r\nContent-Length: 1 2\r\n\r\n", State::malformed},
        {"empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", State::malformed},
        {"chunk size overflows", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1FFFFFFFFFFFFFFFF\r\n",
         State::malformed},
        {"signed chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n+5\r\nhello\r\n",
         State::malformed},
        {"prefixed chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0x5\r\nhello\r\n",
         State::malformed},
        {"header without colon", "HTTP/1.1 200 OK\r\nContent-Length 2\r\n\r\nok", State::malformed},
        {"status of four digits", "HTTP/1.1 2000 OK\r\n\r\n", State::malformed},
        {"status zero", "HTTP/1.1 000 None\r\nContent-Length: 0\r\n\r\n", State::malformed},
        {"status out of range", "HTTP/1.1 600 Odd\r\nContent-Length: 0\r\n\r\n", State::malformed},
        {"other version", "HTTP/2 200\r\nContent-Length: 0\r\n\r\n", State::malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // closed = true shows that finish() does not turn a cut-short answer into a complete one.
        EXPECT_EQ(parse(c.response, 5, true).state, c.state);
    }
}

// With a cap of 10, a Content-Length of 11 is refused as soon as the head ends, before any body
// byte arrives. For chunks, 5 + 6 = 11 is refused at the second size line, before its data
// arrives. A close-framed body is refused once it passes 10 bytes.
TEST(HttpResponseParserTest, aBodyPastTheCapIsRefusedAsSoonAsItIsAnnouncedOrReached)
{
    const struct {
        const char* name;
        QByteArray response;
        State state;
    } cases[] = {
        {"sized at the cap", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", State::complete},
        {"sized past the cap, body never sent", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n",
         State::tooLarge},
        {"sized far past the cap", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n",
         State::tooLarge},
        {"chunks at the cap",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n5\r\n56789\r\n0\r\n\r\n",
         State::complete},
        {"chunks past the cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n6\r\n",
         State::tooLarge},
        {"huge chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7FFFFFFFFFFFFFFF\r\n",
         State::tooLarge},
        {"to the end at the cap", "HTTP/1.1 200 OK\r\n\r\n0123456789", State::complete},
        {"to the end past the cap", "HTTP/1.1 200 OK\r\n\r\n0123456789" + QByteArray(100000, 'x'),
         State::tooLarge},
    };
    for (const auto& c : cases) {
        for (const qsizetype pieceSize : {qsizetype(1), c.response.size()}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(pieceSize));
            // Whatever the outcome, the body delivered never exceeds the cap; EXPECT_LE checks
            // this for every piece size.
            const Parsed parsed = parse(c.response, pieceSize, true, 10);
            EXPECT_EQ(parsed.state, c.state);
            EXPECT_LE(parsed.body.size(), 10);
        }
    }
}

TEST(HttpResponseParserTest, headersAreFoundWhateverTheirCase)
{
    // An empty callback works here because the body is empty (Content-Length 0).
    HttpResponseParser parser({});
    ASSERT_EQ(
        parser.feed("HTTP/1.1 503 Service Unavailable\r\nretry-after:  7 \r\nContent-Length: 0\r\n\r\n"),
        State::complete);
    // Lookup ignores case, and the value loses its surrounding spaces: "  7 " becomes "7". An
    // absent header gives an empty QByteArray.
    EXPECT_EQ(parser.header("Retry-After"), "7");
    EXPECT_EQ(parser.reason(), "Service Unavailable");
    EXPECT_EQ(parser.header("Location"), QByteArray());
}

} // namespace
