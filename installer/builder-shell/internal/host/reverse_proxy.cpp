#include "builder-shell/internal/host/reverse_proxy.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <functional>
#include <optional>
#include <memory>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include "builder-shell/internal/host/beast_connection.h"

namespace builder::host {

std::string ReverseProxy::backendTarget(std::string_view requestTarget) const {
    std::string joined = target_.path;
    if (!requestTarget.empty() && requestTarget.front() == '/') requestTarget.remove_prefix(1);
    joined += requestTarget;
    return joined;
}

namespace detail {

namespace {

constexpr std::size_t kPiece = 32 * 1024;

// Headers that belong to one connection and are never relayed.
constexpr std::array<std::string_view, 9> kHopByHop = {
    "Connection", "Proxy-Connection",  "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization", "Te",
    "Trailer",    "Transfer-Encoding", "Upgrade",
};

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool hasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (sameText(item, token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Copies the end-to-end fields: the hop-by-hop ones and those the Connection field names stay behind.
template <class From, class To>
void copyEndToEnd(const From &from, To &to) {
    const std::string_view connection(from[http::field::connection].data(),
                                      from[http::field::connection].size());
    for (const auto &field : from) {
        const std::string_view name(field.name_string().data(), field.name_string().size());
        bool skip = false;
        for (auto hop : kHopByHop) skip = skip || sameText(name, hop);
        if (skip || hasToken(connection, name)) continue;
        to.insert(field.name_string(), field.value());
    }
}

bool isUpgrade(const http::request_parser<http::buffer_body>::value_type &head) {
    return hasToken(
               std::string_view(head[http::field::connection].data(), head[http::field::connection].size()),
               "upgrade") &&
           !head[http::field::upgrade].empty();
}

void closeBackend(Connection &connection) {
    if (!connection.backend) return;
    beast::error_code ignored;
    connection.backend->socket().shutdown(tcp::socket::shutdown_both, ignored);
    connection.backend->socket().close(ignored);
    connection.backend.reset();
    connection.backendBuffer.clear();
}

beast::error_code connectBackend(Connection &connection, const BackendAddress &address) {
    closeBackend(connection);
    connection.backend.emplace(connection.ioc);
    const tcp::endpoint endpoint(asio::ip::make_address_v4(address.host), address.port);
    connection.backend->expires_never();
    auto ec = connection.run([&](auto handler) {
        connection.backend->async_connect(endpoint,
                                          [handler](beast::error_code error) { handler(error, 0); });
    });
    if (ec) {
        closeBackend(connection);
        return ec;
    }
    connection.backend->socket().non_blocking(true, ec);
    connection.backend->socket().set_option(tcp::no_delay(true), ec);
    const int fd = connection.backend->socket().native_handle();
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return {};
}

// Runs an operation on the backend connection while watching the client. A client that hangs up meanwhile
// cancels it: closing the backend connection abandons the request there, and the connection's thread and
// descriptors are freed instead of waiting for an answer that nobody would read.
template <class Async>
beast::error_code awaitBackend(Connection &connection, Async &&async) {
    auto &client = connection.client.socket();
    bool finished = false;
    bool watching = false;
    beast::error_code result;
    std::function<void()> watch = [&] {
        watching = true;
        client.async_wait(tcp::socket::wait_read, [&](beast::error_code ec) {
            watching = false;
            if (ec || finished) return;
            char probe;
            const ssize_t n = ::recv(client.native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            // More from the client (a pipelined request) shows that it is still there.
            if (n > 0) return;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return watch();
            connection.clientGone = true;
            connection.backend->cancel();
        });
    };
    async([&](beast::error_code ec, std::size_t) {
        result = ec;
        finished = true;
        beast::error_code ignored;
        if (watching) client.cancel(ignored);
    });
    watch();
    connection.runUntil([&] { return finished && !watching; });
    return connection.clientGone ? beast::error_code(asio::error::operation_aborted) : result;
}

// A read from the backend: tried at once, and only when it would wait, waited for while watching the
// client.
template <class Sync, class Async>
beast::error_code attemptBackend(Connection &connection, Sync &&sync, Async &&async) {
    beast::error_code ec;
    sync(ec);
    if (ec != asio::error::would_block && ec != asio::error::try_again) return ec;
    return awaitBackend(connection, std::forward<Async>(async));
}

// The client is gone: nothing can be answered, and the backend connection goes with it.
void abandon(Connection &connection, RequestState &state) {
    closeBackend(connection);
    state.keepAlive = false;
    state.responded = true;
}

void badGateway(Connection &connection, RequestState &state) {
    closeBackend(connection);
    if (state.responded) {
        state.keepAlive = false;
        return;
    }
    if (writeResponse(connection, state, plainText(502, kBackendGone))) state.keepAlive = false;
}

// Relays raw bytes one way until the source ends, then ends the destination's sending side.
struct Pipe {
    beast::tcp_stream &from;
    beast::tcp_stream &to;
    std::array<char, kPiece> data{};
    bool finished = false;

    void start() {
        from.async_read_some(asio::buffer(data), [this](beast::error_code ec, std::size_t n) {
            if (ec) return finish();
            asio::async_write(to, asio::buffer(data.data(), n), [this](beast::error_code error, std::size_t) {
                if (error) return finish();
                start();
            });
        });
    }
    void finish() {
        finished = true;
        beast::error_code ignored;
        to.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
};

void tunnel(Connection &connection) {
    auto &client = connection.client;
    auto &backend = *connection.backend;
    client.expires_never();
    backend.expires_never();
    beast::error_code ec;
    // Bytes that arrived with the request or the answer's header belong to the tunnel.
    if (connection.clientBuffer.size() > 0) {
        ec = connection.run(
            [&](auto handler) { asio::async_write(backend, connection.clientBuffer.data(), handler); });
        connection.clientBuffer.clear();
    }
    if (!ec && connection.backendBuffer.size() > 0) {
        ec = connection.run(
            [&](auto handler) { asio::async_write(client, connection.backendBuffer.data(), handler); });
        connection.backendBuffer.clear();
    }
    if (!ec) {
        auto up = std::make_unique<Pipe>(Pipe{client, backend});
        auto down = std::make_unique<Pipe>(Pipe{backend, client});
        up->start();
        down->start();
        connection.runUntil([&] { return up->finished && down->finished; });
    }
    closeBackend(connection);
}

}  // namespace

void proxyRequest(Connection &connection, RequestState &state, const Request &request,
                  const ReverseProxy &proxy) {
    auto &in = state.parser.get();
    const bool upgrade = isUpgrade(in);
    const bool headRequest = in.method() == http::verb::head;

    http::request<http::buffer_body> out;
    out.method_string(in.method_string());
    out.target(proxy.backendTarget(request.target));
    out.version(11);
    copyEndToEnd(in, out);
    // The client was already told to go on; the backend gets the body without asking.
    out.erase(http::field::expect);
    if (upgrade) {
        out.set(http::field::connection, "Upgrade");
        out.set(http::field::upgrade, in[http::field::upgrade]);
    }
    const bool hasBody = !state.parser.is_done();
    if (hasBody) {
        if (auto length = state.parser.content_length()) {
            out.content_length(*length);
        } else {
            out.chunked(true);
        }
    }

    // A kept-alive backend connection may have been closed by the backend meanwhile; a request without a
    // body is then sent once more on a fresh connection.
    const bool reused = connection.backend.has_value();
    if (!reused) {
        if (connectBackend(connection, proxy.target())) return badGateway(connection, state);
    }
    std::optional<http::response_parser<http::buffer_body>> parser;
    auto fresh = [&] {
        parser.emplace();
        parser->body_limit(UINT64_MAX);
        if (headRequest) parser->skip(true);
    };
    std::array<char, kPiece> piece{};
    for (int attempt = 0;; ++attempt) {
        auto &stream = *connection.backend;
        stream.expires_never();
        http::request_serializer<http::buffer_body> serializer(out);
        out.body().data = nullptr;
        out.body().size = 0;
        out.body().more = hasBody;
        auto ec = connection.attempt(
            [&](beast::error_code &error) { http::write_header(stream.socket(), serializer, error); },
            [&](auto handler) { http::async_write_header(stream, serializer, handler); });
        if (!ec && hasBody) {
            for (;;) {
                std::size_t size = piece.size();
                if (auto error = readBodyPiece(connection, state, piece.data(), size)) {
                    // The backend has a part of the body: closing its connection abandons the request.
                    closeBackend(connection);
                    return refuseBody(connection, state, error);
                }
                const bool done = state.parser.is_done();
                if (size == 0 && !done) continue;
                out.body().data = size ? piece.data() : nullptr;
                out.body().size = size;
                out.body().more = !done;
                ec = connection.run([&](auto handler) { http::async_write(stream, serializer, handler); });
                if (ec == http::error::need_buffer) ec = {};
                if (ec || done) break;
            }
        }
        // Informational answers other than a protocol switch are not passed on.
        while (!ec) {
            fresh();
            ec = attemptBackend(
                connection,
                [&](beast::error_code &error) {
                    http::read_header(stream.socket(), connection.backendBuffer, *parser, error);
                },
                [&](auto handler) {
                    http::async_read_header(stream, connection.backendBuffer, *parser, handler);
                });
            if (ec || parser->get().result_int() / 100 != 1 || parser->get().result_int() == 101) break;
        }
        if (!ec) break;
        if (connection.clientGone) return abandon(connection, state);
        if (reused && attempt == 0 && !hasBody) {
            if (connectBackend(connection, proxy.target())) return badGateway(connection, state);
            continue;
        }
        return badGateway(connection, state);
    }

    auto &answer = *parser;
    auto &from = answer.get();
    if (upgrade && from.result_int() == 101) {
        http::response<http::empty_body> switching;
        switching.version(11);
        switching.result(http::status::switching_protocols);
        for (const auto &field : from) switching.insert(field.name_string(), field.value());
        state.responded = true;
        state.keepAlive = false;
        connection.client.expires_never();
        auto ec =
            connection.run([&](auto handler) { http::async_write(connection.client, switching, handler); });
        if (!ec) tunnel(connection);
        closeBackend(connection);
        return;
    }

    http::response<http::buffer_body> reply;
    reply.version(in.version());
    reply.result(from.result_int());
    reply.reason(from.reason());
    copyEndToEnd(from, reply);
    const unsigned status = from.result_int();
    const bool bodyless = headRequest || status == 204 || status == 304;
    if (auto length = answer.content_length()) {
        reply.content_length(*length);
    } else if (!bodyless && !answer.is_done()) {
        if (in.version() >= 11) {
            reply.chunked(true);
        } else {
            state.keepAlive = false;
        }
    }

    http::response_serializer<http::buffer_body> serializer(reply);
    auto &stream = *connection.backend;
    beast::error_code ec;
    reply.body().data = nullptr;
    reply.body().size = 0;
    reply.body().more = !bodyless && !answer.is_done();
    // A small body of known length goes out with the header in one write; anything larger or of unknown
    // length is relayed piece by piece as it arrives.
    std::size_t small = 0;
    if (!bodyless && !answer.is_done() && answer.content_length() &&
        *answer.content_length() <= piece.size()) {
        while (!answer.is_done()) {
            answer.get().body().data = piece.data() + small;
            answer.get().body().size = piece.size() - small;
            ec = attemptBackend(
                connection,
                [&](beast::error_code &error) {
                    http::read_some(stream.socket(), connection.backendBuffer, answer, error);
                },
                [&](auto handler) {
                    http::async_read_some(stream, connection.backendBuffer, answer, handler);
                });
            if (ec == http::error::need_buffer) ec = {};
            if (connection.clientGone) return abandon(connection, state);
            if (ec) {
                closeBackend(connection);
                return badGateway(connection, state);
            }
            small = piece.size() - answer.get().body().size;
        }
        reply.body().data = piece.data();
        reply.body().size = small;
        reply.body().more = false;
    }
    reply.keep_alive(state.keepAlive);
    state.responded = true;
    connection.client.expires_never();
    if (small > 0) {
        ec = connection.attempt(
            [&](beast::error_code &error) { http::write(connection.client.socket(), serializer, error); },
            [&](auto handler) { http::async_write(connection.client, serializer, handler); });
        if (ec == http::error::need_buffer) ec = {};
    } else {
        ec = connection.run(
            [&](auto handler) { http::async_write_header(connection.client, serializer, handler); });
    }
    if (ec) {
        state.keepAlive = false;
        closeBackend(connection);
        return;
    }
    if (headRequest) {
        if (!answer.keep_alive()) closeBackend(connection);
        return;
    }
    while (!answer.is_done()) {
        answer.get().body().data = piece.data();
        answer.get().body().size = piece.size();
        ec = attemptBackend(
            connection,
            [&](beast::error_code &error) {
                http::read_some(stream.socket(), connection.backendBuffer, answer, error);
            },
            [&](auto handler) { http::async_read_some(stream, connection.backendBuffer, answer, handler); });
        if (ec == http::error::need_buffer) ec = {};
        // A body that ends with the connection is complete at the end of the stream.
        if (ec == http::error::end_of_stream && answer.is_done()) ec = {};
        const std::size_t size = piece.size() - answer.get().body().size;
        if (connection.clientGone) return abandon(connection, state);
        if (ec) {
            state.keepAlive = false;
            closeBackend(connection);
            return;
        }
        if (size == 0 && !answer.is_done()) continue;
        reply.body().data = size ? piece.data() : nullptr;
        reply.body().size = size;
        reply.body().more = !answer.is_done();
        ec = connection.attempt(
            [&](beast::error_code &error) { http::write(connection.client.socket(), serializer, error); },
            [&](auto handler) { http::async_write(connection.client, serializer, handler); });
        if (ec == http::error::need_buffer) ec = {};
        if (ec) {
            state.keepAlive = false;
            closeBackend(connection);
            return;
        }
    }
    if (!serializer.is_done()) {
        reply.body().data = nullptr;
        reply.body().size = 0;
        reply.body().more = false;
        ec = connection.run([&](auto handler) { http::async_write(connection.client, serializer, handler); });
        if (ec && ec != http::error::need_buffer) state.keepAlive = false;
    }
    if (!answer.keep_alive()) closeBackend(connection);
}

}  // namespace detail

}  // namespace builder::host
