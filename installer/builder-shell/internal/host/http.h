// The HTTP vocabulary shared by the page server, the web view's own origin and the bridge's routes.
// Nothing here knows about sockets: the page server and the asset handler each supply an Exchange.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/common/result.h"

namespace builder::host {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name (names compare without regard to case).
std::optional<std::string_view> headerValue(const Headers &headers, std::string_view name);

struct Request {
    std::string method;
    std::string target;  // raw path and query as sent; on the page server with its token prefix removed
    std::string path;    // target up to "?" (raw, not decoded)
    std::string query;   // after "?", empty without one
    Headers headers;

    // Splits a raw request target into path and query.
    static Request make(std::string method, std::string target, Headers headers);
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
};

// The one place that builds answers, so the headers a route needs cannot be forgotten.
Response plainText(int status, std::string_view text);  // text and a line feed, nosniff
Response notFound();                                    // 404 "404 page not found"
Response withBody(int status, std::string_view contentType, std::string body);

class ReverseProxy;

// One request and its answer on one of the two entry points.
class Exchange {
  public:
    virtual ~Exchange() = default;
    virtual const Request &request() const = 0;
    // The whole request body when it holds at most `limit` bytes; the error "http: request body too large"
    // otherwise.
    virtual Result<std::string> readBody(std::size_t limit) = 0;
    virtual void respond(Response response) = 0;
    // Hands the request to the reverse proxy, which answers it. Only the page server can do this; the
    // web view's origin never proxies.
    virtual void forward(ReverseProxy &proxy) = 0;
};

inline constexpr std::string_view kBodyTooLarge = "http: request body too large";

}  // namespace builder::host
