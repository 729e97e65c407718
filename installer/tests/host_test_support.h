// Shared pieces of the host tests: temporary folders, a payload whose backend is the fake backend, and a
// small HTTP client for loopback.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "builder-shell/internal/host/backend.h"

namespace builder::host::testing {

class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to be a writable array
        // rather than a pointer to a literal.
        char pattern[] = "/tmp/host-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    // The whole tree under the folder is removed, and the result is deliberately ignored.
    ~TempDir() { (void)removeTree(path_); }
    const std::string &path() const { return path_; }
    // Joins with one slash, so root / "payload" gives "<path>/payload"; nested names such as
    // "payload/utils" pass through unchanged.
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The temporary stream is flushed and closed at the end of its statement, so chmod applies to the
// finished file.
inline void writeFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A payload folder whose backend program runs the fake backend with the given behaviour options.
class FakePayload {
  public:
    // Folders are made parent first because mkdir does not create missing parents. The launcher
    // passes the record path, then the split options, then its own arguments to the fake backend.
    explicit FakePayload(const std::string &fakeOptions = "") {
        mkdir((root / "payload").c_str(), 0755);
        mkdir((root / "payload/utils").c_str(), 0755);
        mkdir((root / "payload/utils/tools").c_str(), 0755);
        mkdir(workspace().c_str(), 0755);
        // A Python launcher rather than a shell script: a shell would reorder the environment.
        writeFile(root / "payload/utils/tools/kelvarond-builder",
                  "#!/usr/bin/python3\nimport os, shlex, sys\nos.execv('/usr/bin/python3', "
                  "['/usr/bin/python3', '" HOST_FAKE_BACKEND "', '--fake-record', '" +
                      observedPath() + "'] + shlex.split('" + fakeOptions + "') + sys.argv[1:])\n",
                  0755);
    }
    std::string payload() const { return root / "payload"; }
    std::string workspace() const { return root / "workspace"; }
    std::string observedPath() const { return root / "observed.json"; }
    // Parses what the fake backend recorded. The parse throws if the file is absent or incomplete,
    // so call this only after the backend has run.
    nlohmann::json observed() const { return nlohmann::json::parse(readFile(observedPath())); }

    // Defaults give a single import folder and jobs of 0; the game folder is named under root but
    // not created here.
    BackendStart start(std::string inputId = "0123abcd", std::vector<std::string> imports = {"/imports/one"},
                       int jobs = 0) const {
        BackendStart start;
        start.workspace = workspace();
        start.payloadDir = payload();
        // The program as it stands now is taken as verified; without one, the start finds no file to match.
        struct stat program;
        // lstat describes the program entry itself, not a link target. Its device, inode and stamp
        // form the accepted identity.
        if (lstat((payload() + "/" + std::string(kBackendProgram)).c_str(), &program) == 0)
            start.program = AcceptedFile{program.st_dev, program.st_ino, StampFile(program)};
        start.inputId = std::move(inputId);
        start.gameFolder = root / "game";
        start.importSearchDirs = std::move(imports);
        start.jobs = jobs;
        return start;
    }

    // The only field. It is constructed before the constructor body runs, and that body builds
    // every path from it.
    TempDir root;
};

struct HttpAnswer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Names are compared case-insensitively; the first match wins, and an absent header gives an
    // empty string.
    std::string header(const std::string &name) const {
        for (const auto &[key, value] : headers) {
            if (boost::beast::iequals(key, name)) return value;
        }
        return {};
    }
};

// One request on a fresh connection; the answer read whole.
inline HttpAnswer httpRequest(unsigned short port, const std::string &method, const std::string &target,
                              const std::vector<std::pair<std::string, std::string>> &headers = {},
                              const std::string &body = "") {
    namespace beast = boost::beast;
    namespace http = beast::http;
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket(ioc);
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    timeval timeout{10, 0};
    // A 10 second receive timeout makes a stalled server end the read with an error instead of
    // blocking forever.
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    http::request<http::string_body> request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // These are set after Host, so a Host entry in headers replaces the default.
    for (const auto &[name, value] : headers) request.set(name, value);
    request.body() = body;
    // Sets Content-Length, which is 0 for an empty POST. A bodiless GET gets no length header.
    if (!body.empty() || method == "POST") request.prepare_payload();
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Lifts the parser's default body limit so large answers are read whole.
    parser.body_limit(UINT64_MAX);
    // A HEAD answer carries a Content-Length but no body; skip stops the parser waiting for one.
    if (method == "HEAD") parser.skip(true);
    http::read(socket, buffer, parser);
    HttpAnswer answer;
    answer.status = static_cast<int>(parser.get().result_int());
    for (const auto &field : parser.get()) {
        answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    answer.body = parser.get().body();
    return answer;
}

// Polls `ready` every 20 ms until it holds or `limit` passes.
template <class Ready>
bool waitFor(Ready &&ready, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Ready is tested before the deadline on every pass, so a condition already true returns true
    // even with a zero limit.
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The port of a "http://127.0.0.1:<port>/..." address.
inline unsigned short portOf(const std::string &url) {
    const auto start = url.find(':', 5) + 1;
    return static_cast<unsigned short>(std::stoi(url.substr(start, url.find('/', start) - start)));
}

// The path of a "http://127.0.0.1:<port>/<token>/" address.
inline std::string pathOf(const std::string &url) {
    return url.substr(url.find('/', 7));
}

}  // namespace builder::host::testing
