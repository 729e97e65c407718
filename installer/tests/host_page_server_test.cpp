// The bridge's routes on both entry points, the loopback page server and the reverse proxy, over real
// loopback HTTP with the fake backend behind the proxy.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>

#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include "builder-shell/internal/host/beast_connection.h"
#include "builder-shell/internal/host/bridge.h"
#include "builder-shell/internal/host/page_server.h"
#include "builder-shell/internal/host/web_assets.h"
#include "host_test_support.h"
#include "internal/common/sha256.h"

#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZED 1
#endif
#endif
#ifdef ADDRESS_SANITIZED
#include <sanitizer/allocator_interface.h>
#include <sanitizer/asan_interface.h>
#endif

namespace builder::host {
namespace {

using namespace std::chrono_literals;
using testing::FakePayload;
using testing::httpRequest;
using testing::portOf;

const char kBackendGoneBody[] = "The local Builder stopped. Close and reopen the application.\n";

// A game-folder selection stand-in: it answers every request with its path so delegation is visible.
class RecordingOutput : public OutputRoutes {
  public:
    explicit RecordingOutput(bool needsChoice) : needsChoice_(needsChoice) {}
    bool NeedsChoice() override { return needsChoice_; }
    void ServeHTTP(Exchange &exchange) override {
        exchange.respond(withBody(200, "text/plain", "output route " + exchange.request().target));
    }

  private:
    bool needsChoice_;
};

class PageServerTest : public ::testing::Test {
  protected:
    void SetUp() override { start({}); }
    void TearDown() override {
        if (server_.stop) server_.stop();
    }

    void start(PageServerLimits limits) {
        if (server_.stop) server_.stop();
        auto server = StartRenderer([this](Exchange &exchange) { bridge_.ServeHTTP(exchange); }, limits);
        ASSERT_TRUE(server) << server.error().message;
        server_ = *server;
        bridge_.SetRendererURL(server_.url);
        port_ = portOf(server_.url);
        prefix_ = testing::pathOf(server_.url);
        prefix_.pop_back();
    }

    testing::HttpAnswer get(const std::string &path, const std::string &method = "GET",
                            const std::vector<std::pair<std::string, std::string>> &headers = {},
                            const std::string &body = "") {
        return httpRequest(port_, method, prefix_ + path, headers, body);
    }

    // Starts the fake backend through the real start-up and connects the proxy to it.
    void connectBackend(const std::string &options = "") {
        payload_ = std::make_unique<FakePayload>(options);
        Context context;
        BackendLimits limits;
        limits.closeWait = 1s;
        auto backend = StartBundledBackend(context, payload_->start(), limits);
        ASSERT_TRUE(backend) << backend.error().message;
        backend_ = *backend;
        bridge_.Connect(backend_->URL());
    }

    void TearDownBackend() {
        if (backend_) backend_->Stop();
    }

    ~PageServerTest() override { TearDownBackend(); }

    Bridge bridge_;
    PageServer server_;
    unsigned short port_ = 0;
    std::string prefix_;  // "/<token>"
    std::unique_ptr<FakePayload> payload_;
    std::shared_ptr<Backend> backend_;
};

TEST_F(PageServerTest, ShellRoutesAnswerTheirFilesStatusAndTheBootstrapPage) {
    struct Case {
        const char *method;
        const char *path;
        const char *contentType;
        std::string body;
    };
    const std::string bootstrap = webAsset("bootstrap.html");
    const Case cases[] = {
        {"GET", "/__shell/feedback.js", "text/javascript; charset=utf-8", webAsset("feedback.js")},
        {"GET", "/__shell/feedback.css", "text/css; charset=utf-8", webAsset("feedback.css")},
        {"GET", "/__shell/start.js", "text/javascript", webAsset("start.js")},
        {"POST", "/__shell/start.js", "text/javascript", webAsset("start.js")},
        {"GET", "/", "text/html; charset=utf-8", bootstrap},
        {"GET", "/somewhere/else?x=1", "text/html; charset=utf-8", bootstrap},
        // A feedback file asked for with another method falls through to the later rows.
        {"POST", "/__shell/feedback.js", "text/html; charset=utf-8", bootstrap},
        {"GET", "/__shell/output/", "text/plain; charset=utf-8", "404 page not found\n"},
        {"POST", "/__shell/output/state", "text/plain; charset=utf-8", "404 page not found\n"},
    };
    for (const auto &c : cases) {
        const auto answer = get(c.path, c.method);
        const int status = std::string(c.body) == "404 page not found\n" ? 404 : 200;
        EXPECT_EQ(answer.status, status) << c.method << " " << c.path;
        EXPECT_EQ(answer.header("Content-Type"), c.contentType) << c.method << " " << c.path;
        EXPECT_EQ(answer.body, c.body) << c.method << " " << c.path;
    }
    EXPECT_EQ(get("/__shell/output/").header("X-Content-Type-Options"), "nosniff");
    // A HEAD answers the headers of the same page without its body.
    const auto head = get("/", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(bootstrap.size()));
    EXPECT_TRUE(head.body.empty());
}

TEST_F(PageServerTest, StatusFollowsProgressFailureSelectionAndConnection) {
    const auto status = [&](const char *method) {
        const auto answer = get("/__shell/status", method);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.header("Content-Type"), "application/json");
        EXPECT_EQ(answer.header("Cache-Control"), "no-store");
        return answer.body;
    };
    const std::string url = server_.url;
    EXPECT_EQ(status("GET"),
              "{\"chooseOutput\":false,\"failed\":false,\"message\":\"\",\"ready\":false,\"url\":\"" + url +
                  "\"}\n");
    bridge_.Progress("Verifying \"payload\" 3/7…");
    EXPECT_EQ(status("GET"), status("POST"));
    EXPECT_EQ(
        status("GET"),
        "{\"chooseOutput\":false,\"failed\":false,\"message\":\"Verifying \\\"payload\\\" 3/7…\",\"ready\":"
        "false,\"url\":\"" +
            url + "\"}\n");
    bridge_.SetOutputSelection(std::make_shared<RecordingOutput>(true));
    EXPECT_NE(status("GET").find("{\"chooseOutput\":true,"), std::string::npos);
    bridge_.Fail(makeError("payload: manifest missing"));
    EXPECT_EQ(status("GET"),
              "{\"chooseOutput\":true,\"failed\":true,\"message\":\"payload: manifest missing\","
              "\"ready\":false,\"url\":\"" +
                  url + "\"}\n");
    bridge_.SetOutputSelection(std::make_shared<RecordingOutput>(false));
    bridge_.Connect(*ValidateAddress(1, "http://127.0.0.1:9/0123456789abcdef0123456789abcdef0123/"));
    EXPECT_NE(status("POST").find("\"ready\":true,"), std::string::npos);
}

TEST_F(PageServerTest, PathsOutsideTheTokenPrefixAnswer404) {
    const std::string token = prefix_.substr(1);
    const std::string other = std::string(36, token[0] == 'a' ? 'b' : 'a');
    for (const std::string &target :
         {std::string("/"), "/" + token, "/" + token + "x/", "/" + other + "/",
          std::string("/__shell/status"), "//" + token + "/", "/" + token.substr(0, 35) + "/"}) {
        const auto answer = httpRequest(port_, "GET", target);
        EXPECT_EQ(answer.status, 404) << target;
        EXPECT_EQ(answer.body, "404 page not found\n") << target;
        EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
    }
    EXPECT_EQ(httpRequest(port_, "GET", "/" + token + "/").status, 200);
}

TEST_F(PageServerTest, OutputRoutesReachTheSelectionOnlyOnThePageServer) {
    bridge_.SetOutputSelection(std::make_shared<RecordingOutput>(true));
    const auto answer = get("/__shell/output/state?x=1", "POST");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "output route /__shell/output/state?x=1");

    // The web view's own origin never serves them, and never proxies.
    bridge_.Connect(*ValidateAddress(1, "http://127.0.0.1:9/0123456789abcdef0123456789abcdef0123/"));
    const auto origin = bridge_.Bootstrap(Request::make("GET", "/__shell/output/", {}));
    EXPECT_EQ(origin.status, 404);
    EXPECT_EQ(origin.body, "404 page not found\n");
    const auto page = bridge_.Bootstrap(Request::make("GET", "/workshop/index.html", {}));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, webAsset("bootstrap.html"));
    const auto status = bridge_.Bootstrap(Request::make("POST", "/__shell/status", {}));
    EXPECT_NE(status.body.find("\"ready\":true"), std::string::npos);
    const auto script = bridge_.Bootstrap(Request::make("GET", "/__shell/feedback.css", {}));
    EXPECT_EQ(script.body, webAsset("feedback.css"));
}

TEST_F(PageServerTest, ProxyKeepsMethodRawPathQueryHostHeadersAndBody) {
    connectBackend();
    const std::string backendPath = backend_->URL().path;
    const std::string body(300000, 'b');
    const auto answer =
        get("/echo/a%2Fb/../c?x=1&y=%20z", "PUT",
            {{"X-Custom", "kept"}, {"Connection", "keep-alive, X-Drop"}, {"X-Drop", "gone"}}, body);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto echo = nlohmann::json::parse(answer.body);
    EXPECT_EQ(echo["method"], "PUT");
    EXPECT_EQ(echo["target"], backendPath + "echo/a%2Fb/../c?x=1&y=%20z");
    EXPECT_EQ(echo["bodyLength"], body.size());
    std::map<std::string, std::string> headers;
    for (const auto &pair : echo["headers"]) headers[pair[0]] = pair[1];
    EXPECT_EQ(headers["Host"], "127.0.0.1:" + std::to_string(port_));
    EXPECT_EQ(headers["X-Custom"], "kept");
    EXPECT_EQ(headers.count("X-Drop"), 0u);
    EXPECT_EQ(headers.count("Connection") ? headers["Connection"] : "", "");

    // A chunked body arrives whole as well.
    const auto chunked = get("/echo", "POST", {{"Transfer-Encoding", "chunked"}}, "");
    EXPECT_EQ(chunked.status, 200);

    // The bare root of the backend.
    const auto root = get("/");
    EXPECT_NE(root.body.find("Workshop ready"), std::string::npos);
}

TEST_F(PageServerTest, ProxyFollowsNoRedirectAndDecodesNothing) {
    connectBackend();
    const auto redirect = get("/redirect");
    EXPECT_EQ(redirect.status, 302);
    EXPECT_EQ(redirect.header("Location"), backend_->URL().path + "echo?moved=1");

    const auto direct = httpRequest(backend_->URL().port, "GET", backend_->URL().path + "gzip",
                                    {{"Accept-Encoding", "gzip"}});
    const auto proxied = get("/gzip", "GET", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(proxied.status, 200);
    EXPECT_EQ(proxied.header("Content-Encoding"), "gzip");
    EXPECT_EQ(proxied.body, direct.body);
    ASSERT_GE(proxied.body.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(proxied.body[0]), 0x1f);

    // A HEAD gets the headers of the same answer and no body.
    const auto head = get("/gzip", "HEAD", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), std::to_string(direct.body.size()));
    EXPECT_EQ(head.header("Content-Encoding"), "gzip");
    EXPECT_TRUE(head.body.empty());
}

TEST_F(PageServerTest, ProxyStreamsAsTheBackendSends) {
    connectBackend();
    // The request limit covers reading the request only: a long answer is never cut.
    PageServerLimits limits;
    limits.readRequest = 300ms;
    start(limits);
    bridge_.Connect(backend_->URL());

    namespace beast = boost::beast;
    namespace http = beast::http;
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket(ioc);
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_});
    http::request<http::empty_body> request(http::verb::get, prefix_ + "/stream?chunks=4&delay=0.4", 11);
    request.set(http::field::host, "127.0.0.1");
    http::write(socket, request);
    const auto sent = std::chrono::steady_clock::now();
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    http::read_header(socket, buffer, parser);
    EXPECT_EQ(parser.get()[http::field::transfer_encoding], "chunked");
    while (parser.get().body().empty()) http::read_some(socket, buffer, parser);
    // The first piece comes while the backend still has 1.2 s of sending ahead of it.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1100ms);
    EXPECT_EQ(parser.get().body(), "chunk 0\n");
    http::read(socket, buffer, parser);
    EXPECT_EQ(parser.get().body(), "chunk 0\nchunk 1\nchunk 2\nchunk 3\n");
}

TEST_F(PageServerTest, ProxyPassesWebSocketUpgrades) {
    connectBackend();
    namespace beast = boost::beast;
    boost::asio::io_context ioc;
    beast::websocket::stream<boost::asio::ip::tcp::socket> socket(ioc);
    socket.next_layer().connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_});
    socket.handshake("127.0.0.1:" + std::to_string(port_), prefix_ + "/ws");
    for (const std::string &message : {std::string("hello workshop"), std::string(100000, 'w')}) {
        socket.text(true);
        socket.write(boost::asio::buffer(message));
        beast::flat_buffer buffer;
        socket.read(buffer);
        const std::string echoed = beast::buffers_to_string(buffer.data());
        EXPECT_EQ(echoed.size(), message.size());
        EXPECT_TRUE(echoed == message);
    }
    socket.close(beast::websocket::close_code::normal);
}

TEST_F(PageServerTest, ProxyAnswers502WhenTheBackendIsGone) {
    connectBackend();
    EXPECT_EQ(get("/echo").status, 200);
    backend_->Stop();
    for (const char *method : {"GET", "POST"}) {
        const auto answer = get("/echo", method, {}, "body");
        EXPECT_EQ(answer.status, 502);
        EXPECT_EQ(answer.body, kBackendGoneBody);
        EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
    }
    // The shell's own routes keep working.
    EXPECT_EQ(get("/__shell/status").status, 200);
}

TEST_F(PageServerTest, ProxyIgnoresProxiesNamedInTheEnvironment) {
    for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy"}) setenv(name, "http://127.0.0.1:9", 1);
    connectBackend();
    const auto answer = get("/echo");
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(backend_->RequestClose());
}

TEST_F(PageServerTest, KeptAliveConnectionCarriesShellAndProxiedRequests) {
    connectBackend();
    namespace beast = boost::beast;
    namespace http = beast::http;
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket(ioc);
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_});
    beast::flat_buffer buffer;
    for (const char *path : {"/echo?1", "/__shell/status", "/echo?2", "/gzip", "/echo?3"}) {
        http::request<http::empty_body> request(http::verb::get, prefix_ + path, 11);
        request.set(http::field::host, "127.0.0.1");
        http::write(socket, request);
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        EXPECT_EQ(response.result_int(), 200u) << path;
        EXPECT_TRUE(response.keep_alive()) << path;
    }
}

// A raw client that sends what it is told and reports when the server closes.
class RawClient {
  public:
    explicit RawClient(unsigned short port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    bool send(const std::string &text) {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Reads until `text` has arrived; false when the server closed first or the time ran out.
    bool readUntil(const std::string &text, std::chrono::milliseconds limit, std::string &received) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        while (received.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            received.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }
    // Reads and drops `bytes`; false when the server closed first or the time ran out.
    bool readAtLeast(std::size_t bytes, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        while (bytes > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            const ssize_t got = recv(fd_, buffer, std::min(bytes, sizeof buffer), 0);
            if (got <= 0) return false;
            bytes -= static_cast<std::size_t>(got);
        }
        return true;
    }
    // Says it will send no more, and keeps reading.
    void halfClose() { shutdown(fd_, SHUT_WR); }
    // Goes away: a send blocked on another thread returns, and the close resets the connection when an
    // answer is left unread.
    void leave() { shutdown(fd_, SHUT_RDWR); }
    // Closes at once; what the server sent and nobody read resets the connection.
    void hangUp() {
        close(fd_);
        fd_ = -1;
    }
    // Reads until the server closes or the time is up; true when it closed.
    bool closedWithin(std::chrono::milliseconds limit, std::string *received = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return true;
            if (received) received->append(buffer, static_cast<std::size_t>(got));
        }
    }

  private:
    int fd_ = -1;
};

TEST_F(PageServerTest, ProxyRelaysChunkedBodiesAndAnswersExpectContinue) {
    connectBackend();
    RawClient chunked(port_);
    chunked.send("POST " + prefix_ +
                 "/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                 "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    std::string received;
    EXPECT_TRUE(chunked.closedWithin(5s, &received));
    EXPECT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received;
    EXPECT_NE(received.find("\"body\": \"hello world\""), std::string::npos) << received;

    // A client that waits for permission before its body gets it, and its body arrives.
    RawClient waiting(port_);
    waiting.send("PUT " + prefix_ +
                 "/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\nConnection: "
                 "close\r\n\r\n");
    received.clear();
    EXPECT_FALSE(waiting.closedWithin(1s, &received));
    EXPECT_EQ(received, "HTTP/1.1 100 Continue\r\n\r\n");
    waiting.send("ping");
    received.clear();
    EXPECT_TRUE(waiting.closedWithin(5s, &received));
    EXPECT_NE(received.find("\"body\": \"ping\""), std::string::npos) << received;
    EXPECT_EQ(received.find("Expect"), std::string::npos) << received;
}

// A body whose byte at offset i is i % 251: a piece lost, repeated or out of order changes its digest.
std::string patterned(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 251);
    return body;
}

TEST_F(PageServerTest, LargeBodiesArriveWholeInEveryFraming) {
    connectBackend();
    namespace http = boost::beast::http;
    // Answers whose byte at offset i is i % 251: a piece lost, repeated or out of order shows.
    constexpr std::size_t kSize = 6 << 20;
    for (const char *framing : {"length", "chunked", "close"}) {
        const auto answer = get("/large?mib=6&framing=" + std::string(framing));
        EXPECT_EQ(answer.status, 200) << framing;
        ASSERT_EQ(answer.body.size(), kSize) << framing;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < kSize; ++i)
            wrong += static_cast<unsigned char>(answer.body[i]) != i % 251;
        EXPECT_EQ(wrong, 0u) << framing;
    }
    // Uploads of the same kind, by length and in chunks.
    const std::string body = patterned(kSize + 12345);
    const std::string digest = toHex(sha256Of(body));
    for (const bool chunked : {false, true}) {
        boost::asio::io_context ioc;
        boost::asio::ip::tcp::socket socket(ioc);
        socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port_});
        http::request<http::string_body> request(http::verb::put, prefix_ + "/echo", 11);
        request.set(http::field::host, "127.0.0.1");
        request.body() = body;
        request.prepare_payload();
        if (chunked) request.chunked(true);
        http::write(socket, request);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> response;
        response.body_limit(UINT64_MAX);  // the echo holds the body, escaped
        http::read(socket, buffer, response);
        EXPECT_EQ(response.get().result_int(), 200u) << chunked;
        const auto echo = nlohmann::json::parse(response.get().body());
        EXPECT_EQ(echo["bodyLength"], body.size()) << chunked;
        EXPECT_EQ(echo["bodySha256"], digest) << chunked;
    }
}

TEST_F(PageServerTest, RequestsBeyondAParserLimitAreAnsweredAndNeverEndTheServer) {
    connectBackend();
    const std::string huge(70000, 'n');
    std::string overLimit;  // past the 1 MiB header limit, without the blank line that would end it
    while (overLimit.size() <= (1u << 20)) overLimit += "X-Filler: " + std::string(60000, 'f') + "\r\n";
    struct Case {
        const char *what;
        std::string request;
        const char *status;
    } cases[] = {
        {"header name over 64 KiB", "GET " + prefix_ + "/__shell/status HTTP/1.1\r\n" + huge + ": 1\r\n\r\n",
         "431"},
        {"header value over 64 KiB", "GET " + prefix_ + "/echo HTTP/1.1\r\nX-Long: " + huge + "\r\n\r\n",
         "431"},
        // What a page elsewhere makes a browser send before a request with a long header name of its own.
        {"preflight naming a long header",
         "OPTIONS " + prefix_ +
             "/__shell/status HTTP/1.1\r\nOrigin: http://elsewhere.example\r\n"
             "Access-Control-Request-Method: PUT\r\nAccess-Control-Request-Headers: x-" +
             huge + "\r\n\r\n",
         "431"},
        {"header section over 1 MiB", "GET " + prefix_ + "/ HTTP/1.1\r\n" + overLimit, "431"},
        {"header line without a colon", "GET " + prefix_ + "/ HTTP/1.1\r\nno colon here\r\n\r\n", "400"},
        {"chunk size that is not a number",
         "POST " + prefix_ + "/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n",
         "400"},
        {"chunk longer than its size",
         "POST " + prefix_ + "/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n",
         "400"},
    };
    for (const Case &c : cases) {
        RawClient client(port_);
        client.send(c.request);
        std::string received;
        EXPECT_TRUE(client.closedWithin(5s, &received)) << c.what;
        EXPECT_EQ(received.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.what << ": " << received;
    }
    EXPECT_EQ(get("/__shell/status").status, 200);
    EXPECT_EQ(get("/echo").status, 200);
}

// This process's threads and open descriptors.
std::pair<std::size_t, std::size_t> threadsAndDescriptors() {
    const auto count = [](const char *folder) {
        std::size_t entries = 0;
        if (DIR *dir = opendir(folder)) {
            while (dirent *entry = readdir(dir)) entries += entry->d_name[0] != '.';
            closedir(dir);
        }
        return entries;
    };
    return {count("/proc/self/task"), count("/proc/self/fd")};
}

TEST_F(PageServerTest, AbandonedProxiedRequestsAreCancelledAndLeaveNothingBehind) {
    connectBackend();
    const auto hangs = [&] {
        return nlohmann::json::parse(
            httpRequest(backend_->URL().port, "GET", backend_->URL().path + "hangs").body);
    };
    const auto before = threadsAndDescriptors();
    {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 50; ++i) {
            clients.push_back(std::make_unique<RawClient>(port_));
            clients.back()->send("GET " + prefix_ + "/hang HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        ASSERT_TRUE(testing::waitFor([&] { return hangs()["waiting"] == 50; }, 10s)) << hangs();
    }
    // Every client went away: each request is given up at the backend, and its thread and descriptors
    // are freed.
    EXPECT_TRUE(testing::waitFor([&] { return hangs()["abandoned"] == 50; }, 5s)) << hangs();
    EXPECT_TRUE(testing::waitFor(
        [&] {
            const auto now = threadsAndDescriptors();
            return now.first <= before.first && now.second <= before.second;
        },
        5s))
        << threadsAndDescriptors().first << " threads, " << threadsAndDescriptors().second
        << " descriptors; before: " << before.first << ", " << before.second;
}

// Waits, as long as a loaded machine may need, until this process holds no more threads and descriptors
// than `before` (plus `clientDescriptors` the test itself still holds).
::testing::AssertionResult settlesBackTo(std::pair<std::size_t, std::size_t> before,
                                         std::size_t clientDescriptors = 0) {
    std::pair<std::size_t, std::size_t> now;
    if (testing::waitFor(
            [&] {
                now = threadsAndDescriptors();
                return now.first <= before.first && now.second <= before.second + clientDescriptors;
            },
            20s)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << now.first << " threads, " << now.second << " descriptors; before: " << before.first << ", "
           << before.second << " (+" << clientDescriptors << " held by the test)";
}

// The misbehaving backend's count of its handlers still running on a route.
int activeOn(const Backend &backend, const char *route) {
    const auto answer = httpRequest(backend.URL().port, "GET", backend.URL().path + "active");
    return nlohmann::json::parse(answer.body)[route].get<int>();
}

// One kept-alive connection for requests that must share it; every answer is read whole.
class KeptConnection {
  public:
    explicit KeptConnection(unsigned short port) : socket_(ioc_) {
        socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
        timeval timeout{10, 0};
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    boost::beast::http::response<boost::beast::http::string_body> ask(boost::beast::http::verb method,
                                                                      const std::string &target) {
        boost::beast::http::request<boost::beast::http::empty_body> request(method, target, 11);
        request.set(boost::beast::http::field::host, "127.0.0.1");
        boost::beast::http::write(socket_, request);
        return read(method == boost::beast::http::verb::head);
    }
    // Sends a request as raw text.
    boost::beast::http::response<boost::beast::http::string_body> send(const std::string &request) {
        boost::asio::write(socket_, boost::asio::buffer(request));
        return read(false);
    }

  private:
    boost::beast::http::response<boost::beast::http::string_body> read(bool head) {
        boost::beast::http::response_parser<boost::beast::http::string_body> answer;
        answer.skip(head);
        boost::beast::http::read(socket_, buffer_, answer);
        return answer.release();
    }

    boost::asio::io_context ioc_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

TEST_F(PageServerTest, AnswerGivenBeforeTheBodyIsSentReachesTheClient) {
    connectBackend();
    const std::string body(8 << 20, 'u');
    struct Case {
        const char *what;
        const char *route;
        const char *expect;
        const char *status;
        const char *text;
    } cases[] = {
        {"refusal", "refuse", "", "413", "upload refused by the workshop\n"},
        {"refusal to a client waiting to continue", "refuse", "Expect: 100-continue\r\n", "413",
         "upload refused by the workshop\n"},
        // A backend that answers nothing still makes a failed exchange.
        {"hang-up", "hangup", "", "502", kBackendGoneBody},
    };
    const auto before = threadsAndDescriptors();
    for (const Case &c : cases) {
        RawClient client(port_);
        client.send("POST " + prefix_ + "/" + c.route + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n" + c.expect + "\r\n");
        std::string received;
        // A client that asked first sends its body once it hears something.
        if (*c.expect) {
            EXPECT_TRUE(client.readUntil("\r\n\r\n", 10s, received)) << c.what;
        }
        std::thread upload([&] { client.send(body); });
        EXPECT_TRUE(client.closedWithin(30s, &received)) << c.what;
        upload.join();
        const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
        if (*c.expect && received.rfind(interim, 0) == 0) received.erase(0, interim.size());
        EXPECT_EQ(received.rfind(std::string("HTTP/1.1 ") + c.status + " ", 0), 0u)
            << c.what << ": " << received;
        EXPECT_NE(received.find("\r\nConnection: close\r\n"), std::string::npos)
            << c.what << ": " << received;
        EXPECT_EQ(received.substr(received.find("\r\n\r\n") + 4), c.text) << c.what;
    }
    EXPECT_TRUE(settlesBackTo(before));
}

TEST_F(PageServerTest, Http10ClientGetsNoInterimAnswer) {
    connectBackend();
    RawClient client(port_);
    client.send("POST " + prefix_ +
                "/echo HTTP/1.0\r\nHost: x\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\nping");
    std::string received;
    EXPECT_TRUE(client.closedWithin(10s, &received));
    EXPECT_EQ(received.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << received;
    EXPECT_NE(received.find("\"body\": \"ping\""), std::string::npos) << received;
}

TEST_F(PageServerTest, TunnelEndsWhenEitherSideEnds) {
    connectBackend();
    constexpr int kTunnels = 20;
    // Clients that asked for a WebSocket on the route.
    const auto upgraded = [&](const char *route) {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < kTunnels; ++i) {
            clients.push_back(std::make_unique<RawClient>(port_));
            clients.back()->send(
                "GET " + prefix_ + "/" + route +
                " HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        }
        return clients;
    };
    const auto before = threadsAndDescriptors();
    {
        // The clients leave a backend that keeps quiet and never closes its side.
        auto clients = upgraded("silent-ws");
        for (auto &client : clients) {
            std::string received;
            EXPECT_TRUE(client->readUntil("\r\n\r\n", 10s, received));
            EXPECT_EQ(received.rfind("HTTP/1.1 101 ", 0), 0u) << received;
        }
        ASSERT_TRUE(testing::waitFor([&] { return activeOn(*backend_, "silent-ws") == kTunnels; }, 10s));
    }
    EXPECT_TRUE(settlesBackTo(before));

    // The backend ends while the clients keep quiet and keep their sockets: each sees the end, and the
    // tunnels are freed all the same.
    auto clients = upgraded("ws-close");
    for (auto &client : clients) {
        std::string received;
        EXPECT_TRUE(client->closedWithin(10s, &received));
        EXPECT_EQ(received.rfind("HTTP/1.1 101 ", 0), 0u) << received;
    }
    EXPECT_TRUE(settlesBackTo(before, kTunnels));
}

TEST_F(PageServerTest, TunnelEndsWhateverIsInFlight) {
    connectBackend();
    // Enough tunnels at once to meet the moment when one direction finishes a write just as the other
    // ends the tunnel. The limits allow for a sanitizer build sharing two cores with other tests.
    constexpr int kTunnels = 30;
    constexpr auto kEnd = 10s;
    const std::string ask =
        " HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    enum class Client { HalfCloses, HalfClosesAndStopsReading, Closes, Streams };
    struct Case {
        const char *what;
        const char *route;
        Client client;
    } cases[] = {
        {"backend streams, client half-closes", "ws-flood", Client::HalfCloses},
        {"backend streams, client half-closes and reads nothing more", "ws-flood",
         Client::HalfClosesAndStopsReading},
        {"backend streams, client closes", "ws-flood", Client::Closes},
        {"client streams, backend closes", "ws-drop", Client::Streams},
    };
    const auto before = threadsAndDescriptors();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> ended{0};
        // Kept until the tunnels are seen to end: a client that stops reading keeps its socket open.
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < kTunnels; ++i) clients.push_back(std::make_unique<RawClient>(port_));
        std::vector<std::thread> tunnels;
        for (auto &each : clients) {
            tunnels.emplace_back([&, &client = *each] {
                client.send("GET " + prefix_ + "/" + c.route + ask);
                std::string received;
                if (!client.readUntil("\r\n\r\n", 10s, received) || received.rfind("HTTP/1.1 101 ", 0) != 0)
                    return;
                switch (c.client) {
                    case Client::HalfCloses:
                        // The end must reach the client while the backend's bytes are still coming.
                        if (!client.readAtLeast(1 << 20, 10s)) return;
                        client.halfClose();
                        ended += client.closedWithin(kEnd);
                        return;
                    case Client::HalfClosesAndStopsReading:
                        // Reads on a little while the half-close travels (so that a write of the proxy's
                        // can complete in part just as the end comes), then never again: the rest of that
                        // write can never go out, and the end must not wait for it.
                        if (!client.readAtLeast(1 << 20, 10s)) return;
                        for (int i = 0; i < 50; ++i) {
                            if (!client.readAtLeast(16 << 10, 10s)) return;
                            std::this_thread::sleep_for(2ms);
                        }
                        client.halfClose();
                        ++ended;
                        return;
                    case Client::Closes:
                        if (!client.readAtLeast(1 << 20, 10s)) return;
                        client.hangUp();
                        ++ended;
                        return;
                    case Client::Streams: {
                        const std::string piece(65536, 's');
                        std::thread sending([&] {
                            while (client.send(piece)) {
                            }
                        });
                        ended += client.closedWithin(kEnd);
                        client.leave();
                        sending.join();
                        return;
                    }
                }
            });
        }
        for (auto &tunnel : tunnels) tunnel.join();
        EXPECT_EQ(ended, kTunnels);
        // The backend's side of every tunnel ends too, and every thread and descriptor the tunnels held
        // comes back (but for the clients' own sockets, still open).
        EXPECT_TRUE(testing::waitFor([&] { return activeOn(*backend_, "ws-flood") == 0; }, kEnd))
            << activeOn(*backend_, "ws-flood") << " backend streams still running";
        const std::size_t open = c.client == Client::Closes ? 0 : kTunnels;
        EXPECT_TRUE(settlesBackTo(before, open));
    }
    EXPECT_TRUE(settlesBackTo(before));
}

TEST_F(PageServerTest, BytesPastAnAnswerNeverBecomeTheNextAnswer) {
    connectBackend();
    using boost::beast::http::verb;
    struct Case {
        verb method;
        const char *kind;
        unsigned status;
    } cases[] = {
        {verb::get, "length", 200},  // past the Content-Length
        {verb::get, "204", 204},     // a body on an answer that has none
        {verb::head, "head", 200},   // a body on the answer to HEAD
        {verb::get, "switch", 502},  // a protocol switch nobody asked for
        {verb::get, "late", 200},    // past the Content-Length, after a pause
    };
    int late = 0;
    for (const Case &c : cases) {
        KeptConnection connection(port_);
        const auto answer = connection.ask(c.method, prefix_ + "/extra?kind=" + c.kind);
        EXPECT_EQ(answer.result_int(), c.status) << c.kind;
        ASSERT_TRUE(answer.keep_alive()) << c.kind;
        if (std::string(c.kind) == "late") {
            ++late;
            ASSERT_TRUE(testing::waitFor([&] { return activeOn(*backend_, "late-sent") == late; }, 10s));
        }
        const auto next = connection.ask(verb::get, prefix_ + "/echo?second");
        EXPECT_EQ(next.result_int(), 200u) << c.kind << ": " << next;
        EXPECT_EQ(next.count("X-Smuggled"), 0u) << c.kind;
        EXPECT_NE(next.body().find("\"target\": \"" + backend_->URL().path + "echo?second\""),
                  std::string::npos)
            << c.kind << ": " << next.body();
    }
}

// A body larger than every queue between a client and the backend can hold together: loopback's receive
// buffers grow to tens of MiB, and a body they swallow whole lets a backend that echoes it finish by itself.
constexpr std::size_t kUnswallowed = std::size_t{1} << 30;

// Sends a body of kUnswallowed bytes, `piece` over and over, on a thread of its own and returns once nothing
// more goes out for a while: every queue between the client and the backend is full. The thread ends when
// the client leaves.
std::thread sendUntilStalled(RawClient &client, const std::string &piece) {
    auto sent = std::make_shared<std::atomic<std::size_t>>(0);
    std::thread sending([&client, piece, sent] {
        for (std::size_t at = 0; at < kUnswallowed; at += piece.size()) {
            if (!client.send(piece)) return;
            *sent = at + piece.size();
        }
    });
    std::size_t last = SIZE_MAX;
    for (int i = 0; i < 60 && *sent != last; ++i) {
        last = *sent;
        std::this_thread::sleep_for(500ms);
    }
    return sending;
}

TEST_F(PageServerTest, BackendThatEchoesWhileReadingNeverWedgesTheProxy) {
    connectBackend();
    std::string body(16 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7) >> 3);
    const std::string head =
        "PUT " + prefix_ +
        "/duplex HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    const auto before = threadsAndDescriptors();
    {
        // A client that reads while it sends gets the whole echo.
        RawClient client(port_);
        client.send(head);
        std::thread upload([&] { client.send(body); });
        std::string received;
        EXPECT_TRUE(client.closedWithin(60s, &received));
        upload.join();
        EXPECT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received.substr(0, 200);
        const auto end = received.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(received.size() - end - 4, body.size());
        EXPECT_TRUE(received.compare(end + 4, std::string::npos, body) == 0);
    }
    {
        // A client that sends without reading wedges every queue on the way, then leaves. The backend's
        // handler is still reading then, since the body is more than the queues can hold.
        RawClient client(port_);
        client.send("PUT " + prefix_ +
                    "/duplex HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(kUnswallowed) + "\r\n\r\n");
        std::thread upload = sendUntilStalled(client, body.substr(0, 65536));
        EXPECT_TRUE(testing::waitFor([&] { return activeOn(*backend_, "duplex") == 1; }, 10s));
        client.leave();
        upload.join();
    }
    EXPECT_TRUE(testing::waitFor([&] { return activeOn(*backend_, "duplex") == 0; }, 20s))
        << "the backend connection outlived its client";
    EXPECT_TRUE(settlesBackTo(before));
}

TEST_F(PageServerTest, ConnectToABackendThatStoppedAcceptingFollowsTheClientAndEnds) {
    connectBackend();
    // The stall starts and ends on a connection the backend took before it.
    KeptConnection control(backend_->URL().port);
    const auto ask = [&](const std::string &route) {
        return control.ask(boost::beast::http::verb::get, backend_->URL().path + route).body();
    };
    ASSERT_EQ(ask("stall-accept?seconds=120"), "stalled\n");

    const auto before = threadsAndDescriptors();
    {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 20; ++i) {
            clients.push_back(std::make_unique<RawClient>(port_));
            clients.back()->send("GET " + prefix_ + "/echo HTTP/1.1\r\nHost: x\r\n\r\n");
        }
        // Every request waits on its connect, each on a thread of its own.
        ASSERT_TRUE(
            testing::waitFor([&] { return threadsAndDescriptors().first >= before.first + 20; }, 10s));
    }
    // The clients left: their connects are given up while the backend still stalls.
    EXPECT_TRUE(settlesBackTo(before));

    // A client that waits gets the failed exchange once the connect time has passed.
    ReverseProxy hasty(backend_->URL(), 300ms);
    auto hastyServer = StartRenderer([&](Exchange &exchange) { exchange.forward(hasty); });
    ASSERT_TRUE(hastyServer);
    const auto answer =
        httpRequest(portOf(hastyServer->url), "GET", testing::pathOf(hastyServer->url) + "echo");
    EXPECT_EQ(answer.status, 502);
    EXPECT_EQ(answer.body, kBackendGoneBody);
    hastyServer->stop();

    EXPECT_EQ(ask("resume"), "resumed\n");
    EXPECT_EQ(get("/echo").status, 200);
}

enum class Framing { None, Length, Chunked };

// A request to the backend's echo that closes its connection after the answer, its body sent as framed.
std::string echoRequest(const std::string &prefix, const std::string &method, Framing framing,
                        const std::string &body) {
    std::string request = method + " " + prefix + "/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    if (framing == Framing::Length) {
        return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    if (framing == Framing::None) return request + "\r\n";
    request += "Transfer-Encoding: chunked\r\n\r\n";
    constexpr std::size_t kChunk = 65536;
    for (std::size_t at = 0; at < body.size(); at += kChunk) {
        const std::string chunk = body.substr(at, kChunk);
        std::ostringstream size;
        size << std::hex << chunk.size();
        request += size.str() + "\r\n" + chunk + "\r\n";
    }
    return request + "0\r\n\r\n";
}

// Takes the backend's echo of a request out of a whole answer: true when it was the backend's own 200
// and the backend received `body` whole.
::testing::AssertionResult echoedWhole(const std::string &received, const std::string &body) {
    const auto end = received.find("\r\n\r\n");
    if (end == std::string::npos || received.rfind("HTTP/1.1 200 ", 0) != 0) {
        return ::testing::AssertionFailure() << "answer: " << received.substr(0, 300);
    }
    const auto echo = nlohmann::json::parse(received.substr(end + 4), nullptr, false);
    if (echo.is_discarded() || echo["bodyLength"] != body.size() ||
        echo["bodySha256"] != toHex(sha256Of(body))) {
        return ::testing::AssertionFailure() << "echo: " << received.substr(end + 4, 300);
    }
    return ::testing::AssertionSuccess();
}

// True when a whole answer is the proxy's failed exchange, closing its connection.
::testing::AssertionResult failedExchange(const std::string &received) {
    const auto end = received.find("\r\n\r\n");
    const std::string head = received.substr(0, end == std::string::npos ? 300 : end + 2);
    if (end == std::string::npos || head.rfind("HTTP/1.1 502 ", 0) != 0 ||
        head.find("\r\nConnection: close\r\n") == std::string::npos ||
        received.substr(end + 4) != kBackendGoneBody) {
        return ::testing::AssertionFailure() << "answer: " << received.substr(0, 300);
    }
    return ::testing::AssertionSuccess();
}

TEST_F(PageServerTest, RequestOnABackendConnectionClosedWhileIdleGoesOnAFreshConnection) {
    connectBackend();
    struct Case {
        const char *method;
        Framing framing;
    } cases[] = {
        {"GET", Framing::None},
        {"POST", Framing::Length},
        {"POST", Framing::Chunked},
        {"PATCH", Framing::Length},
    };
    int closed = 0;
    for (const Case &c : cases) {
        const std::string request = echoRequest(prefix_, c.method, c.framing, "hello");
        SCOPED_TRACE(request.substr(0, request.find("\r\n\r\n")));
        RawClient client(port_);
        client.send("GET " + prefix_ + "/idle-close?when=after HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string received;
        ASSERT_TRUE(client.readUntil("kept\n", 10s, received)) << received;
        // The backend has closed the connection the proxy keeps for this client.
        ASSERT_TRUE(testing::waitFor([&] { return activeOn(*backend_, "idle-closed") == closed + 1; }, 10s));
        ++closed;
        const int heads = activeOn(*backend_, "echo-heads");
        received.clear();
        client.send(request);
        EXPECT_TRUE(client.closedWithin(10s, &received));
        EXPECT_TRUE(echoedWhole(received, c.framing == Framing::None ? "" : "hello"));
        EXPECT_EQ(activeOn(*backend_, "echo-heads"), heads + 1);
    }
}

// The backend drops its kept connection as it reads the next request's head, as an idle close that
// crosses the request does. The proxy cannot tell that from a backend that acted on the request and then
// failed: only a request that means the same when sent twice goes again, and then whole.
TEST_F(PageServerTest, RequestCrossingTheBackendsIdleCloseGoesAgainOnlyWhenIdempotent) {
    connectBackend();
    struct Case {
        const char *method;
        Framing framing;
        std::size_t size;
        bool again;
    } cases[] = {
        {"GET", Framing::None, 0, true},          {"OPTIONS", Framing::None, 0, true},
        {"DELETE", Framing::Length, 10, true},    {"PUT", Framing::Length, 0, true},
        {"PUT", Framing::Length, 10, true},       {"PUT", Framing::Length, 300000, true},
        {"PUT", Framing::Length, 1 << 20, true},  {"PUT", Framing::Chunked, 0, true},
        {"PUT", Framing::Chunked, 1, true},       {"PUT", Framing::Chunked, 300000, true},
        {"POST", Framing::Length, 0, false},      {"POST", Framing::Length, 10, false},
        {"POST", Framing::Length, 300000, false}, {"POST", Framing::Chunked, 0, false},
        {"POST", Framing::Chunked, 10, false},    {"POST", Framing::Chunked, 300000, false},
        {"PATCH", Framing::Length, 10, false},
    };
    int dropped = 0;
    for (const Case &c : cases) {
        const std::string body = patterned(c.size);
        const std::string request = echoRequest(prefix_, c.method, c.framing, body);
        SCOPED_TRACE(request.substr(0, request.find("\r\n\r\n")));
        RawClient client(port_);
        client.send("GET " + prefix_ + "/idle-close?when=next HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string received;
        ASSERT_TRUE(client.readUntil("kept\n", 10s, received)) << received;
        const int heads = activeOn(*backend_, "echo-heads");
        received.clear();
        std::thread sending([&] { client.send(request); });
        EXPECT_TRUE(client.closedWithin(10s, &received));
        client.leave();
        sending.join();
        EXPECT_EQ(activeOn(*backend_, "idle-dropped"), ++dropped);
        if (c.again) {
            EXPECT_TRUE(echoedWhole(received, body));
            EXPECT_EQ(activeOn(*backend_, "echo-heads"), heads + 2);
        } else {
            EXPECT_TRUE(failedExchange(received));
            EXPECT_EQ(activeOn(*backend_, "echo-heads"), heads + 1);
        }
    }
}

TEST_F(PageServerTest, RequestWithABodyTooLargeToHoldForASecondTryIsAFailedExchange) {
    connectBackend();
    const std::string body = patterned(4 << 20);
    const std::string request = echoRequest(prefix_, "PUT", Framing::Length, body);
    const std::size_t head = request.size() - body.size();
    enum class Answer { Whole, WholeOrFailed, Failed };
    struct Case {
        const char *drop;   // when the backend drops its idle connection
        std::size_t first;  // the part of the body sent before the drop, the rest after it (all at once: 0)
        Answer answer;
    } cases[] = {
        // At the request's head: what the proxy read of the body by the time it notices may still be held.
        {"idle-close?when=next", 0, Answer::WholeOrFailed},
        // At the request's head, while the client has sent only as much as can be held: the request goes
        // again with every byte read so far, and the rest follows on the fresh connection. A small part
        // is read and sent on before the drop is seen; a larger one takes more than one read.
        {"idle-close?when=next", 100000, Answer::Whole},
        {"idle-close?when=next", 300000, Answer::Whole},
        // Once more than 1 MiB of the body is in, more than is held for a second try: that part is gone
        // for good.
        {"idle-close?when=next&read=1048577", 0, Answer::Failed},
    };
    int dropped = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.drop) + ", first " + std::to_string(c.first));
        RawClient client(port_);
        client.send("GET " + prefix_ + "/" + c.drop + " HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string received;
        ASSERT_TRUE(client.readUntil("kept\n", 10s, received)) << received;
        received.clear();
        const int heads = activeOn(*backend_, "echo-heads");
        std::atomic<bool> goOn{c.first == 0};
        std::thread sending([&] {
            const std::size_t first = c.first == 0 ? request.size() : head + c.first;
            if (!client.send(request.substr(0, first))) return;
            while (!goOn) std::this_thread::sleep_for(10ms);
            client.send(request.substr(first));
        });
        if (!goOn) {
            // The rest comes once the second try's head has reached the backend.
            EXPECT_TRUE(
                testing::waitFor([&] { return activeOn(*backend_, "echo-heads") == heads + 2; }, 10s));
            goOn = true;
        }
        // Never sent again cut short (the backend would wait for the rest of a body that cannot come), and
        // never left hanging.
        EXPECT_TRUE(client.closedWithin(20s, &received));
        client.leave();
        sending.join();
        EXPECT_EQ(activeOn(*backend_, "idle-dropped"), ++dropped);
        if (c.answer == Answer::Whole ||
            (c.answer == Answer::WholeOrFailed && received.rfind("HTTP/1.1 200 ", 0) == 0)) {
            EXPECT_TRUE(echoedWhole(received, body));
            EXPECT_EQ(activeOn(*backend_, "echo-heads"), heads + 2);
        } else {
            EXPECT_TRUE(failedExchange(received));
            EXPECT_EQ(activeOn(*backend_, "echo-heads"), heads + 1);
        }
    }
}

TEST_F(PageServerTest, IdleConnectionsNeverKeepARealRequestOut) {
    PageServerLimits limits;
    limits.maxConnections = 20;
    start(limits);
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 60; ++i) idle.push_back(std::make_unique<RawClient>(port_));
    // The idle connections beyond the limit make room: the longest idle ones are closed.
    EXPECT_TRUE(testing::waitFor(
        [&] {
            int closed = 0;
            for (auto &client : idle) closed += client->closedWithin(5ms);
            return closed >= 40;
        },
        10s));
    RawClient real(port_);
    real.send("GET " + prefix_ + "/__shell/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    std::string received;
    EXPECT_TRUE(real.closedWithin(1s, &received));
    EXPECT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received;
}

TEST_F(PageServerTest, SlowHeadersAndIdleConnectionsAreClosedAtTheirLimits) {
    PageServerLimits limits;
    limits.readHeader = 400ms;
    limits.readRequest = 2s;
    limits.idle = 600ms;
    start(limits);

    // Headers dribbling in slower than their limit allows.
    RawClient slow(port_);
    slow.send("GET " + prefix_ + "/ HTTP/1.1\r\n");
    std::thread dribble([&] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(100ms);
            slow.send("X-Slow: 1\r\n");
        }
    });
    std::string received;
    EXPECT_TRUE(slow.closedWithin(3s, &received));
    dribble.join();
    EXPECT_EQ(received, "");

    // A body that does not arrive within the request limit.
    RawClient body(port_);
    body.send("POST " + prefix_ + "/__shell/status HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab");
    received.clear();
    EXPECT_TRUE(body.closedWithin(5s, &received));

    // A kept-alive connection stays open past the header limit while idle, then closes at the idle limit.
    RawClient idle(port_);
    idle.send("GET " + prefix_ + "/__shell/status HTTP/1.1\r\nHost: x\r\n\r\n");
    received.clear();
    EXPECT_FALSE(idle.closedWithin(450ms, &received));
    EXPECT_EQ(received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received;
    EXPECT_TRUE(idle.closedWithin(3s));
}

TEST_F(PageServerTest, StopClosesIdleConnectionsAndWaitsForActiveOnesWithinTheGrace) {
    connectBackend();
    PageServerLimits limits;
    limits.shutdownGrace = 700ms;
    start(limits);
    bridge_.Connect(backend_->URL());

    RawClient idle(port_);
    idle.send("GET " + prefix_ + "/__shell/status HTTP/1.1\r\nHost: x\r\n\r\n");
    RawClient active(port_);
    active.send("GET " + prefix_ + "/stream?chunks=20&delay=0.2 HTTP/1.1\r\nHost: x\r\n\r\n");
    std::this_thread::sleep_for(300ms);

    const auto started = std::chrono::steady_clock::now();
    server_.stop();
    server_.stop = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(idle.closedWithin(1s));
    // The stream outlasts the grace and is cut.
    std::string received;
    EXPECT_TRUE(active.closedWithin(2s, &received));
    EXPECT_EQ(received.find("chunk 19"), std::string::npos);
    // Nothing listens anymore.
    EXPECT_THROW(httpRequest(port_, "GET", prefix_ + "/"), boost::system::system_error);
}

TEST(RoomAllocator, BodyBuffersAreWatchedByAddressSanitizer) {
#ifdef ADDRESS_SANITIZED
    // A piece of a body as the relay takes it: ASan's own allocator hands it out, so that the byte past
    // its end, and the whole block once it is given back, are ones ASan catches.
    constexpr std::size_t kSize = 256 * 1024;
    detail::RoomAllocator<char> room;
    char *block = room.allocate(kSize);
    EXPECT_TRUE(__sanitizer_get_ownership(block));
    EXPECT_FALSE(__asan_address_is_poisoned(block + kSize - 1));
    EXPECT_TRUE(__asan_address_is_poisoned(block + kSize));
    room.deallocate(block, kSize);
#else
    GTEST_SKIP() << "not an AddressSanitizer build";
#endif
}

TEST(PageServerToken, IsThirtySixLowercaseHexDigitsAndNewEachTime) {
    auto first = newSessionToken();
    auto second = newSessionToken();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace builder::host
