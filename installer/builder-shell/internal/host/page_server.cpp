#include "builder-shell/internal/host/page_server.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "builder-shell/internal/host/beast_connection.h"

namespace builder::host {

namespace detail {

namespace {

constexpr std::size_t kHeaderLimit = 1 << 20;

// What one connection holds at most: the client's socket, the backend's, and its own I/O context's
// polling, wake-up and timer descriptors.
constexpr std::size_t kDescriptorsPerConnection = 5;

// Connections the descriptor limit leaves room for, keeping a share of it for the rest of the program
// (the window, the verification, the backend's start).
std::size_t connectionsForDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 100000;
    const std::size_t descriptors = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t reserved = std::min<std::size_t>(256, descriptors / 4);
    return std::max<std::size_t>(16, (descriptors - reserved) / kDescriptorsPerConnection);
}

void setCloseOnExec(int fd) {
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

Connection::Connection(tcp protocol, int fd) : client(tcp::socket(ioc, protocol, fd)) {
    client.socket().non_blocking(true);
}

void Connection::closeAll() {
    beast::error_code ignored;
    client.socket().shutdown(tcp::socket::shutdown_both, ignored);
    client.socket().close(ignored);
    if (backend) {
        backend->socket().shutdown(tcp::socket::shutdown_both, ignored);
        backend->socket().close(ignored);
    }
}

beast::error_code continueIfExpected(Connection &connection, RequestState &state) {
    if (state.continued || state.parser.is_done()) return {};
    // An HTTP/1.0 client knows no interim answers: the expectation is ignored there.
    if (state.parser.get().version() < 11) return {};
    const auto expect = state.parser.get()[http::field::expect];
    if (!beast::iequals(expect, "100-continue")) return {};
    state.continued = true;
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    connection.client.expires_never();
    return connection.run(
        [&](auto handler) { asio::async_write(connection.client, asio::buffer(kContinue), handler); });
}

beast::error_code readBodyPiece(Connection &connection, RequestState &state, char *data, std::size_t &size) {
    const std::size_t capacity = size;
    size = 0;
    if (state.parser.is_done()) return {};
    if (auto ec = continueIfExpected(connection, state)) return ec;
    auto &body = state.parser.get().body();
    body.data = data;
    body.size = capacity;
    connection.client.expires_at(state.deadline);
    auto ec = connection.run([&](auto handler) {
        http::async_read_some(connection.client, connection.clientBuffer, state.parser, handler);
    });
    if (ec == http::error::need_buffer) ec = {};
    size = capacity - body.size;
    return ec;
}

void refuseBody(Connection &connection, RequestState &state, const beast::error_code &error) {
    state.keepAlive = false;
    const bool gone = error == http::error::end_of_stream || error == http::error::partial_message;
    if (error.category() != http::make_error_code(http::error::bad_chunk).category() || gone) {
        state.responded = true;
        return;
    }
    if (error == http::error::body_limit) {
        writeResponse(connection, state, plainText(413, "413 Request Entity Too Large"));
    } else {
        writeResponse(connection, state, plainText(400, "400 Bad Request"));
    }
}

beast::error_code writeResponse(Connection &connection, RequestState &state, const Response &response) {
    state.responded = true;
    // A body left unread would be taken for the next request.
    if (!state.parser.is_done()) state.keepAlive = false;
    const auto &head = state.parser.get();
    const bool headOnly = head.method() == http::verb::head;
    http::response<http::string_body> answer;
    answer.version(head.version());
    answer.result(static_cast<unsigned>(response.status));
    for (const auto &[name, value] : response.headers) answer.insert(name, value);
    answer.keep_alive(state.keepAlive);
    connection.client.expires_never();
    if (headOnly) {
        answer.content_length(response.body.size());
        http::response_serializer<http::string_body> serializer(answer);
        return connection.run(
            [&](auto handler) { http::async_write_header(connection.client, serializer, handler); });
    }
    answer.body() = response.body;
    answer.prepare_payload();
    return connection.run([&](auto handler) { http::async_write(connection.client, answer, handler); });
}

namespace {

class PageExchange final : public Exchange {
  public:
    PageExchange(Connection &connection, RequestState &state, Request request)
        : connection_(connection), state_(state), request_(std::move(request)) {}

    const Request &request() const override { return request_; }

    Result<std::string> readBody(std::size_t limit) override {
        if (read_) return makeError("http: request body already read");
        read_ = true;
        std::string body;
        char piece[16384];
        while (!state_.parser.is_done()) {
            std::size_t size = sizeof piece;
            if (auto ec = readBodyPiece(connection_, state_, piece, size)) {
                state_.keepAlive = false;
                return makeError(ec.message());
            }
            body.append(piece, size);
            if (body.size() > limit) {
                state_.keepAlive = false;
                return makeError(std::string(kBodyTooLarge));
            }
        }
        return body;
    }

    void respond(Response response) override {
        if (state_.responded) return;
        if (writeResponse(connection_, state_, response)) state_.keepAlive = false;
    }

    void forward(ReverseProxy &proxy) override {
        if (state_.responded) return;
        proxyRequest(connection_, state_, request_, proxy);
    }

  private:
    Connection &connection_;
    RequestState &state_;
    Request request_;
    bool read_ = false;
};

}  // namespace

}  // namespace detail

namespace {

using namespace detail;

bool writeRaw(Connection &connection, std::string_view text) {
    connection.client.expires_never();
    return !connection.run([&](auto handler) {
        asio::async_write(connection.client, asio::buffer(text.data(), text.size()), handler);
    });
}

struct Server : std::enable_shared_from_this<Server> {
    asio::io_context acceptIoc{1};
    tcp::acceptor acceptor{acceptIoc};
    asio::steady_timer acceptPause{acceptIoc};
    std::thread acceptThread;
    std::string prefix;  // "/<token>"
    PageHandler handler;
    PageServerLimits limits;
    std::size_t maxConnections = 0;

    std::mutex mu;
    std::condition_variable changed;
    std::set<std::shared_ptr<Connection>> connections;
    std::atomic<bool> shuttingDown{false};

    // A new connection that has sent nothing yet waits on the accepting thread, without a thread of its
    // own: a crowd of idle connections then costs a descriptor each and never holds up the acceptance of
    // the next one.
    struct Waiting {
        Waiting(asio::io_context &ioc, tcp::socket accepted) : socket(std::move(accepted)), timer(ioc) {}
        tcp::socket socket;
        asio::steady_timer timer;
        Clock::time_point accepted = Clock::now();
        bool closing = false;
    };
    std::list<std::shared_ptr<Waiting>> waiting;  // the accepting thread's only, oldest first

    void accept() {
        acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
            if (!self->acceptor.is_open() || self->shuttingDown) return;
            if (!ec) {
                if (!self->makeRoom(false)) {
                    // Every connection is busy with a request: this one waits for none of them.
                    socket.close(ec);
                    return self->accept();
                }
                setCloseOnExec(socket.native_handle());
                // Headers and bodies go out in separate writes: never hold one back for the other.
                socket.set_option(tcp::no_delay(true), ec);
                self->await(std::move(socket));
                return self->accept();
            }
            // Out of descriptors: the waiting connection stays queued, so accepting again at once would
            // spin. An idle connection makes room, and the next try comes a little later.
            self->makeRoom(true);
            self->acceptPause.expires_after(std::chrono::milliseconds(50));
            self->acceptPause.async_wait([self](beast::error_code) {
                if (self->acceptor.is_open() && !self->shuttingDown) self->accept();
            });
        });
    }

    // Waits for a new connection's first byte, at most as long as its header may take, then serves it.
    void await(tcp::socket socket) {
        auto entry = std::make_shared<Waiting>(acceptIoc, std::move(socket));
        const auto position = waiting.insert(waiting.end(), entry);
        entry->timer.expires_at(entry->accepted + limits.readHeader);
        entry->timer.async_wait([entry](beast::error_code ec) {
            if (ec) return;
            entry->closing = true;
            entry->socket.close(ec);
        });
        entry->socket.async_wait(
            tcp::socket::wait_read, [self = shared_from_this(), entry, position](beast::error_code ec) {
                self->waiting.erase(position);
                entry->timer.cancel();
                // Closed for its time, for room or for the server's stop.
                if (ec || entry->closing) return;
                // Gone before it sent anything: nothing to serve.
                char probe;
                if (::recv(entry->socket.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;
                const auto protocol = entry->socket.local_endpoint(ec).protocol();
                const int fd = ec ? -1 : entry->socket.release(ec);
                if (!ec && fd >= 0) self->launch(protocol, fd, entry->accepted);
            });
    }

    // Room for one more connection: at the cap (or, with `always`, in any case) the connection that has
    // waited longest without sending anything is closed, or else the served one idle the longest is asked
    // to close. False when the cap is reached and every connection is busy. The accepting thread's only.
    bool makeRoom(bool always) {
        std::lock_guard lock(mu);
        if (!always && waiting.size() + connections.size() < maxConnections) return true;
        for (const auto &entry : waiting) {
            if (entry->closing) continue;
            entry->closing = true;
            beast::error_code ignored;
            entry->socket.close(ignored);
            return true;
        }
        Connection *oldest = nullptr;
        for (const auto &connection : connections) {
            if (!connection->idle || connection->evicted) continue;
            if (oldest == nullptr || connection->idleSince < oldest->idleSince) oldest = connection.get();
        }
        if (oldest == nullptr) return false;
        oldest->evicted = true;
        // Still in the set, so alive until its own thread has run this or ended.
        asio::post(oldest->ioc, [oldest] {
            if (oldest->idle) {
                oldest->closeAll();
            } else {
                oldest->evicted = false;  // a request arrived meanwhile
            }
        });
        return true;
    }

    // Serves an accepted connection on a thread of its own; a connection that cannot get one is closed.
    void launch(tcp protocol, int fd, Clock::time_point accepted) {
        std::shared_ptr<Connection> connection;
        try {
            connection = std::make_shared<Connection>(protocol, fd);
        } catch (const std::exception &) {
            ::close(fd);
            return;
        }
        {
            std::lock_guard lock(mu);
            connections.insert(connection);
        }
        try {
            std::thread([self = shared_from_this(), connection, accepted] {
                // Nothing a client sends may end the program: whatever escapes a request closes its
                // connection only.
                try {
                    self->serve(*connection, accepted);
                } catch (...) {
                }
                connection->closeAll();
                self->forget(connection);
            }).detach();
        } catch (const std::system_error &) {
            connection->closeAll();
            forget(connection);
        }
    }

    void forget(const std::shared_ptr<Connection> &connection) {
        {
            std::lock_guard lock(mu);
            connections.erase(connection);
        }
        changed.notify_all();
    }

    void serve(Connection &connection, Clock::time_point accepted) {
        bool first = true;
        while (!shuttingDown) {
            if (!serveOne(connection, first, accepted)) return;
            first = false;
        }
    }

    // One request; false when the connection is to be closed.
    bool serveOne(Connection &connection, bool first, Clock::time_point accepted) {
        // Wait for the first byte: a kept-alive connection may stay idle this long; a new one (which has
        // sent something already) must bring its whole header within the header limit.
        if (connection.clientBuffer.size() == 0) {
            if (!first) {
                connection.idleSince = Clock::now().time_since_epoch().count();
                connection.idle = true;
            }
            if (shuttingDown) return false;
            connection.client.expires_at(first ? accepted + limits.readHeader : Clock::now() + limits.idle);
            std::size_t got = 0;
            auto ec = connection.run(
                [&](auto handler) {
                    connection.client.async_read_some(connection.clientBuffer.prepare(4096), handler);
                },
                &got);
            connection.idle = false;
            if (ec) return false;
            connection.clientBuffer.commit(got);
        }
        connection.idle = false;
        const auto start = first ? accepted : Clock::now();

        RequestState state;
        state.parser.header_limit(kHeaderLimit);
        state.parser.body_limit(UINT64_MAX);
        state.deadline = start + limits.readRequest;
        beast::error_code ec;
        try {
            ec = connection.attempt(
                [&](beast::error_code &error) {
                    http::read_header(connection.client.socket(), connection.clientBuffer, state.parser,
                                      error);
                },
                [&](auto handler) {
                    connection.client.expires_at(std::min(start + limits.readHeader, state.deadline));
                    http::async_read_header(connection.client, connection.clientBuffer, state.parser,
                                            handler);
                });
        } catch (const std::length_error &) {
            // Beast keeps a header's name and value in 16-bit lengths and throws for one longer than that,
            // well inside the limit of the whole header section: it is a header too large all the same.
            ec = http::error::header_limit;
        }
        if (ec) {
            if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
                ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
                return false;
            }
            if (ec == http::error::header_limit) {
                writeRaw(connection,
                         "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
                         "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");
            } else {
                writeRaw(connection,
                         "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
                         "close\r\n\r\n400 Bad Request");
            }
            return false;
        }
        const auto &head = state.parser.get();
        state.keepAlive = head.keep_alive() && !shuttingDown;

        const std::string_view target(head.target().data(), head.target().size());
        Headers headers;
        for (const auto &field : head) {
            headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        if (target.size() <= prefix.size() || target.substr(0, prefix.size()) != prefix ||
            target[prefix.size()] != '/') {
            writeResponse(connection, state, notFound());
        } else {
            PageExchange exchange(
                connection, state,
                Request::make(std::string(head.method_string()), std::string(target.substr(prefix.size())),
                              std::move(headers)));
            try {
                handler(exchange);
            } catch (const std::exception &) {
                // A fault in one answer ends that answer and its connection, never the program.
                state.keepAlive = false;
                if (!state.responded)
                    writeResponse(connection, state, plainText(500, "500 Internal Server Error"));
            }
            if (!state.responded) writeResponse(connection, state, notFound());
        }
        return state.keepAlive && !shuttingDown && connection.client.socket().is_open();
    }

    void stop() {
        if (shuttingDown.exchange(true)) return;
        asio::post(acceptIoc, [this] {
            beast::error_code ignored;
            acceptor.close(ignored);
            acceptPause.cancel();
            for (const auto &entry : waiting) {
                entry->closing = true;
                entry->socket.close(ignored);
            }
        });
        if (acceptThread.joinable()) acceptThread.join();

        std::unique_lock lock(mu);
        // Idle connections close now; active ones finish their request and then close.
        for (const auto &connection : connections) {
            Connection *raw = connection.get();
            asio::post(raw->ioc, [raw] {
                if (raw->idle) raw->closeAll();
            });
        }
        if (changed.wait_for(lock, limits.shutdownGrace, [&] { return connections.empty(); })) return;
        for (const auto &connection : connections) {
            Connection *raw = connection.get();
            asio::post(raw->ioc, [raw] { raw->closeAll(); });
        }
    }
};

}  // namespace

Result<std::string> newSessionToken() {
    unsigned char bytes[18];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return makeError(std::string("getrandom: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 15];
    }
    return token;
}

Result<PageServer> StartRenderer(PageHandler handler, PageServerLimits limits) {
    auto token = newSessionToken();
    if (!token) return token.error();

    auto server = std::make_shared<Server>();
    server->handler = std::move(handler);
    server->limits = limits;
    server->maxConnections = limits.maxConnections ? limits.maxConnections : connectionsForDescriptorLimit();
    server->prefix = "/" + *token;

    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    server->acceptor.open(endpoint.protocol(), ec);
    if (!ec) setCloseOnExec(server->acceptor.native_handle());
    if (!ec) server->acceptor.bind(endpoint, ec);
    if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return makeError("listen tcp 127.0.0.1:0: " + ec.message());
    const auto port = server->acceptor.local_endpoint(ec).port();
    if (ec) return makeError("listen tcp 127.0.0.1:0: " + ec.message());

    server->accept();
    server->acceptThread = std::thread([raw = server.get()] { raw->acceptIoc.run(); });

    PageServer result;
    result.url = "http://127.0.0.1:" + std::to_string(port) + server->prefix + "/";
    result.stop = [server] { server->stop(); };
    return result;
}

}  // namespace builder::host
