// The Builder program: parses the command line, runs the window and maps the outcome to the exit status.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "builder-shell/desktop.h"
#include "builder-shell/options.h"
#include "internal/common/descriptor_limit.h"

int main(int argc, char **argv) {
    // A peer that closes its end of a socket must not end the Builder.
    std::signal(SIGPIPE, SIG_IGN);
    // Room for the page server's connections beside everything else; the backend gets the usual limit.
    builder::raiseDescriptorLimit();

    std::string program = argc > 0 ? argv[0] : "builder-shell";
    if (auto slash = program.rfind('/'); slash != std::string::npos) program.erase(0, slash + 1);

    buildershell::Options options;
    std::string diagnostics;
    auto outcome = buildershell::parseCommandLine(
        program, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), options, diagnostics);
    if (outcome != buildershell::ParseOutcome::run) {
        std::fputs(diagnostics.c_str(), stderr);
        return outcome == buildershell::ParseOutcome::help ? 0 : 2;
    }

    builder::Status status = buildershell::runDesktop(options);
    if (!status.ok() && !buildershell::isCancellation(status.error())) {
        std::fprintf(stderr, "%s\n", status.error().message.c_str());
        return 1;
    }
    return 0;
}
