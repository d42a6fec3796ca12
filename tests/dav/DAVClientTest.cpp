// The client against a scripted server on loopback: the bytes on the wire and every reading of
// the server's answers.
#include "core/DAVClient.h"
#include "core/HrefCollector.h"
#include "support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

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
    // Chunked framing, an empty 207 body, and a body that breaks off.
    server.enqueue(Reply::raw("HTTP/1.1 207 Multi-Status\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n<m><href>\r\n"
                              "14\r\n/dav/contacts/x.md</\r\nc\r\nhref></m>   \r\n0\r\n\r\n",
                              Reply::Then::keepAlive));
    EXPECT_EQ(client.listContactFiles(), Names{"x.md"});
    server.enqueue(Reply::status(207));
    EXPECT_EQ(client.listContactFiles(), Names{});
    server.enqueue(
        Reply::multistatus("<m><href>/dav/contacts/a.md</href><href>/dav/contacts/b.md</href><href>/dav/co"));
    EXPECT_EQ(client.listContactFiles(), (Names{"a.md", "b.md"}));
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
    // A listing past the collector's memory limit is no answer to work with.
    server.enqueue(
        Reply::multistatus("<m><href>" + std::string(HrefCollector::defaultMaxBytes + 1, 'a') + "</href></m>"));
    expectError(list, Kind::badResponse, 0, "Unexpected server response");
    server.enqueue(Reply::multistatus("<m><href>/dav/contacts/a.md</href></m>"));
    EXPECT_EQ(client.listContactFiles(), Names{"a.md"});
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
    DAVClient refused("http://127.0.0.1:" + std::to_string(closedPort()), "a", "b", quick);
    expectTransportError([&] { refused.verify(); }, "Couldn't connect to server");
    expectTransportError([&] { refused.verify(); }, "127.0.0.1", false);

    ScriptedHttpServer server;
    DAVClient client(server.url(), "a", "b", quick);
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
