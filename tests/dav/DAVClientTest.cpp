// The client against a scripted server on loopback: the bytes on the wire, what each answer means,
// and the failures of the transport.
#include "core/DAVClient.h"
#include "support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

using Reply = ScriptedHttpServer::Reply;
using namespace std::literals;

// What a call gave: its result, or its error's text (a transport error's after "transport: ").
static std::string outcome(const std::function<std::string()>& call) try {
    return call();
} catch (const std::exception& error) {
    return (dynamic_cast<const DAVClient::TransportError*>(&error) ? "transport: " : "") + std::string(error.what());
}

using Row = std::tuple<char, std::vector<Reply>, std::string>; // the call, the answers, what it gives

// The call, the transport failure's text, and what the server sends before it hangs up (or stays silent).
static Row fail(char which, const std::string& text, std::string bytes = {}, bool hangUp = true) {
    return {which, {Reply::raw(std::move(bytes), hangUp)}, "transport: " + text};
}

static std::string verify(const std::string& url) {
    return outcome([&] { return DAVClient(url, "ada@example.org", "s3cret:pw", {500ms, 10s}).verify(), "ok"; });
}

TEST(DAVClient, BytesOnTheWire) {
    ScriptedHttpServer server;
    for (const int status : {207, 404, 201, 201})
        server.enqueue(Reply::status(status));
    // The path and query of the base URL are dropped: the vault is /dav/ on its host.
    DAVClient client(server.url() + "/vault/?q=1", "ada@example.org", "s3cret:pw");
    client.verify();
    EXPECT_EQ(client.listContactFiles(), std::set<std::string>{});
    const std::string note = "# Zoë\n" + std::string(2 << 20, '.'); // large enough for libcurl to add an Expect
    EXPECT_TRUE(client.createFile("Zoë & co.md", note));
    std::string wire;
    for (const auto& request : server.requests())
        wire += request.head;
    const std::string fields =
        "Host: " + server.url().substr(7) + "\r\nAuthorization: Basic YWRhQGV4YW1wbGUub3JnOnMzY3JldDpwdw==\r\n";
    EXPECT_EQ(wire, "PROPFIND /dav/ HTTP/1.1\r\n" + fields + "Depth: 0\r\n\r\n" +
                        "PROPFIND /dav/contacts/ HTTP/1.1\r\n" + fields + "Depth: 1\r\n\r\n" +
                        "MKCOL /dav/contacts/ HTTP/1.1\r\n" + fields + "\r\n" +
                        "PUT /dav/contacts/Zo%C3%AB%20&%20co.md HTTP/1.1\r\n" + fields +
                        "Content-Type: text/markdown\r\nIf-None-Match: *\r\nContent-Length: 2097159\r\n\r\n");
    EXPECT_TRUE(server.requests().back().body == note);
    EXPECT_EQ(server.requests().back().connection, 1); // one kept-alive connection for the whole job
    EXPECT_EQ(DAVClient::basicAuthorization("a", "bcd"), "Basic YTpiY2Q="); // the padding the one above lacks
}

// What each answer means to each call (which makes one request for each answer).
TEST(DAVClient, Answers) {
    ScriptedHttpServer server;
    DAVClient client(server.url(), "ada@example.org", "s3cret:pw", {500ms, 10s});
    const auto call = [&](char which) -> std::string {
        if (which == 'v') return client.verify(), "ok";
        if (which == 'c') return client.createFile("a.md", "x") ? "created" : "exists";
        return std::to_string(client.listContactFiles().size()) + " names";
    };
    const std::string bad = "Unexpected server response", head = "HTTP/1.1 207 Multi-Status\r\n";
    const std::string no = "Not authorised \u2014 check your email and app password";
    const auto s = [](int code, const std::string& body = {}) { return Reply::status(code, body); };
    for (const auto& [which, replies, expected] : std::vector<Row>{
             {'v', {s(401)}, no},
             {'v', {s(500)}, "Server error 500: "},
             {'l', {s(200, "<m><href>/a.md</href></m>")}, "Server error 200: "},
             {'l', {s(401)}, no},
             {'l', {s(404), s(405)}, "0 names"},
             {'l', {s(404), s(401)}, "Server error 401: "},
             {'l', {s(207, "<m a='" + std::string(5 << 20, 'x'))}, bad}, // past a bound
             {'c', {s(204)}, "created"},
             {'c', {s(401)}, no},
             {'c', {s(409)}, "Server error 409: "},
             // Stored, then the kept-alive connection closed without an answer: it is not sent again.
             fail('c', "Empty reply from server: the connection closed before the server answered, "s +
                           "and the request is not sent again"),
             {'v', {Reply::raw("garbage\r\n\r\n")}, bad},
             {'v', {Reply::raw(head + "no colon\r\n\r\n")}, bad},
             fail('l', "Transferred a partial file: transfer closed with 479 bytes remaining to read",
                  head + "Content-Length: 500\r\n\r\n<m><href>/a.md</href>"),
             fail('l', "Timeout was reached: Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds",
                  "", false),
             fail('v', "The server's answer was too large", head + "X: " + std::string(8 << 20, 'x') + "\r\n\r\n"),
         }) {
        SCOPED_TRACE(which + replies[0].bytes.substr(0, 40));
        server.clearRequests();
        for (const Reply& reply : replies)
            server.enqueue(reply);
        EXPECT_EQ(outcome([&, which = which] { return call(which); }), expected);
        EXPECT_EQ(server.requests().size(), replies.size()); // one request for each answer
    }
}

// Plain http goes to this computer only: to 127.0.0.2 the client does not connect (which would fail
// otherwise: nothing listens there). A refused connection gives libcurl's description once, with its
// detail. A certificate that no authority signed is refused.
TEST(DAVClient, ClearTextOnlyToThisComputerAndCertificatesChecked) {
    const std::string port = ScriptedHttpServer().url().substr(16); // nothing listens there once it is gone
    EXPECT_EQ(verify("http://127.0.0.2" + port), "Invalid server URL: plain http is only allowed for this computer "
                                                 "(localhost, 127.0.0.1 or ::1); the address must start with https://");
    const std::string refused = verify("http://localhost" + port);
    EXPECT_EQ(refused.substr(0, 75), "transport: Couldn't connect to server: Failed to connect to localhost port ");
    EXPECT_EQ(refused.find("Couldn't connect", 12), std::string::npos) << refused;
    FILE* server = ::popen(
        "cd \"$(mktemp -d)\" && { openssl req -x509 -newkey ed25519 -nodes -subj /CN=127.0.0.1 -keyout k -out k && "
        "timeout 30 openssl s_server -naccept 1 -www -accept 127.0.0.1:0 -cert k; } 2>/dev/null; rm -r \"$PWD\"",
        "r");
    char line[64] = "";
    while (std::fgets(line, sizeof line, server) && !std::string_view(line).starts_with("ACCEPT 127.0.0.1:")) {
    }
    EXPECT_EQ(verify("https://127.0.0.1:" + std::to_string(std::atoi(line + 17))),
              "transport: SSL peer certificate or SSH remote key was not OK: SSL certificate problem: self-signed "
              "certificate");
    ::pclose(server);
}
