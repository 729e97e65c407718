#include "builder-shell/internal/host/reverse_proxy.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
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

// Bodies and tunnels move in pieces of up to this size, one system call each way. On loopback much of a
// transfer's cost is per call (each write also wakes the reader on the other side): with pieces of 64 KiB
// the proxy kept about half the speed of a direct transfer.
constexpr std::size_t kPiece = 256 * 1024;

// An answer body of known length up to this size is read whole and goes out with its header in one write.
constexpr std::size_t kSmallBody = 32 * 1024;

// A read buffer larger than this after an exchange grew for a body (or for a long header) and is given back:
// a connection kept idle holds no more than a header's room.
constexpr std::size_t kHeaderRoom = 16 * 1024;

// On a kept backend connection, the body of an idempotent request is held while it is no larger than this,
// so that the request can be sent again whole on a fresh connection when the backend turns out to have
// closed the kept one: its idle close can cross the request. Several pieces, so that the first pieces do not
// use it up.
constexpr std::size_t kReplayLimit = 1024 * 1024;

// What is left of a request body after an answer that came before it is read and dropped, since closing on
// unread data resets the connection and can cost the client the answer; a client that sends nothing for
// this long is not waited for.
constexpr auto kDrainQuiet = std::chrono::seconds(5);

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

bool wouldBlock(const beast::error_code &ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

// The room a body of `length` bytes (when known) needs: a piece at most.
std::size_t roomFor(const boost::optional<std::uint64_t> &length) {
    return length ? static_cast<std::size_t>(std::min<std::uint64_t>(*length, kPiece)) : kPiece;
}

// Bodies are read for as much as the read buffer has room for (512 bytes at least), so a buffer sized for
// headers would cost a system call every few hundred bytes.
void growForBody(ReadBuffer &buffer, std::size_t room = kPiece) {
    buffer.reserve(room);
}

void giveBack(ReadBuffer &buffer) {
    if (buffer.capacity() > kHeaderRoom) buffer.shrink_to_fit();
}

// Reads and parses as http::read_some does on a socket that does not block, but takes as much as the buffer
// has room for in one call where Beast's reader takes at most 64 KiB.
template <bool isRequest>
void readSome(tcp::socket &socket, ReadBuffer &buffer, http::basic_parser<isRequest> &parser,
              beast::error_code &ec) {
    ec = {};
    if (buffer.size() > 0) {
        buffer.consume(parser.put(buffer.data(), ec));
        if (ec != http::error::need_more) return;
    }
    for (;;) {
        const std::size_t room = std::max<std::size_t>(512, buffer.capacity() - buffer.size());
        buffer.commit(socket.read_some(buffer.prepare(room), ec));
        if (ec == asio::error::eof) {
            if (!parser.got_some()) {
                ec = http::error::end_of_stream;
                return;
            }
            // A body that ends with the connection ends here; any other is cut short.
            ec = {};
            parser.put_eof(ec);
            return;
        }
        if (ec) return;
        buffer.consume(parser.put(buffer.data(), ec));
        if (ec != http::error::need_more) return;
    }
}

// Room for a piece of a body on its way, taken when a body is relayed and given back with the exchange.
class Piece {
  public:
    Piece() = default;
    Piece(const Piece &) = delete;
    Piece &operator=(const Piece &) = delete;
    ~Piece() { release(); }

    char *data() const { return data_; }
    std::size_t size() const { return size_; }
    // Makes room for `size` bytes; what the piece held is not kept.
    void reserve(std::size_t size) {
        if (size <= size_) return;
        release();
        data_ = RoomAllocator<char>().allocate(size);
        size_ = size;
    }

  private:
    void release() {
        if (data_ != nullptr) RoomAllocator<char>().deallocate(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }

    char *data_ = nullptr;
    std::size_t size_ = 0;
};

void closeBackend(Connection &connection) {
    if (!connection.backend) return;
    beast::error_code ignored;
    connection.backend->socket().shutdown(tcp::socket::shutdown_both, ignored);
    connection.backend->socket().close(ignored);
    connection.backend.reset();
    connection.backendBuffer.clear();
}

// True while nothing waits on a kept backend connection. Bytes there came after the last answer's end and
// would be taken for the next answer; an end of stream means the backend closed the connection meanwhile.
bool backendQuiet(Connection &connection) {
    if (connection.backendBuffer.size() > 0) return false;
    char probe;
    const ssize_t n =
        ::recv(connection.backend->socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Notices a client that hangs up while the proxy waits for the backend. It waits on the client's socket
// only while nothing else does there: cancelling it cancels every operation on that socket.
class ClientWatch {
  public:
    ClientWatch(Connection &connection, std::function<void()> gone)
        : connection_(connection), gone_(std::move(gone)) {}

    bool pending() const { return pending_; }

    void arm() {
        wanted_ = true;
        if (!pending_ && !connection_.clientGone) wait();
    }

    // Called before any other operation on the client's socket starts.
    void disarm() {
        wanted_ = false;
        if (!pending_ || cancelling_) return;
        cancelling_ = true;
        beast::error_code ignored;
        connection_.client.socket().cancel(ignored);
    }

  private:
    void wait() {
        pending_ = true;
        cancelling_ = false;
        connection_.client.socket().async_wait(tcp::socket::wait_read, [this](beast::error_code ec) {
            pending_ = false;
            if (!wanted_ || connection_.clientGone) return;
            // Cancelled and wanted again meanwhile.
            if (ec == asio::error::operation_aborted) return wait();
            char probe;
            const ssize_t n =
                ::recv(connection_.client.socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
            // More from the client (a pipelined request) shows that it is still there.
            if (!ec && n > 0) return;
            if (!ec && n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return wait();
            connection_.clientGone = true;
            gone_();
        });
    }

    Connection &connection_;
    std::function<void()> gone_;
    bool wanted_ = false;
    bool pending_ = false;
    bool cancelling_ = false;
};

// Connects to the backend, at most for the proxy's connect time and only while the client waits.
beast::error_code connectBackend(Connection &connection, const ReverseProxy &proxy) {
    closeBackend(connection);
    connection.backend.emplace(connection.ioc);
    auto &backend = *connection.backend;
    const tcp::endpoint endpoint(asio::ip::make_address_v4(proxy.target().host), proxy.target().port);
    bool finished = false;
    beast::error_code ec;
    ClientWatch watch(connection, [&] { backend.cancel(); });
    backend.expires_after(proxy.connectTimeout());
    backend.async_connect(endpoint, [&](beast::error_code error) {
        ec = error;
        finished = true;
        watch.disarm();
    });
    watch.arm();
    connection.runUntil([&] { return finished && !watch.pending(); });
    if (connection.clientGone) ec = asio::error::operation_aborted;
    if (ec) {
        closeBackend(connection);
        return ec;
    }
    backend.expires_never();
    backend.socket().non_blocking(true, ec);
    backend.socket().set_option(tcp::no_delay(true), ec);
    const int fd = backend.socket().native_handle();
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return {};
}

// Reads and drops the rest of a request body whose answer has been given; the connection closes after it.
void drainBody(Connection &connection, RequestState &state) {
    state.keepAlive = false;
    // The client was answered without the body, so it gets no "100 Continue" now.
    state.continued = true;
    Piece scratch;
    scratch.reserve(kPiece);
    growForBody(connection.clientBuffer);
    while (!state.parser.is_done()) {
        auto &body = state.parser.get().body();
        body.data = scratch.data();
        body.size = scratch.size();
        connection.client.expires_at(std::min(state.deadline, Clock::now() + kDrainQuiet));
        auto ec = connection.run([&](auto handler) {
            http::async_read_some(connection.client, connection.clientBuffer, state.parser, handler);
        });
        if (ec && ec != http::error::need_buffer) return;
    }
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
    if (writeResponse(connection, state, plainText(502, kBackendGone))) {
        state.keepAlive = false;
        return;
    }
    if (!state.parser.is_done()) drainBody(connection, state);
}

// A protocol switch: raw bytes both ways until either side ends, which ends both.
class Tunnel {
  public:
    Tunnel(tcp::socket &client, tcp::socket &backend)
        : client_(client), backend_(backend), up_{client, backend}, down_{backend, client} {
        up_.data.reserve(kPiece);
        down_.data.reserve(kPiece);
    }

    void run(Connection &connection) {
        start(up_);
        start(down_);
        connection.runUntil([&] { return !up_.busy && !down_.busy; });
    }

  private:
    struct Pipe {
        tcp::socket &from;
        tcp::socket &to;
        Piece data{};
        bool busy = false;
    };

    // A write that completes after the other direction has ended the tunnel comes back here: the
    // direction is then finished, or the tunnel would wait for it forever.
    void start(Pipe &pipe) {
        pipe.busy = !ended_;
        if (ended_) return;
        pipe.from.async_read_some(asio::buffer(pipe.data.data(), pipe.data.size()),
                                  [this, &pipe](beast::error_code ec, std::size_t n) {
                                      if (ec || ended_) return end(pipe);
                                      asio::async_write(pipe.to, asio::buffer(pipe.data.data(), n),
                                                        [this, &pipe](beast::error_code error, std::size_t) {
                                                            if (error) return end(pipe);
                                                            start(pipe);
                                                        });
                                  });
    }

    // The other side learns of the end at once, and the other direction stops: a side that has gone
    // cannot be answered, and a tunnel half open would hold its thread for as long as the other side
    // keeps quiet. Both sockets are shut down as well as cancelled: a write whose last part completed just
    // before goes on with its next part, which then fails at once instead of waiting on a peer that may
    // never read again.
    void end(Pipe &pipe) {
        pipe.busy = false;
        if (ended_) return;
        ended_ = true;
        beast::error_code ignored;
        for (tcp::socket *socket : {&client_, &backend_}) {
            socket->shutdown(tcp::socket::shutdown_both, ignored);
            socket->cancel(ignored);
        }
    }

    tcp::socket &client_;
    tcp::socket &backend_;
    Pipe up_;
    Pipe down_;
    bool ended_ = false;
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
    if (!ec) Tunnel(client.socket(), backend.socket()).run(connection);
    closeBackend(connection);
}

// A backend that drops a kept connection after the request went out and before a byte of its answer may
// have acted on the request all the same: it may have failed after doing its work. Only a request that
// means the same when it is sent twice goes again then; any other goes again only while none of it has
// been written.
bool idempotent(http::verb method) {
    switch (method) {
        case http::verb::get:
        case http::verb::head:
        case http::verb::options:
        case http::verb::trace:
        case http::verb::put:
        case http::verb::delete_:
            return true;
        default:
            return false;
    }
}

// The request body read so far, kept for a second try on a fresh backend connection.
struct Replay {
    std::vector<char, RoomAllocator<char>> body;
    bool holding = false;     // the request can still go again whole: every byte read so far is in `body`
    bool idempotent = false;  // else it can go again only while nothing of it has been written
};

// One exchange with the backend: the request goes up while the answer comes down, each direction a chain
// of operations of its own on the connection's I/O context. A backend may answer before it has read the
// body (a refusal), or answer while it reads (an echo); neither direction ever waits for the other. Every
// operation is tried at once on the non-blocking sockets and goes through the I/O context only when a
// socket is not ready.
class Relay {
  public:
    enum class Outcome { Finished, Retry };

    Relay(Connection &connection, RequestState &state, http::request<http::buffer_body> &request,
          bool upgrade, bool reused, Replay &replay, bool resend)
        : connection_(connection),
          state_(state),
          client_(connection.client.socket()),
          backend_(connection.backend->socket()),
          upgrade_(upgrade),
          headRequest_(state.parser.get().method() == http::verb::head),
          reused_(reused),
          replay_(replay),
          request_(request),
          upSerializer_(request),
          watch_(connection, [this] { fail(Failure::ClientGone); }),
          deadline_(connection.ioc) {
        request_.body().data = nullptr;
        request_.body().size = 0;
        request_.body().more = !state.parser.is_done();
        if (request_.body().more) {
            const std::size_t room = roomFor(state.parser.content_length_remaining());
            growForBody(connection.clientBuffer, room);
            upPiece_.reserve(room);
        }
        resend_ = resend;
        freshAnswer();
    }

    Outcome run() {
        if (!state_.parser.is_done()) {
            deadlinePending_ = true;
            deadline_.expires_at(state_.deadline);
            deadline_.async_wait([this](beast::error_code ec) {
                deadlinePending_ = false;
                if (!ec && !upEnded()) fail(Failure::Stalled);
            });
        }
        drive([&] {
            upStep();
            downStep();
            settle();
        });
        drive([&] {
            connection_.runUntil([&] { return upEnded() && downEnded() && !upBusy_ && !downBusy_; });
        });
        watch_.disarm();
        deadline_.cancel();
        drive([&] { connection_.runUntil([&] { return quiet(); }); });
        return finish();
    }

  private:
    enum class Up { Header, Resend, Read, Write, Done, Stopped };
    enum class Down { Header, Small, Reply, Read, Write, Finish, Done, Switching, Failed };
    enum class Failure { None, ClientGone, Body, Stalled, Backend };

    // Runs a step of the exchange. An exception (a backend header field too long for the parser) fails the
    // exchange, and every operation still pending is seen to its end before the relay goes.
    template <class Step>
    void drive(Step &&step) {
        try {
            step();
            return;
        } catch (const std::exception &) {
            fail(Failure::Backend);
        }
        for (;;) {
            try {
                connection_.runUntil([&] { return quiet(); });
                return;
            } catch (const std::exception &) {
            }
        }
    }

    bool quiet() const { return !upBusy_ && !downBusy_ && !watch_.pending() && !deadlinePending_; }

    bool upEnded() const { return up_ == Up::Done || up_ == Up::Stopped; }
    bool downEnded() const {
        return down_ == Down::Done || down_ == Down::Switching || down_ == Down::Failed;
    }

    // The client is watched while the answer is awaited and nothing else uses the client's socket.
    void settle() {
        if (failure_ == Failure::None && upEnded() && !upBusy_ && downBusy_ && !downOnClient_) watch_.arm();
    }

    // Ends the exchange at once: every pending operation is cancelled.
    void fail(Failure failure, beast::error_code ec = {}) {
        if (failure_ != Failure::None) return;
        failure_ = failure;
        failureError_ = ec;
        stalledOnBackend_ = failure == Failure::Stalled && upBusy_ && !upOnClient_;
        if (!upEnded()) up_ = Up::Stopped;
        if (!downEnded()) down_ = Down::Failed;
        watch_.disarm();
        beast::error_code ignored;
        client_.cancel(ignored);
        backend_.cancel(ignored);
        deadline_.cancel();
    }

    // Stops sending the request body; whatever the client still sends is dropped later.
    void stopUpload() {
        if (upEnded()) return;
        upStopping_ = true;
        beast::error_code ignored;
        if (!upBusy_) {
            up_ = Up::Stopped;
        } else if (upOnClient_) {
            watch_.disarm();
            client_.cancel(ignored);
        } else {
            backend_.cancel(ignored);
        }
        deadline_.cancel();
    }

    // ---- The request going up ----

    void setRequestPiece(char *data, std::size_t size, bool more) {
        request_.body().data = size > 0 ? data : nullptr;
        request_.body().size = size;
        request_.body().more = more;
    }

    void upStep() {
        while (!upBusy_ && !upEnded()) {
            beast::error_code ec;
            switch (up_) {
                case Up::Header:
                    wrote(http::write_header(backend_, upSerializer_, ec));
                    break;
                case Up::Resend:
                case Up::Write:
                    wrote(http::write(backend_, upSerializer_, ec));
                    break;
                case Up::Read:
                    watch_.disarm();
                    prepareRead();
                    readSome(client_, connection_.clientBuffer, state_.parser, ec);
                    if (wouldBlock(ec) && upTook() > 0) {
                        // Nothing more waits: what the piece holds goes up now.
                        sendRequestPiece();
                        continue;
                    }
                    break;
                default:
                    return;
            }
            if (wouldBlock(ec)) return upAsync();
            upDone(ec);
        }
    }

    void upAsync() {
        upBusy_ = true;
        upOnClient_ = up_ == Up::Read;
        auto done = [this](beast::error_code ec, std::size_t n) {
            if (!upOnClient_) wrote(n);
            upBusy_ = false;
            upOnClient_ = false;
            if (failure_ != Failure::None) return;
            upDone(ec);
            upStep();
            settle();
        };
        switch (up_) {
            case Up::Header:
                http::async_write_header(backend_, upSerializer_, done);
                break;
            case Up::Read:
                http::async_read_some(client_, connection_.clientBuffer, state_.parser, done);
                break;
            default:
                http::async_write(backend_, upSerializer_, done);
                break;
        }
    }

    // The body is read into the piece after what it holds already.
    void prepareRead() {
        state_.parser.get().body().data = upPiece_.data() + upFilled_;
        state_.parser.get().body().size = upPiece_.size() - upFilled_;
    }

    // Counts what the reads since the last call brought into the piece, and holds it for a second try
    // (a read cancelled for a stop may still have brought some); the bytes the piece holds.
    std::size_t upTook() {
        const std::size_t filled = upPiece_.size() - state_.parser.get().body().size;
        hold(upPiece_.data() + upFilled_, filled - upFilled_);
        upFilled_ = filled;
        return upFilled_;
    }

    void sendRequestPiece() {
        setRequestPiece(upPiece_.data(), upFilled_, !state_.parser.is_done());
        upFilled_ = 0;
        up_ = Up::Write;
    }

    void upDone(beast::error_code ec) {
        if (ec == http::error::need_buffer) ec = {};
        if (up_ == Up::Read) {
            upTook();
            if (upStopping_) {
                up_ = Up::Stopped;
                return;
            }
            if (ec) return fail(Failure::Body, ec);
            // The piece fills while bytes keep coming.
            if (!state_.parser.is_done() && upFilled_ < upPiece_.size()) return;
            return sendRequestPiece();
        }
        // The backend no longer takes the body: its answer, if one comes, still goes to the client.
        if (ec || upStopping_) {
            up_ = Up::Stopped;
            return;
        }
        // A second try sends every byte held after the head, and the end of a chunked body even when none
        // was held.
        if (up_ == Up::Header && resend_) {
            setRequestPiece(replay_.body.data(), replay_.body.size(), !state_.parser.is_done());
            up_ = Up::Resend;
        } else if (up_ == Up::Header ? state_.parser.is_done() : !request_.body().more) {
            up_ = Up::Done;
            deadline_.cancel();
        } else {
            up_ = Up::Read;
        }
    }

    // Bytes of the request have gone to the backend (a cancelled write may have sent some as well).
    void wrote(std::size_t bytes) {
        if (bytes > 0 && !replay_.idempotent) replay_.holding = false;
    }

    void hold(const char *data, std::size_t size) {
        if (!replay_.holding || size == 0) return;
        if (replay_.body.size() + size > kReplayLimit) {
            replay_.holding = false;
            decltype(replay_.body)().swap(replay_.body);
            return;
        }
        replay_.body.insert(replay_.body.end(), data, data + size);
    }

    // ---- The answer coming down ----

    void freshAnswer() {
        answer_.emplace();
        answer_->body_limit(UINT64_MAX);
        if (headRequest_) answer_->skip(true);
    }

    void setReplyPiece(char *data, std::size_t size, bool more) {
        reply_.body().data = size > 0 ? data : nullptr;
        reply_.body().size = size;
        reply_.body().more = more;
    }

    // The body is read into the piece after what it holds already.
    void prepareAnswerRead() {
        answer_->get().body().data = downPiece_.data() + downFilled_;
        answer_->get().body().size = downPiece_.size() - downFilled_;
    }

    // The bytes the piece holds now.
    std::size_t downTook() {
        downFilled_ = downPiece_.size() - answer_->get().body().size;
        return downFilled_;
    }

    void sendAnswerPiece() {
        setReplyPiece(downPiece_.data(), downFilled_, !answer_->is_done());
        downFilled_ = 0;
        down_ = Down::Write;
    }

    void downStep() {
        while (!downBusy_ && !downEnded()) {
            beast::error_code ec;
            switch (down_) {
                case Down::Header:
                    http::read_header(backend_, connection_.backendBuffer, *answer_, ec);
                    break;
                case Down::Small:
                case Down::Read:
                    prepareAnswerRead();
                    readSome(backend_, connection_.backendBuffer, *answer_, ec);
                    if (down_ == Down::Read && wouldBlock(ec) && downTook() > 0) {
                        // Nothing more waits: what the piece holds goes down now.
                        sendAnswerPiece();
                        continue;
                    }
                    break;
                case Down::Reply:
                    watch_.disarm();
                    if (downFilled_ > 0) {
                        http::write(client_, *replySerializer_, ec);
                    } else {
                        http::write_header(client_, *replySerializer_, ec);
                    }
                    break;
                case Down::Write:
                case Down::Finish:
                    watch_.disarm();
                    http::write(client_, *replySerializer_, ec);
                    break;
                default:
                    return;
            }
            if (wouldBlock(ec)) return downAsync();
            downDone(ec);
        }
    }

    void downAsync() {
        downBusy_ = true;
        downOnClient_ = down_ == Down::Reply || down_ == Down::Write || down_ == Down::Finish;
        auto done = [this](beast::error_code ec, std::size_t) {
            downBusy_ = false;
            downOnClient_ = false;
            if (failure_ != Failure::None) return;
            downDone(ec);
            downStep();
            settle();
        };
        switch (down_) {
            case Down::Header:
                http::async_read_header(backend_, connection_.backendBuffer, *answer_, done);
                break;
            case Down::Small:
            case Down::Read:
                http::async_read_some(backend_, connection_.backendBuffer, *answer_, done);
                break;
            case Down::Reply:
                if (downFilled_ > 0) {
                    http::async_write(client_, *replySerializer_, done);
                } else {
                    http::async_write_header(client_, *replySerializer_, done);
                }
                break;
            default:
                http::async_write(client_, *replySerializer_, done);
                break;
        }
    }

    void downDone(beast::error_code ec) {
        if (ec == http::error::need_buffer) ec = {};
        switch (down_) {
            case Down::Header:
                if (ec) return backendFailed();
                return answerHeader();
            case Down::Small: {
                if (ec) return backendFailed();
                downTook();
                if (!answer_->is_done()) return;
                setReplyPiece(downPiece_.data(), downFilled_, false);
                state_.responded = true;
                down_ = Down::Reply;
                return;
            }
            case Down::Reply:
                downFilled_ = 0;
                if (ec) return fail(Failure::ClientGone);
                if (headRequest_ || replySerializer_->is_done()) return answerDone();
                if (!answer_->is_done()) {
                    down_ = Down::Read;
                } else {
                    setReplyPiece(nullptr, 0, false);
                    down_ = Down::Finish;
                }
                return;
            case Down::Read: {
                // A body that ends with the connection is complete at the end of the stream.
                if (ec == http::error::end_of_stream && answer_->is_done()) ec = {};
                if (ec) return backendFailed();
                // The piece fills while bytes keep coming.
                if (downTook() < downPiece_.size() && !answer_->is_done()) return;
                return sendAnswerPiece();
            }
            case Down::Write:
                if (ec) return fail(Failure::ClientGone);
                if (answer_->is_done()) {
                    setReplyPiece(nullptr, 0, false);
                    down_ = Down::Finish;
                } else {
                    down_ = Down::Read;
                }
                return;
            case Down::Finish:
                if (ec) return fail(Failure::ClientGone);
                return answerDone();
            default:
                return;
        }
    }

    void answerHeader() {
        const unsigned status = answer_->get().result_int();
        // Informational answers other than a protocol switch are not passed on.
        if (status / 100 == 1 && status != 101) return freshAnswer();
        if (status == 101) {
            // A switch nobody asked for leaves the connection in a protocol the proxy does not speak.
            if (!upgrade_) return fail(Failure::Backend);
            down_ = Down::Switching;
            return;
        }
        const auto &from = answer_->get();
        const auto &in = state_.parser.get();
        reply_.version(in.version());
        reply_.result(status);
        reply_.reason(from.reason());
        copyEndToEnd(from, reply_);
        const bool bodyless = headRequest_ || status == 204 || status == 304;
        if (auto length = answer_->content_length()) {
            reply_.content_length(*length);
        } else if (!bodyless && !answer_->is_done()) {
            if (in.version() >= 11) {
                reply_.chunked(true);
            } else {
                state_.keepAlive = false;
            }
        }
        // An answer that comes before the whole request body closes the connection after it.
        if (up_ != Up::Done) state_.keepAlive = false;
        reply_.keep_alive(state_.keepAlive);
        setReplyPiece(nullptr, 0, !bodyless && !answer_->is_done());
        replySerializer_.emplace(reply_);
        if (bodyless || answer_->is_done()) {
            state_.responded = true;
            down_ = Down::Reply;
            return;
        }
        const auto length = answer_->content_length();
        growForBody(connection_.backendBuffer, roomFor(length));
        downPiece_.reserve(roomFor(length));
        // A small body of known length goes out with the header in one write; anything larger or of
        // unknown length is relayed piece by piece as it arrives.
        if (length && *length <= kSmallBody) {
            down_ = Down::Small;
            return;
        }
        state_.responded = true;
        down_ = Down::Reply;
    }

    // The whole answer has gone to the client. A backend that keeps its connection may still want the rest
    // of the body; one that closes it does not.
    void answerDone() {
        down_ = Down::Done;
        if (!answer_->keep_alive()) stopUpload();
    }

    // The backend ended or broke the exchange. When it did so before a byte of its answer, on a connection
    // kept from an earlier request, its idle close may have crossed the request: the request goes again on
    // a fresh connection as long as it may (see `idempotent`) and every byte of it can still be sent.
    void backendFailed() {
        const bool nothingArrived = !answer_->got_some() && connection_.backendBuffer.size() == 0;
        if (reused_ && nothingArrived && replay_.holding && !state_.responded) {
            retry_ = true;
            down_ = Down::Failed;
            stopUpload();
            return;
        }
        fail(Failure::Backend);
    }

    Outcome finish() {
        switch (failure_) {
            case Failure::ClientGone:
                abandon(connection_, state_);
                return Outcome::Finished;
            case Failure::Body:
                closeBackend(connection_);
                if (state_.responded) {
                    state_.keepAlive = false;
                } else {
                    refuseBody(connection_, state_, failureError_);
                }
                return Outcome::Finished;
            case Failure::Stalled:
                // A client that stalls gets nothing; a backend that stops taking the body is a failed
                // exchange.
                if (stalledOnBackend_) {
                    badGateway(connection_, state_);
                } else {
                    abandon(connection_, state_);
                }
                state_.keepAlive = false;
                return Outcome::Finished;
            case Failure::Backend:
                badGateway(connection_, state_);
                return Outcome::Finished;
            case Failure::None:
                break;
        }
        if (retry_) {
            // A piece that came while the upload stopped may have outgrown what can be held.
            if (replay_.holding) return Outcome::Retry;
            badGateway(connection_, state_);
            return Outcome::Finished;
        }
        if (down_ == Down::Switching) {
            switchProtocols();
            return Outcome::Finished;
        }
        // The backend connection is kept only when the exchange left it clean: the whole request sent,
        // the whole answer read and nothing after it.
        if (up_ != Up::Done || !answer_->keep_alive() || connection_.backendBuffer.size() > 0) {
            closeBackend(connection_);
        }
        if (!state_.parser.is_done()) drainBody(connection_, state_);
        return Outcome::Finished;
    }

    void switchProtocols() {
        http::response<http::empty_body> switching;
        switching.version(11);
        switching.result(http::status::switching_protocols);
        for (const auto &field : answer_->get()) switching.insert(field.name_string(), field.value());
        state_.responded = true;
        state_.keepAlive = false;
        connection_.client.expires_never();
        auto ec =
            connection_.run([&](auto handler) { http::async_write(connection_.client, switching, handler); });
        if (!ec && up_ == Up::Done) tunnel(connection_);
        closeBackend(connection_);
    }

    Connection &connection_;
    RequestState &state_;
    tcp::socket &client_;
    tcp::socket &backend_;
    const bool upgrade_;
    const bool headRequest_;
    const bool reused_;
    Replay &replay_;

    http::request<http::buffer_body> &request_;
    http::request_serializer<http::buffer_body> upSerializer_;
    Piece upPiece_;
    std::size_t upFilled_ = 0;
    Up up_ = Up::Header;
    bool upBusy_ = false;
    bool upOnClient_ = false;
    bool upStopping_ = false;
    bool resend_ = false;

    std::optional<http::response_parser<http::buffer_body>> answer_;
    http::response<http::buffer_body> reply_;
    std::optional<http::response_serializer<http::buffer_body>> replySerializer_;
    Piece downPiece_;
    std::size_t downFilled_ = 0;  // of the piece; with the header, a small body's
    Down down_ = Down::Header;
    bool downBusy_ = false;
    bool downOnClient_ = false;

    ClientWatch watch_;
    asio::steady_timer deadline_;
    bool deadlinePending_ = false;
    Failure failure_ = Failure::None;
    beast::error_code failureError_;
    bool stalledOnBackend_ = false;
    bool retry_ = false;
};

// The request and its answer, on the kept backend connection or a new one.
void forward(Connection &connection, RequestState &state, const Request &request, const ReverseProxy &proxy) {
    auto &in = state.parser.get();
    const bool upgrade = isUpgrade(in);

    http::request<http::buffer_body> out;
    out.method_string(in.method_string());
    out.target(proxy.backendTarget(request.target));
    out.version(11);
    copyEndToEnd(in, out);
    // The client is told to go on by the proxy; the backend gets the body without asking.
    out.erase(http::field::expect);
    if (upgrade) {
        out.set(http::field::connection, "Upgrade");
        out.set(http::field::upgrade, in[http::field::upgrade]);
    }
    if (!state.parser.is_done()) {
        if (auto length = state.parser.content_length()) {
            out.content_length(*length);
        } else {
            out.chunked(true);
        }
    }

    const bool reused = connection.backend.has_value() && backendQuiet(connection);
    if (!reused) {
        if (connectBackend(connection, proxy)) {
            return connection.clientGone ? abandon(connection, state) : badGateway(connection, state);
        }
    }
    if (auto ec = continueIfExpected(connection, state)) return abandon(connection, state);

    const bool hasBody = !state.parser.is_done();
    Replay replay;
    replay.holding = reused;
    replay.idempotent = idempotent(in.method());
    for (int attempt = 0;; ++attempt) {
        Relay relay(connection, state, out, upgrade, reused && attempt == 0, replay, attempt > 0 && hasBody);
        if (relay.run() == Relay::Outcome::Finished) return;
        replay.holding = false;
        if (connectBackend(connection, proxy)) {
            return connection.clientGone ? abandon(connection, state) : badGateway(connection, state);
        }
    }
}

}  // namespace

void proxyRequest(Connection &connection, RequestState &state, const Request &request,
                  const ReverseProxy &proxy) {
    forward(connection, state, request, proxy);
    giveBack(connection.clientBuffer);
    giveBack(connection.backendBuffer);
}

}  // namespace detail

}  // namespace builder::host
