/*
 * Sends one bodyless POST to the backend and returns its status, keeping the body only for answers
 * other than 200. Each step is started asynchronously on a private one-thread I/O context and
 * driven to completion with run(). All steps share one deadline, computed once from `limit`, so
 * the whole exchange is bounded rather than each step.
 */
#include "builder-shell/internal/host/loopback_client.h"

#include <fcntl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace builder::host {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

Result<LoopbackAnswer> postLoopback(const BackendAddress &address, std::string_view relative,
                                    std::string_view contentType, std::chrono::milliseconds limit,
                                    std::size_t bodyLimit) {
    const std::string target = address.path + std::string(relative);
    // The full URL appears only in error messages.
    const std::string url = "http://" + address.host + ":" + std::to_string(address.port) + target;
    const auto fail = [&](const beast::error_code &ec) {
        const std::string reason = ec == beast::error::timeout ? "request timed out" : ec.message();
        return makeError("Post \"" + url + "\": " + reason);
    };

    asio::io_context ioc{1};
    beast::tcp_stream stream(ioc);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    beast::error_code result;
    auto run = [&]() {
        // run() returns once the context runs out of work, which leaves it stopped; without
        // restart, every later run() would return at once.
        ioc.restart();
        ioc.run();
        return result;
    };
    auto done = [&](beast::error_code ec, auto &&...) { result = ec; };

    stream.expires_at(deadline);
    // The host must be an IPv4 literal: make_address_v4 without an error code throws on anything
    // else.
    stream.async_connect(tcp::endpoint(asio::ip::make_address_v4(address.host), address.port),
                         [&](beast::error_code ec) { result = ec; });
    if (auto ec = run()) return fail(ec);
    const int fd = stream.socket().native_handle();
    // Marks the socket close-on-exec so that child processes do not inherit it.
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);

    http::request<http::empty_body> request(http::verb::post, target, 11);
    request.set(http::field::host, address.host + ":" + std::to_string(address.port));
    request.set(http::field::content_type, beast::string_view(contentType.data(), contentType.size()));
    request.content_length(0);
    request.keep_alive(false);
    stream.expires_at(deadline);
    http::async_write(stream, request, done);
    if (auto ec = run()) return fail(ec);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // The parser's default body limit is lifted; the body is cut to `bodyLimit` below instead.
    parser.body_limit(UINT64_MAX);
    stream.expires_at(deadline);
    http::async_read_header(stream, buffer, parser, done);
    if (auto ec = run()) return fail(ec);

    LoopbackAnswer answer;
    answer.status = static_cast<int>(parser.get().result_int());
    // The body of a 200 answer is never read; the socket is shut down with it unread.
    if (answer.status != 200) {
        // Reads until the message is complete or at least `bodyLimit` bytes are collected. A read
        // can overshoot: with a limit of 4096 the body may reach 6000 bytes, which the substr
        // below trims to 4096. An early end of stream keeps what arrived.
        while (!parser.is_done() && parser.get().body().size() < bodyLimit) {
            stream.expires_at(deadline);
            http::async_read_some(stream, buffer, parser, done);
            if (auto ec = run()) {
                if (ec == http::error::end_of_stream) break;
                return fail(ec);
            }
        }
        answer.body = parser.get().body().substr(0, bodyLimit);
    }
    beast::error_code ignored;
    // Shutdown errors are ignored; the stream closes the socket when it is destroyed.
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return answer;
}

}  // namespace builder::host
