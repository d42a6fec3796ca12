// The client against a scripted server on loopback: the bytes on the wire and every reading of
// the server's answers.
#include "core/DAVClient.h"
#include "core/HrefCollector.h"
#include "support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace {

using Reply = ScriptedHttpServer::Reply;
using Kind = DAVClient::DAVError::Kind;
using Names = std::set<std::string>;
using Call = std::function<void()>;
using namespace std::string_literals;

const std::string adaAuthorization = "Basic YWRhQGV4YW1wbGUub3JnOnMzY3JldDpwdw=="; // ada@example.org:s3cret:pw
const std::string notAuthorised = "Not authorised — check your email and app password";
const DAVClient::Timeouts quick{std::chrono::milliseconds(1000), std::chrono::milliseconds(10'000)};

// The error a call throws, checked for its kind, status and text.
void expectError(const Call& call, Kind kind, std::int64_t status, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const DAVClient::DAVError& error) {
        EXPECT_EQ(error.kind(), kind) << text;
        EXPECT_EQ(error.status(), status) << text;
        EXPECT_EQ(std::string(error.what()), text);
    }
}

void expectHttpError(const Call& call, int status) {
    expectError(call, Kind::http, status, "Server error " + std::to_string(status) + ": ");
}

// The error of a call the server answered with this status: 401 refuses the credential.
void expectRefused(const Call& call, int status) {
    if (status != 401) return expectHttpError(call, status);
    expectError(call, Kind::notAuthorised, 0, notAuthorised);
}

// The transport error a call throws; its text starts with start, or holds it anywhere.
void expectTransportError(const Call& call, const std::string& text, bool atStart = true) {
    try {
        call();
        ADD_FAILURE() << "no error; expected " << text;
    } catch (const DAVClient::TransportError& error) {
        const std::string what = error.what();
        EXPECT_TRUE(atStart ? what.starts_with(text) : what.find(text) != std::string::npos) << what;
    }
}

// AddressSanitizer's shadow memory and quarantine distort the process's peak memory.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool addressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool addressSanitizer = true;
#else
constexpr bool addressSanitizer = false;
#endif
#else
constexpr bool addressSanitizer = false;
#endif

// Gives the heap's free memory back, sets the process's peak resident memory back to what is
// resident now (Linux 4.0 and later) and returns that, in KiB.
long resetPeakMemory() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

long peakMemory() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A port that was bound but never listened on, then released: connecting is refused.
std::uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct DAVClientWire : ::testing::Test {
    ScriptedHttpServer server;
    DAVClient client{server.url(), "ada@example.org", "s3cret:pw"};
    const Call verify = [this] { client.verify(); };
    const Call list = [this] { client.listContactFiles(); };
    const Call create = [this] { client.createFile("a.md", "x"); };
};

} // namespace

TEST_F(DAVClientWire, ExchangesOnTheWire) {
    server.enqueue(Reply::multistatus("<m/>"));
    server.enqueue(Reply::status(404, "<html>missing</html>"));
    server.enqueue(Reply::status(201));
    server.enqueue(Reply::status(201));
    client.verify();
    EXPECT_EQ(client.listContactFiles(), Names{});
    const std::string content = "---\nname: \"Zoë\"\n---\n\n# Zoë\r\n\0tail\n"s;
    EXPECT_TRUE(client.createFile("b c.md", content));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    const std::string fields =
        "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\nAuthorization: " + adaAuthorization + "\r\n";
    EXPECT_EQ(requests[0].head, "PROPFIND /dav/ HTTP/1.1\r\n" + fields + "Depth: 0\r\n\r\n");
    EXPECT_EQ(requests[1].head, "PROPFIND /dav/contacts/ HTTP/1.1\r\n" + fields + "Depth: 1\r\n\r\n");
    EXPECT_EQ(requests[2].head, "MKCOL /dav/contacts/ HTTP/1.1\r\n" + fields + "\r\n");
    const auto& put = requests[3];
    EXPECT_EQ(put.method + " " + put.target + " " + put.version, "PUT /dav/contacts/b%20c.md HTTP/1.1");
    std::vector<std::pair<std::string, std::string>> headers = put.headers;
    for (auto& header : headers)
        std::transform(header.first.begin(), header.first.end(), header.first.begin(), ::tolower);
    std::sort(headers.begin(), headers.end());
    EXPECT_EQ(headers, (decltype(headers){{"authorization", adaAuthorization},
                                          {"content-length", std::to_string(content.size())},
                                          {"content-type", "text/markdown"},
                                          {"host", "127.0.0.1:" + std::to_string(server.port())},
                                          {"if-none-match", "*"}}));
    EXPECT_EQ(put.body, content);
    // One connection carries the whole job, and only the upload has a body.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].connection, 1);
        EXPECT_EQ(requests[i].body.empty(), i < 3);
    }
    EXPECT_EQ(server.connections(), 1);
}

TEST_F(DAVClientWire, StatusesOfVerifyAndListing) {
    server.enqueue(Reply::multistatus(""));
    EXPECT_NO_THROW(client.verify());
    // Any other status is an error, whatever the body holds; a redirect's credential does not follow it.
    server.enqueue(Reply::status(301, {}, {{"Location", server.url() + "/elsewhere/"}}));
    expectHttpError(verify, 301);
    for (const int status : {401, 200, 403, 500, 503})
        for (const Call& call : {verify, list}) {
            server.enqueue(Reply::status(status, "<m><href>/dav/contacts/a.md</href></m>"));
            expectRefused(call, status);
        }
    // A missing collection is made; 201 and 405 both give the empty set without listing again.
    for (const int made : {201, 405}) {
        server.clearRequests();
        server.enqueue(Reply::status(404));
        server.enqueue(Reply::status(made));
        EXPECT_EQ(client.listContactFiles(), Names{});
        ASSERT_EQ(server.requests().size(), 2u);
        EXPECT_EQ(server.requests()[1].method, "MKCOL");
    }
    // 401 to MKCOL is no notAuthorised; other answers are http errors.
    for (const int made : {401, 403, 500, 200}) {
        server.enqueue(Reply::status(404));
        server.enqueue(Reply::status(made));
        expectHttpError(list, made);
    }
    EXPECT_EQ(server.unscripted(), 0);
}

TEST_F(DAVClientWire, ListingBodies) {
    // Chunked framing.
    server.enqueue(Reply::raw("HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n<m><href>\r\n"
                              "14\r\n/dav/contacts/x.md</\r\nc\r\nhref></m>   \r\n0\r\n\r\n",
                              Reply::Then::keepAlive));
    EXPECT_EQ(client.listContactFiles(), Names{"x.md"});
    // A large listing arrives in many pieces.
    std::string large = "<d:multistatus xmlns:d='DAV:'>";
    for (int i = 0; i < 5000; ++i)
        large += "<d:response><d:href>/dav/contacts/person-" + std::to_string(i) +
                 ".md</d:href><d:propstat><d:prop><d:getcontentlength>150</d:getcontentlength></d:prop>"
                 "</d:propstat></d:response>\n";
    server.enqueue(Reply::multistatus(large + "</d:multistatus>"));
    const auto names = client.listContactFiles();
    EXPECT_EQ(names.size(), 5000u);
    EXPECT_TRUE(names.count("person-4999.md"));
}

// Hostile and odd 207 bodies, made by the server as it sends them (so that the process's peak
// memory is the client's): each gives its names, or the listing is refused as an unexpected server
// response. A listing holds at most about 128 MiB beyond the program's baseline, whatever its shape.
TEST_F(DAVClientWire, HostileListings) {
    struct Row {
        const char* what;
        std::string prefix;                           // then unit(i) for i = 0, 1, ... until size bytes
        std::function<std::string(std::size_t)> unit; // none: the body is the prefix alone
        std::size_t size = 0;
        std::optional<Names> names; // none: refused as an unexpected server response
    };
    const std::size_t MiB = 1 << 20;
    const std::string block(4096, 'x'), ms = "<D:multistatus xmlns:D='DAV:'>";
    const std::string first = ms + "<D:href>/dav/contacts/first.md</D:href>";
    std::string defaults = "<!DOCTYPE m [<!ATTLIST a";
    for (int i = 0; i < 100; ++i)
        defaults += " x" + std::to_string(i) + " CDATA 'v'";
    const auto bytes = [](const auto& text, bool bigEndian) { // UTF-16 or UTF-32 code units as bytes
        std::string out;
        for (const auto unit : text)
            for (std::size_t i = 0; i < sizeof unit; ++i)
                out += static_cast<char>(unit >> 8 * (bigEndian ? sizeof unit - 1 - i : i) & 0xFF);
        return out;
    };
    const auto declared = [&](const std::string& encoding, const std::string& hrefs) {
        return "<?xml version='1.0' encoding='" + encoding + "'?>" + ms + hrefs + "</D:multistatus>";
    };
    const auto href = [](const std::string& name) { return "<D:href>/dav/contacts/" + name + "</D:href>"; };
    const std::vector<Row> rows{
        // Bounds: nesting, one long token, the text between two tags, memory, work added by a DTD.
        {"deep nesting", first, [](std::size_t) { return std::string("<a>"); }, 8 * MiB, {}},
        {"long attribute value", first + "<a b='", [=](std::size_t) { return block; }, 64 * MiB, {}},
        {"long tag name", first + "<", [=](std::size_t) { return block; }, 64 * MiB, {}},
        {"many attributes in one tag",
         first + "<a ",
         [](std::size_t i) { return "a" + std::to_string(i) + "='' "; },
         64 * MiB,
         {}},
        {"long text", first + "<a>", [=](std::size_t) { return block; }, 64 * MiB, {}},
        {"many names",
         ms,
         [=](std::size_t i) {
             return "<D:response>" + href(std::to_string(i) + block.substr(0, 400) + ".md") + "</D:response>";
         },
         64 * MiB,
         {}},
        {"many element names", first, [](std::size_t i) { return "<e" + std::to_string(i) + "/>"; }, 64 * MiB, {}},
        {"attribute defaults", defaults + ">]>" + first, [](std::size_t) { return std::string("<a/>"); }, 64 * MiB, {}},
        // Entities expanding the text past twice the body: a fault; the names before it count.
        {"entity expansion", "<!DOCTYPE m [<!ENTITY e '" + std::string(200, 'x') + "'>]>" + first,
         [](std::size_t) { return std::string("<a>&e;</a>"); }, 4 * MiB, Names{"first.md"}},
        // Encodings: expat's own, and the others through ICU.
        {"windows-1252", declared("windows-1252", href("Zo\xEB.md") + href("\x80.md")), {}, 0, Names{"Zoë.md", "€.md"}},
        {"ISO-8859-15", declared("iso-8859-15", href("\xA4.md")), {}, 0, Names{"€.md"}},
        {"Shift_JIS", declared("Shift_JIS", href("\x93\xfa\x96\x7b.md")), {}, 0, Names{"日本.md"}},
        {"GB18030",
         declared("GB18030", href("\xd6\xd0.md") + href("\x94\x39\xfc\x36.md")),
         {},
         0,
         Names{"中.md", "😀.md"}},
        {"UTF-16 with a byte order mark",
         "\xFF\xFE" + bytes(std::u16string_view(u"<m><href>/dav/contacts/Zoë.md</href></m>"), false),
         {},
         0,
         Names{"Zoë.md"}},
        {"UTF-32",
         bytes(std::u32string_view(U"<?xml version='1.0' encoding='UTF-32'?><m><href>/dav/contacts/😀.md</href></m>"),
               true),
         {},
         0,
         Names{"😀.md"}},
        // Faults: the names read before it count.
        {"an encoding no converter knows", declared("x-no-such-charset", href("a.md")), {}, 0, Names{}},
        {"bytes that are no Shift_JIS",
         declared("Shift_JIS", href("a.md") + href("\x85\x40.md") + href("b.md")),
         {},
         0,
         Names{"a.md"}},
        {"a cut body", ms + href("a.md") + href("b.md") + "<D:href>/dav/co", {}, 0, Names{"a.md", "b.md"}},
        {"not XML", "<html><body>Not XML at all", {}, 0, Names{}},
        {"an empty body", "", {}, 0, Names{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The server thread may still be making the body when the client has refused it: the maker
        // owns what it uses.
        server.enqueue(Reply::streamed(
            [row, made = std::size_t{0}, next = std::size_t{0}, started = false](std::string& piece) mutable {
                if (!started) {
                    started = true;
                    piece = row.prefix;
                }
                while (row.unit && made < row.size && piece.size() < 65536) {
                    const std::string unit = row.unit(next++);
                    made += unit.size();
                    piece += unit;
                }
                return !piece.empty();
            }));
        const long baseline = resetPeakMemory();
        if (row.names) {
            EXPECT_EQ(client.listContactFiles(), *row.names);
        } else {
            expectError(list, Kind::badResponse, 0, "Unexpected server response");
        }
        const long grown = peakMemory() - baseline;
        if (row.size > 0 && !addressSanitizer) {
            EXPECT_LT(grown, 128 * 1024) << "peak grew by " << grown << " KiB";
        }
    }
}

// A server that acts on a request and drops the kept-alive connection without an answer: libcurl
// would send the request again on a new connection (a PUT would then meet its own 412); the client
// sends it once and reports a transport error.
TEST_F(DAVClientWire, ARequestIsNeverSentTwice) {
    server.enqueue(Reply::multistatus("<m/>"));
    server.enqueue(Reply::raw(""));
    server.enqueue(Reply::status(404));
    server.enqueue(Reply::raw(""));
    server.enqueue(Reply::status(201));
    client.verify();
    expectTransportError(create, "Empty reply from server");
    expectTransportError(list, "Empty reply from server"); // the collection is missing; MKCOL meets the same
    EXPECT_TRUE(client.createFile("a.md", "x"));
    // (libcurl opens the new connection before the second attempt is stopped; nothing goes over it.)
    std::vector<std::string> sent;
    for (const auto& request : server.requests())
        sent.push_back(request.method);
    EXPECT_EQ(sent, (std::vector<std::string>{"PROPFIND", "PUT", "PROPFIND", "MKCOL", "PUT"}));
}

TEST_F(DAVClientWire, CreateFileStatuses) {
    for (const int status : {200, 201, 204, 299}) {
        server.enqueue(Reply::status(status));
        EXPECT_TRUE(client.createFile("a.md", "x")) << status;
    }
    server.enqueue(Reply::status(412));
    EXPECT_FALSE(client.createFile("a.md", "x"));
    for (const int status : {401, 409, 300, 403, 507}) {
        server.enqueue(Reply::status(status));
        expectRefused(create, status);
    }
    // A name that is no valid text cannot form a URL; nothing is sent.
    const auto sent = server.requests().size();
    expectError([&] { client.createFile("bad\xFF.md", "x"); }, Kind::badURL, 0, "Invalid server URL");
    EXPECT_EQ(server.requests().size(), sent);
    // An empty note is still a body of zero bytes.
    server.enqueue(Reply::status(201));
    EXPECT_TRUE(client.createFile("Zoë & co.md", ""));
    EXPECT_EQ(server.requests().back().target, "/dav/contacts/Zo%C3%AB%20&%20co.md");
    EXPECT_EQ(server.requests().back().header("Content-Length"), "0");
    // A large note goes out at once, without waiting for "100 Continue".
    const std::string large(2 * 1024 * 1024 + 1, 'n');
    server.enqueue(Reply::status(201));
    EXPECT_TRUE(client.createFile("large.md", large));
    EXPECT_EQ(server.requests().back().count("Expect"), 0u);
    EXPECT_EQ(server.requests().back().body, large);
}

TEST_F(DAVClientWire, AnswersThatAreNotHTTP) {
    server.enqueue(Reply::raw("garbage that is no status line\r\n\r\n"));
    server.enqueue(Reply::raw("HTTP/1.1 abc Nonsense\r\nContent-Length: 0\r\n\r\n"));
    server.enqueue(Reply::raw("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"));
    for (const Call& call : {verify, list, create})
        expectError(call, Kind::badResponse, 0, "Unexpected server response");
    // After such an answer the client connects afresh and works.
    server.enqueue(Reply::multistatus("<m/>"));
    EXPECT_NO_THROW(client.verify());
}

TEST(DAVClientTransport, FailuresAreTransportErrors) {
    // libcurl's description and its detail, each said once.
    DAVClient refused("http://127.0.0.1:" + std::to_string(closedPort()), "a", "b", quick);
    try {
        refused.verify();
        ADD_FAILURE() << "no error";
    } catch (const DAVClient::TransportError& error) {
        const std::string what = error.what();
        EXPECT_TRUE(what.starts_with("Couldn't connect to server: Failed to connect to 127.0.0.1 port ")) << what;
        EXPECT_EQ(what.find("Couldn't connect", 1), std::string::npos) << what;
    }

    ScriptedHttpServer server;
    DAVClient client(server.url(), "a", "b", quick);
    // A header past libcurl's limit: the answer was too large (libcurl says "Out of memory").
    server.enqueue(Reply::raw("HTTP/1.1 207 Multi-Status\r\nX-Big: " + std::string(8 << 20, 'a') + "\r\n\r\n"));
    expectTransportError([&] { client.listContactFiles(); }, "The server's answer was too large");
    // The server accepts and then says nothing: the idle limit ends the request.
    server.enqueue(Reply::stall());
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.listContactFiles(), DAVClient::TransportError);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Headers, then half the body, then silence.
    server.enqueue(
        Reply::raw("HTTP/1.1 207 Multi-Status\r\nContent-Length: 100\r\n\r\n<m><href>/a.md</href>", Reply::Then::hold));
    EXPECT_THROW(client.listContactFiles(), DAVClient::TransportError);
    // The connection closes in the middle of the body: no partial listing is returned.
    server.enqueue(Reply::cutShort(207, "<m><href>/a.md</href>", 500));
    expectTransportError([&] { client.listContactFiles(); }, "Transferred a partial file", false);
    // Closed without any answer.
    server.enqueue(Reply::raw(""));
    EXPECT_THROW(client.createFile("a.md", "x"), DAVClient::TransportError);

    // The overall limit holds even while the idle limit is far away.
    DAVClient patient(server.url(), "a", "b", {std::chrono::milliseconds(30'000), std::chrono::milliseconds(800)});
    server.enqueue(Reply::stall());
    start = std::chrono::steady_clock::now();
    expectTransportError([&] { patient.verify(); }, "Timeout was reached");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(DAVClientSetup, AuthorizationValue) {
    EXPECT_EQ(DAVClient("http://127.0.0.1:1", "zoë@example.org", "pa:ss wörd").authorization(),
              "Basic em/Dq0BleGFtcGxlLm9yZzpwYTpzcyB3w7ZyZA==");
    EXPECT_EQ(DAVClient::basicAuthorization("", ""), "Basic Og==");
    EXPECT_EQ(DAVClient::basicAuthorization("a", "bc"), "Basic YTpiYw==");
    EXPECT_EQ(DAVClient::basicAuthorization("a", "bcd"), "Basic YTpiY2Q=");
}

TEST(DAVClientSetup, BaseURLs) {
    ScriptedHttpServer server;
    const std::string origin = server.url(), port = std::to_string(server.port());
    for (const std::string& base : {origin, origin + "/", origin + "/vault/sub/", origin + "/x?query=1#fragment",
                                    "http://user:pw@127.0.0.1:" + port + "/p"}) {
        server.clearRequests();
        server.enqueue(Reply::multistatus("<m/>"));
        server.enqueue(Reply::multistatus("<m/>"));
        DAVClient client(base, "ada@example.org", "s3cret:pw");
        client.verify();
        client.listContactFiles();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u) << base;
        EXPECT_EQ(requests[0].target, "/dav/") << base;
        EXPECT_EQ(requests[1].target, "/dav/contacts/") << base;
    }
    // Text that is no URL: badURL. A URL that cannot lead to HTTP: badResponse. Nothing is sent.
    server.clearRequests();
    for (const std::string base : {"", "not a url", "http://", "http://[::1"})
        expectError([&] { DAVClient(base, "a", "b").verify(); }, Kind::badURL, 0, "Invalid server URL");
    for (const std::string& base : {"ftp://127.0.0.1:" + port + "/", "file:///tmp"s, "gopher://127.0.0.1:" + port})
        expectError([&] { DAVClient(base, "a", "b").listContactFiles(); }, Kind::badResponse, 0,
                    "Unexpected server response");
    EXPECT_TRUE(server.requests().empty());
}

// The credential never travels in clear text: plain http to any host but this computer is refused
// before a connection is made.
TEST(DAVClientSetup, PlainHttpOnlyForThisComputer) {
    ScriptedHttpServer elsewhere({}, "127.0.0.2");
    const std::string port = std::to_string(elsewhere.port());
    const std::string refusal = "Invalid server URL: plain http is only allowed for this computer (localhost, "
                                "127.0.0.1 or ::1); the address must start with https://";
    for (const std::string& base : {elsewhere.url(), "HTTP://127.0.0.2:" + port + "/dav/",
                                    "http://ada:pw@127.0.0.2:" + port, "http://example.org"s}) {
        DAVClient client(base, "ada@example.org", "s3cret:pw");
        expectError([&] { client.verify(); }, Kind::badURL, 0, refusal);
        expectError([&] { client.listContactFiles(); }, Kind::badURL, 0, refusal);
        expectError([&] { client.createFile("a.md", "x"); }, Kind::badURL, 0, refusal);
    }
    EXPECT_EQ(elsewhere.connections(), 0);
    EXPECT_TRUE(elsewhere.requests().empty());
    // This computer, by name or address: the request goes out (to a closed port here).
    for (const std::string host : {"localhost", "LocalHost", "127.0.0.1", "[::1]"})
        EXPECT_THROW(DAVClient("http://" + host + ":" + std::to_string(closedPort()), "a", "b", quick).verify(),
                     DAVClient::TransportError)
            << host;
}

TEST(DAVClientTransport, CertificatesAreVerified) {
    // A TLS server on loopback with a self-signed certificate: the client must refuse it.
    char folder[] = "/tmp/peltwick-tls-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder, port = std::to_string(closedPort());
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1"
                             " -addext subjectAltName=IP:127.0.0.1 -days 1 -keyout '" +
                             dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // The shell prints the server's process id; the server prints "ACCEPT" once it listens.
    const std::string serve = "openssl s_server -www -accept 127.0.0.1:" + port + " -cert '" + dir +
                              "/cert.pem' -key '" + dir + "/key.pem' 2>/dev/null & echo $!";
    FILE* output = ::popen(serve.c_str(), "r");
    ASSERT_NE(output, nullptr);
    int pid = 0;
    ASSERT_EQ(std::fscanf(output, "%d\n", &pid), 1);
    for (char line[256]; std::fgets(line, sizeof line, output) && std::string(line) != "ACCEPT\n";) {
    }
    DAVClient client("https://127.0.0.1:" + port, "ada@example.org", "s3cret:pw",
                     {std::chrono::milliseconds(5000), std::chrono::milliseconds(10'000)});
    try {
        client.verify();
        ADD_FAILURE() << "a self-signed certificate was accepted";
    } catch (const DAVClient::TransportError& error) {
        EXPECT_EQ(error.curlCode(), CURLE_PEER_FAILED_VERIFICATION) << error.what();
    }
    ::kill(pid, SIGTERM);
    ::pclose(output);
    std::filesystem::remove_all(dir);
}
