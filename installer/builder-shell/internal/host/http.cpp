/*
 * Builds the request and response values shared by both entry points. Header lookup is a linear
 * scan that returns the first header whose name matches without regard to case.
 */
#include "builder-shell/internal/host/http.h"

#include <strings.h>

namespace builder::host {

std::optional<std::string_view> headerValue(const Headers &headers, std::string_view name) {
    for (const auto &[key, value] : headers) {
        // Comparing lengths first makes strncasecmp compare whole names, so "Host" does not match
        // "Hostname".
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    }
    return std::nullopt;
}

Request Request::make(std::string method, std::string target, Headers headers) {
    Request request;
    request.method = std::move(method);
    request.target = std::move(target);
    const auto question = request.target.find('?');
    // Only the first "?" splits: "/a?b=1&c" gives path "/a" and query "b=1&c". Without "?", npos
    // makes the path the whole target, and "/a?" gives an empty query.
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    request.headers = std::move(headers);
    return request;
}

Response plainText(int status, std::string_view text) {
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
    response.body.assign(text);
    response.body += '\n';
    return response;
}

Response notFound() {
    return plainText(404, "404 page not found");
}

Response withBody(int status, std::string_view contentType, std::string body) {
    Response response;
    response.status = status;
    // Only Content-Type is set here; unlike plainText, no nosniff header is added.
    response.headers = {{"Content-Type", std::string(contentType)}};
    response.body = std::move(body);
    return response;
}

}  // namespace builder::host
