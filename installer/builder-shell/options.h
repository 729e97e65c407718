// The Builder's command line: six options, each with one or two leading dashes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace buildershell {

struct Options {
    std::string payload;         // development payload folder; non-empty makes a development run
    std::string workspace;       // dedicated workspace, else the default choice
    std::string outputDir;       // game folder given on the command line
    std::string webviewRuntime;  // accepted for other systems; no effect here
    std::int64_t jobs = 0;       // build workers; 0 leaves the backend's default
    bool verifyBundle = false;   // fully verify bundled files
};

enum class ParseOutcome {
    run,    // options parsed; run the program
    help,   // usage printed on request; end with status 0
    usage,  // error and usage printed; end with status 2
};

// Parses the arguments after the program name. Parsing stops at the first argument that is not an
// option (or after "--"); the rest is ignored. Errors and usage go to `diagnostics`.
ParseOutcome parseCommandLine(const std::string &program, const std::vector<std::string> &args,
                              Options &options, std::string &diagnostics);

// Every option with its value kind and help text.
std::string usageText(const std::string &program);

}  // namespace buildershell
