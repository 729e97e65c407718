// Serves the game-folder page to the browser tests through the real page server and bridge: a Builder laid
// out under the folder given as the only argument, a start-up worker waiting in Initial, and a stand-in for
// the native folder dialog whose answer the test writes into "chooser.txt" under that folder ("cancel",
// "error:<text>", or a path). Prints the page address, then "selected <folder>" when the worker gets one;
// ends when its standard input closes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "builder-shell/internal/host/bridge.h"
#include "builder-shell/internal/host/output_selection.h"
#include "builder-shell/internal/host/page_server.h"
#include "internal/common/context.h"
#include "internal/common/files.h"

using namespace builder;
using namespace builder::host;

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    auto selection =
        NewOutputSelection(root + "/apps/Builder.AppImage", root + "/workspace", {root + "/payload", ""});
    selection->SetChooser([root]() -> Result<std::string> {
        std::ifstream in(root + "/chooser.txt");
        std::stringstream text;
        text << in.rdbuf();
        std::string answer = text.str();
        while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
        if (answer == "cancel") return std::string();
        if (answer.rfind("error:", 0) == 0) return Error{answer.substr(6)};
        return answer;
    });

    Bridge bridge;
    bridge.SetOutputSelection(selection);
    Result<PageServer> server = StartRenderer([&bridge](Exchange &exchange) { bridge.ServeHTTP(exchange); });
    if (!server) {
        std::fprintf(stderr, "page server: %s\n", server.error().message.c_str());
        return 1;
    }
    bridge.SetRendererURL(server->url);

    Context context;
    std::thread worker([&] {
        Result<std::string> folder = selection->Initial(context, "");
        if (folder) {
            std::printf("selected %s\n", folder->c_str());
        } else {
            std::printf("failed %s\n", folder.error().message.c_str());
        }
        std::fflush(stdout);
    });

    std::printf("%s\n", server->url.c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    context.cancel();
    worker.join();
    server->stop();
    return 0;
}
