// Runs the real page server and bridge for the browser tests and lets the test steer the start-up status
// through commands on standard input, one per line; each is acknowledged with "ok" on standard output.
//
//   progress <text>   Progress(text)            fail <text>     Fail(text)
//   choose on|off     a selection that does or does not wait for a folder is attached
//   connect <url>     Connect to a backend address
//   break on|off      the status route answers 503 while on (the Builder "not responding")
//   quit
#include <atomic>
#include <iostream>
#include <memory>
#include <string>

#include "builder-shell/internal/host/bridge.h"
#include "builder-shell/internal/host/page_server.h"

namespace {

using namespace builder;
using namespace builder::host;

// Stands in for the game-folder selection: its page only says where the browser arrived.
class SelectionStandIn : public OutputRoutes {
  public:
    explicit SelectionStandIn(bool waiting) : waiting_(waiting) {}
    bool NeedsChoice() override { return waiting_; }
    void ServeHTTP(Exchange &exchange) override {
        exchange.respond(withBody(200, "text/html; charset=utf-8",
                                  "<!doctype html><title>Choose game folder</title><h1 id=output>Game folder "
                                  "page</h1>"));
    }

  private:
    bool waiting_;
};

}  // namespace

int main() {
    Bridge bridge;
    std::atomic<bool> broken{false};
    auto server = StartRenderer([&](Exchange &exchange) {
        if (broken && exchange.request().path == "/__shell/status") {
            exchange.respond(plainText(503, "not responding"));
            return;
        }
        bridge.ServeHTTP(exchange);
    });
    if (!server) {
        std::cerr << server.error().message << "\n";
        return 1;
    }
    bridge.SetRendererURL(server->url);
    std::cout << server->url << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "progress") {
            bridge.Progress(argument);
        } else if (command == "fail") {
            bridge.Fail(makeError(argument));
        } else if (command == "choose") {
            bridge.SetOutputSelection(std::make_shared<SelectionStandIn>(argument == "on"));
        } else if (command == "connect") {
            auto address = ValidateAddress(1, argument);
            if (!address) {
                std::cout << "error " << address.error().message << std::endl;
                continue;
            }
            bridge.Connect(*address);
        } else if (command == "break") {
            broken = argument == "on";
        } else if (command == "quit") {
            break;
        }
        std::cout << "ok" << std::endl;
    }
    server->stop();
    return 0;
}
