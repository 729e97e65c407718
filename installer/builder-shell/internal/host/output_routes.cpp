// The game-folder page's routes: the page and its script, the selection's state, the native folder dialog,
// and the review and apply of a folder.

#include "builder-shell/internal/host/output_preference.h"
#include "builder-shell/internal/host/output_selection.h"
#include "builder-shell/internal/host/web_assets.h"
#include "internal/common/json.h"
#include "internal/common/utf8.h"

namespace builder::host {

namespace {

constexpr size_t kRequestLimit = 16384;

Response jsonAnswer(int status, const json::Value &value) {
    return withBody(status, "application/json", json::compact(value) + "\n");
}

Response errorAnswer(int status, std::string_view text) {
    json::Value value = json::Value::object();
    value["error"] = std::string(text);
    return jsonAnswer(status, value);
}

json::Value reviewJSON(const OutputReview &review) {
    json::Value value = json::Value::object();
    value["directory"] = review.directory;
    value["revision"] = review.revision;
    value["existing"] = review.existing;
    value["game"] = review.game;
    if (review.entries) {
        value["entries"] = json::Value::array();
        for (const std::string &name : *review.entries) value["entries"].push_back(name);
    } else {
        value["entries"] = nullptr;
    }
    return value;
}

struct OutputRequest {
    std::string directory;
    std::string revision;
    bool confirm = false;
};

// GCC 12 at -O2, with this inlined into the route, loses track of which alternative a field's target holds
// as the field list moves it in, and warns that the function alternative may be read uninitialized; every
// field here holds a pointer. GCC judges a warning in inlined code by the lines it was inlined from as well,
// so the pragma needs to cover only this list.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
Status decodeMembers(const json::Value &value, OutputRequest &out) {
    return json::Fields("OutputRequest")
        .add("directory", out.directory)
        .add("revision", out.revision)
        .add("confirm", out.confirm)
        .decode(value, json::Mode::Strict);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool isJSONSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// One JSON object of the request's members, and nothing after it but white space. The object is decoded
// first, so its own faults are reported before any trailing data.
Result<OutputRequest> decodeRequest(const std::string &body) {
    size_t end = 0;
    Result<json::Value> value = json::parseFirst(body, end, "request body");
    if (!value) return value.error();
    OutputRequest request;
    Status decoded = decodeMembers(value.value(), request);
    if (!decoded) return decoded.error();
    for (size_t i = end; i < body.size(); ++i) {
        if (!isJSONSpace(body[i])) return Error{"unexpected request data"};
    }
    return request;
}

// Every answer of these routes, failures included, must neither be cached nor sniffed.
Response guarded(Response response) {
    const auto has = [&](std::string_view name) { return headerValue(response.headers, name).has_value(); };
    if (!has("Cache-Control")) response.headers.emplace_back("Cache-Control", "no-store");
    if (!has("X-Content-Type-Options")) response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return response;
}

}  // namespace

void OutputSelection::ServeHTTP(Exchange &exchange) {
    exchange.respond(guarded(route(exchange)));
}

Response OutputSelection::route(Exchange &exchange) {
    const Request &request = exchange.request();
    const std::string &path = request.path;
    if (request.method == "GET") {
        if (path == "/__shell/output/feedback.js") {
            return withBody(200, "text/javascript; charset=utf-8", webAsset("feedback.js"));
        }
        if (path == "/__shell/output/feedback.css") {
            return withBody(200, "text/css; charset=utf-8", webAsset("feedback.css"));
        }
        if (path == "/__shell/output/")
            return withBody(200, "text/html; charset=utf-8", webAsset("output.html"));
        if (path == "/__shell/output/app.js") return withBody(200, "text/javascript", webAsset("output.js"));
        if (path == "/__shell/output/state") {
            std::lock_guard lock(mu_);
            json::Value value = json::Value::object();
            value["candidate"] = candidate_;
            value["current"] = current_;
            value["next"] = next_;
            value["warning"] = warning_;
            return jsonAnswer(200, value);
        }
    }
    if (request.method != "POST") return notFound();

    const std::optional<std::string_view> origin = headerValue(request.headers, "Origin");
    const std::string host(headerValue(request.headers, "Host").value_or(""));
    if (origin && *origin != "http://" + host) return plainText(403, "invalid origin");

    if (path == "/__shell/output/choose") {
        std::unique_lock lock(mu_);
        return choose(lock);
    }

    // The body is read before the mutex is taken, so a slow client never holds up the selection.
    Result<std::string> body = exchange.readBody(kRequestLimit);
    if (!body) return errorAnswer(400, body.error().message);
    Result<OutputRequest> decoded = decodeRequest(body.value());

    std::lock_guard lock(mu_);
    if (!decoded) return errorAnswer(400, decoded.error().message);
    if (path == "/__shell/output/review") return reviewRoute(decoded->directory);
    if (path == "/__shell/output/apply") return applyRoute(decoded->revision, decoded->confirm);
    return notFound();
}

Response OutputSelection::choose(std::unique_lock<std::mutex> &lock) {
    if (choosing_) return errorAnswer(409, "a folder chooser is already open");
    if (!chooser_) return errorAnswer(400, "folder chooser unavailable; enter an absolute path");
    choosing_ = true;
    lock.unlock();
    Result<std::string> answer = chooser_();
    lock.lock();
    choosing_ = false;
    if (!answer) return errorAnswer(400, answer.error().message);
    json::Value value = json::Value::object();
    value["directory"] = answer.value();
    return jsonAnswer(200, value);
}

Response OutputSelection::reviewRoute(std::string_view directory) {
    pending_.reset();
    Result<OutputReview> reviewed = review(directory);
    if (!reviewed) return errorAnswer(400, reviewed.error().message);
    pending_ = reviewed.value();
    return jsonAnswer(200, reviewJSON(*pending_));
}

Response OutputSelection::applyRoute(std::string_view revision, bool confirm) {
    if (!pending_ || revision != pending_->revision) {
        return errorAnswer(409, "review the destination again before continuing");
    }
    Result<OutputReview> again = review(pending_->directory);
    if (!again) return errorAnswer(400, again.error().message);
    if (again->revision != pending_->revision) {
        pending_.reset();
        return errorAnswer(409, "the destination changed; review it again");
    }
    if (again->existing && !confirm) return errorAnswer(400, "confirm updating this non-empty game folder");
    // A folder whose path cannot be saved still serves this launch; a choice for the next launch only is
    // nothing without being saved.
    if (isValidUtf8(again->directory) || !current_.empty()) {
        Status saved = saveOutputPreference(artifact_, workspace_, again->directory, !again->existing);
        if (!saved) return errorAnswer(400, saved.error().message);
    }

    const std::string &directory = again->directory;
    const bool restartRequired = !current_.empty();
    candidate_ = next_ = directory;
    pending_.reset();
    if (current_.empty()) {
        current_ = directory;
        appliedForNextLaunch_ = false;
        send(directory);
    } else {
        appliedForNextLaunch_ = true;
    }
    json::Value value = json::Value::object();
    value["directory"] = directory;
    value["restartRequired"] = restartRequired;
    return jsonAnswer(200, value);
}

}  // namespace builder::host
