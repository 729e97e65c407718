// One client connection of the page server, shared by the server and the reverse proxy. Only the page
// server's and the proxy's sources include this header: Boost.Beast stays out of everything else.
#pragma once

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "builder-shell/internal/host/http.h"
#include "builder-shell/internal/host/reverse_proxy.h"

namespace builder::host::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BUILDER_HOST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BUILDER_HOST_SANITIZED 1
#endif
#endif

// Storage for bodies on their way and the read buffers they pass through: blocks of 64 KiB and more are
// mapped for the exchange that needs them and unmapped when it gives them back, so that a connection kept
// idle holds none of that memory. The C allocator would keep freed blocks of that size in the arena of the
// connection's thread, one arena per thread. Sanitizer builds take every block from the C allocator, which
// the sanitizers watch: an overrun of a mapped block, or a race on it, would go unseen.
template <class T>
struct RoomAllocator {
    using value_type = T;
#ifdef BUILDER_HOST_SANITIZED
    static constexpr bool kMaps = false;
#else
    static constexpr bool kMaps = true;
#endif
    static constexpr std::size_t kMapped = 64 * 1024;

    RoomAllocator() = default;
    template <class U>
    RoomAllocator(const RoomAllocator<U> &) {}

    T *allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (!kMaps || bytes < kMapped) return std::allocator<T>().allocate(n);
        void *block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T *>(block);
    }
    void deallocate(T *block, std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (!kMaps || bytes < kMapped) return std::allocator<T>().deallocate(block, n);
        munmap(block, bytes);
    }
    friend bool operator==(const RoomAllocator &, const RoomAllocator &) {
        return true;
    }
};

using ReadBuffer = beast::basic_flat_buffer<RoomAllocator<char>>;

// Each connection runs on a thread of its own with an I/O context that only that thread runs: every
// operation is started asynchronously (so the stream's deadline applies) and driven to completion at once.
// The handlers may block (a folder dialog, a slow backend) without holding up any other connection.
class Connection {
  public:
    // Adopts an accepted socket's descriptor into this connection's own I/O context.
    Connection(tcp protocol, int fd);

    template <class Start>
    beast::error_code run(Start &&start, std::size_t *transferred = nullptr) {
        beast::error_code result;
        std::size_t bytes = 0;
        bool finished = false;
        start([&](beast::error_code ec, std::size_t n) {
            result = ec;
            bytes = n;
            finished = true;
        });
        runUntil([&] { return finished; });
        if (transferred != nullptr) *transferred = bytes;
        return result;
    }

    // Tries the operation at once on the non-blocking socket; only a socket that is not ready sends it down
    // the asynchronous path (with the stream's deadline). Most reads and writes of a request complete on the
    // first try, and then cost no trip through the I/O context.
    template <class Sync, class Async>
    beast::error_code attempt(Sync &&sync, Async &&async) {
        beast::error_code ec;
        sync(ec);
        if (ec != asio::error::would_block && ec != asio::error::try_again) return ec;
        return run(std::forward<Async>(async));
    }

    // Runs handlers until the condition holds. The context never runs out of work (see `work`), so it is
    // never stopped and restarted between operations, which would cost system calls on every request.
    template <class Condition>
    void runUntil(Condition &&condition) {
        while (!condition()) ioc.run_one();
    }

    // Closes both sockets; called on this connection's thread (posted from elsewhere).
    void closeAll();

    asio::io_context ioc{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
    beast::tcp_stream client;
    ReadBuffer clientBuffer;

    // The connection to the backend, kept alive between requests of this client connection.
    std::optional<beast::tcp_stream> backend;
    ReadBuffer backendBuffer;

    // Kept alive and waiting for the first byte of its next request, since when, and whether the server
    // has asked this connection to close for room; read by the accepting thread.
    std::atomic<bool> idle{false};
    std::atomic<Clock::rep> idleSince{0};
    std::atomic<bool> evicted{false};

    // The client hung up while the proxy waited for the backend.
    bool clientGone = false;
};

// The request being answered on a connection.
struct RequestState {
    http::request_parser<http::buffer_body> parser;
    Clock::time_point deadline;  // the whole request must have been read by then
    bool keepAlive = true;       // cleared when the connection cannot carry another request
    bool responded = false;
    bool continued = false;  // "100 Continue" already sent
};

// Sends "100 Continue" when the client waits for it before sending the body.
beast::error_code continueIfExpected(Connection &connection, RequestState &state);

// Reads the next piece of the request body into `data`; `size` becomes the bytes read.
beast::error_code readBodyPiece(Connection &connection, RequestState &state, char *data, std::size_t &size);

// Ends a request whose body could not be read: a body the parser refused is answered 400 (413 past a body
// limit); a client that went away or stalled gets nothing. The connection closes either way.
void refuseBody(Connection &connection, RequestState &state, const beast::error_code &error);

// Answers the request through the reverse proxy.
void proxyRequest(Connection &connection, RequestState &state, const Request &request,
                  const ReverseProxy &proxy);

// Writes a whole answer to the client.
beast::error_code writeResponse(Connection &connection, RequestState &state, const Response &response);

}  // namespace builder::host::detail
