// A demo stand-in for the payload's backend program, so the Builder can be tried end to end without
// the real Workshop. It speaks only what the Builder relies on: it serves HTTP on the loopback
// interface under a random token path, publishes that address in the ready file, answers every page
// with a short demo Workshop page, and agrees to close (then exits) when asked.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns the word after the first occurrence of `name`, or empty when the name is absent or is
// the last argument. The loop stops one short of the end, so `args[i + 1]` always stays in range.
// Example: {"gui", "--ready-file", "/tmp/r"} with "--ready-file" gives "/tmp/r".
std::string argumentAfter(const std::vector<std::string> &args, const std::string &name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) return args[i + 1];
    }
    return {};
}

// Reads 18 bytes from /dev/urandom and turns each into two lowercase hex digits, so the token is
// always 36 characters long. A failed open or a short read ends the process with status 1.
std::string randomToken() {
    unsigned char bytes[18] = {};
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, bytes, sizeof bytes) != ssize_t(sizeof bytes)) {
        std::perror("demo backend: random source");
        std::exit(1);
    }
    close(fd);
    std::string token;
    for (unsigned char b : bytes) {
        char hex[3];
        // A size of 3 leaves room for the two digits and the terminator; byte 0x0a becomes "0a",
        // never "a".
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

// Escapes the four characters that could end a text node or an attribute value, so a folder named
// `a<b` shows literally in the page. All other characters, single quotes included, pass through
// unchanged.
std::string htmlEscape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Loops because send may take fewer bytes than asked. With MSG_NOSIGNAL, a peer that has hung up
// gives an error return instead of a SIGPIPE that would kill the process. Returns false on an
// error or a zero return, leaving the rest unsent.
bool writeAll(int fd, const std::string &data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// Each reply states its exact Content-Length and `Connection: close`, which matches main's
// one-request-per-connection loop. The result of writeAll is ignored: a client that disconnects
// mid-reply is dropped when the caller closes the socket.
void answer(int fd, int status, const char *reason, const char *type, const std::string &body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    writeAll(fd, head + body);
}

// Reads one request head and its body (by Content-Length); false on a broken request.
bool readRequest(int fd, std::string &method, std::string &target) {
    std::string data;
    char buffer[4096];
    std::size_t end;
    // Collects data until the blank line that ends the head. It gives up once more than 64 KiB has
    // arrived without one; the check runs before each recv, so the buffer can reach 65536 + 4096
    // bytes.
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > 65536) return false;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        data.append(buffer, std::size_t(n));
    }
    // The target is the text between the first two spaces. The second space must lie inside the
    // head, or the request is refused.
    std::size_t sp1 = data.find(' ');
    std::size_t sp2 = data.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos || sp2 > end) return false;
    method = data.substr(0, sp1);
    target = data.substr(sp1 + 1, sp2 - sp1 - 1);

    std::size_t length = 0;
    std::string head = data.substr(0, end);
    // The head is lowercased so the header name matches in any case. The search requires a leading
    // CRLF, so the request line itself can never match. The +17 skips "\r\ncontent-length:", and
    // strtoul skips spaces before the digits. A missing or non-numeric value leaves the length at
    // 0.
    for (auto &c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    }
    // Body bytes that arrived with the head count toward the length. The rest of the body is read
    // and discarded, not kept. Example: Content-Length 10 with 4 bytes already read loops until 6
    // more arrive.
    std::size_t have = data.size() - end - 4;
    while (have < length) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        have += std::size_t(n);
    }
    return true;
}

// The output folder is the only caller-supplied text in the page, and it passes through
// htmlEscape. An empty --output-dir gives an empty code element.
std::string demoPage(const std::string &outputDir) {
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Kelvarond Recomp Workshop "
           "(demo)</title>"
           "<style>body{background:#181b24;color:#eef0f6;font:18px "
           "system-ui;padding:32px;max-width:850px;margin:auto}"
           "h1{color:#e8c88f}code{color:#9fe0c8}</style></head><body>"
           "<h1>Kelvarond Recomp Workshop</h1>"
           "<p id=\"demo\">This is a demo Workshop. The real Workshop and its build tool are not part of "
           "this "
           "project; this small program stands in for them so the Builder can be tried.</p>"
           "<p>Game folder: <code>" +
           htmlEscape(outputDir) + "</code></p></body></html>";
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string readyFile = argumentAfter(args, "--ready-file");
    const std::string outputDir = argumentAfter(args, "--output-dir");
    // The first argument must be "gui" and --ready-file must have a value, or the program exits
    // with status 2. --output-dir is optional.
    if (args.empty() || args[0] != "gui" || readyFile.empty()) {
        std::fprintf(stderr, "usage: kelvarond-builder gui --ready-file PATH [...]\n");
        return 2;
    }
    std::fprintf(stderr, "demo backend: started with");
    for (const auto &a : args) std::fprintf(stderr, " %s", a.c_str());
    std::fprintf(stderr, "\n");

    // The address is zero-initialised, so its port is 0 and the kernel picks a free loopback port.
    // getsockname then writes that port back into `address` for the URL.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        std::perror("demo backend: listen");
        return 1;
    }
    const std::string token = randomToken();
    const std::string prefix = "/" + token + "/";
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + prefix;

    // Published only once the listener accepts connections, through a rename so it is never half read.
    const std::string temporary = readyFile + ".tmp";
    // The URL contains only digits, hex and fixed characters, so it needs no JSON escaping.
    if (FILE *ready = std::fopen(temporary.c_str(), "w")) {
        std::fprintf(ready, "{\"schema\":1,\"url\":\"%s\"}\n", url.c_str());
        std::fclose(ready);
    }
    if (std::rename(temporary.c_str(), readyFile.c_str()) != 0) {
        std::perror("demo backend: ready file");
        return 1;
    }
    std::fprintf(stderr, "demo backend: serving %s\n", url.c_str());

    // Connections are served one at a time, each read, answered and closed before the next accept.
    // A failed accept is simply retried.
    while (true) {
        int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::string method, target;
        bool closing = false;
        if (!readRequest(connection, method, target)) {
            close(connection);
            continue;
        }
        std::fprintf(stderr, "demo backend: %s %s\n", method.c_str(), target.c_str());
        // rfind(prefix, 0) tests for a prefix. Any target outside the token path gets a 404,
        // including "/token" without its trailing slash.
        if (target.rfind(prefix, 0) != 0) {
            answer(connection, 404, "Not Found", "text/plain; charset=utf-8", "404 page not found\n");
        } else if (target == prefix + "close") {
            if (method == "POST") {
                answer(connection, 200, "OK", "application/json", "{}\n");
                closing = true;
            } else {
                answer(connection, 405, "Method Not Allowed", "text/plain; charset=utf-8", "use POST\n");
            }
        } else {
            answer(connection, 200, "OK", "text/html; charset=utf-8", demoPage(outputDir));
        }
        close(connection);
        // The process exits only after the 200 reply has been sent and the connection closed, so
        // the client sees the acknowledgment. The ready file is left in place.
        if (closing) {
            std::fprintf(stderr, "demo backend: closing on request\n");
            return 0;
        }
    }
}
