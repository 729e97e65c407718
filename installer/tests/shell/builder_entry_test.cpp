// The Builder's command line: option forms, the usage, and the exit statuses of the real program.
#include <gtest/gtest.h>

#include "builder-shell/options.h"
#include "builder_process_support.h"

namespace {

using buildershell::Options;
using buildershell::parseCommandLine;
using buildershell::ParseOutcome;
using namespace buildertest;

// Help texts that the usage must contain. The parser's usage test searches `usageText` for each
// one, and the program tests search standard error for each one.
const char *const kHelpTexts[] = {
    "development-only: clean manifested installer tree",
    "dedicated writable workspace; default: sidecar or per-user app data",
    "playable game folder (default: KelvarondRecomp beside this Builder)",
    "Windows development: Fixed Version WebView2 runtime directory instead of the system runtime",
    "build workers (0 uses builder default; use 1 on low-memory machines)",
    "fully verify bundled files instead of reusing unchanged-file checks",
};

// Always passes "builder-shell" as the program name, so the usage heading that later tests look
// for reads "Usage of builder-shell:".
ParseOutcome parse(std::vector<std::string> args, Options &options, std::string &diagnostics) {
    return parseCommandLine("builder-shell", args, options, diagnostics);
}

TEST(BuilderCommandLine, OptionFormsWithOneOrTwoDashesAndEitherValueFormAreTheSameOption) {
    // Four spellings: one or two dashes, with the value attached by "=" or given as the next
    // argument. Each must set the same outputDir and leave no diagnostics.
    const std::vector<std::vector<std::string>> forms = {{"--output-dir=/games/k"},
                                                         {"-output-dir", "/games/k"},
                                                         {"--output-dir", "/games/k"},
                                                         {"-output-dir=/games/k"}};
    for (const auto &form : forms) {
        Options options;
        std::string diagnostics;
        // ASSERT inside the loop returns from the whole test, so the first form that fails to
        // parse skips the remaining forms.
        ASSERT_EQ(parse(form, options, diagnostics), ParseOutcome::run) << form[0];
        EXPECT_EQ(options.outputDir, "/games/k") << form[0];
        EXPECT_EQ(diagnostics, "");
    }
}

TEST(BuilderCommandLine, EveryOptionIsStoredAndParsingStopsAtTheFirstNonOption) {
    Options options;
    std::string diagnostics;
    // "-3" is taken as the value of --jobs even though it starts with a dash. "rest" is the first
    // non-option, so "--output-dir=ignored" and "--bogus" after it are neither stored nor
    // rejected.
    ASSERT_EQ(parse({"-payload", "p", "--workspace=w", "-webview-runtime", "r", "--jobs", "-3",
                     "-verify-bundle", "rest", "--output-dir=ignored", "--bogus"},
                    options, diagnostics),
              ParseOutcome::run);
    EXPECT_EQ(options.payload, "p");
    EXPECT_EQ(options.workspace, "w");
    EXPECT_EQ(options.webviewRuntime, "r");
    EXPECT_EQ(options.jobs, -3);  // refused later by the program, not by the parser
    EXPECT_TRUE(options.verifyBundle);
    // Still empty because its option came after "rest".
    EXPECT_EQ(options.outputDir, "");

    Options afterDashes;
    // "--" ends the options, so the unknown "--bogus" after it does not turn the outcome into
    // usage.
    ASSERT_EQ(parse({"--", "--bogus"}, afterDashes, diagnostics), ParseOutcome::run);
}

TEST(BuilderCommandLine, FlagTakesOnlyAnAttachedBooleanValue) {
    struct Case {
        std::vector<std::string> args;
        ParseOutcome outcome;
        bool verify;
    };
    // Only an attached value is read as a boolean. A detached "false" is not consumed, so the flag
    // is set. An unreadable value asks for the usage, and in that case the stored flag is not
    // checked.
    const Case cases[] = {
        {{"-verify-bundle=false"}, ParseOutcome::run, false},
        {{"--verify-bundle=1"}, ParseOutcome::run, true},
        {{"--verify-bundle", "false"}, ParseOutcome::run, true},  // "false" is the first non-option
        {{"--verify-bundle=maybe"}, ParseOutcome::usage, false},
    };
    for (const auto &c : cases) {
        Options options;
        std::string diagnostics;
        EXPECT_EQ(parse(c.args, options, diagnostics), c.outcome) << c.args[0];
        if (c.outcome == ParseOutcome::run) {
            EXPECT_EQ(options.verifyBundle, c.verify) << c.args[0];
        }
    }
}

TEST(BuilderCommandLine, MalformedOrUnknownOptionsAskForTheUsage) {
    // Failures covered: a non-integer, a fraction, a number too large for an int, a missing value,
    // an unknown name, three dashes and an empty name.
    const std::vector<std::vector<std::string>> bad = {
        {"--jobs=many"},  {"--jobs", "1.5"}, {"--jobs", "99999999999999999999"}, {"--jobs"}, {"--bogus"},
        {"---payload=x"}, {"-=x"},
    };
    for (const auto &args : bad) {
        Options options;
        std::string diagnostics;
        EXPECT_EQ(parse(args, options, diagnostics), ParseOutcome::usage) << args[0];
        EXPECT_NE(diagnostics.find("Usage of builder-shell:"), std::string::npos) << args[0];
    }
}

TEST(BuilderCommandLine, UsageListsEveryOptionWithItsKindAndHelpText) {
    std::string usage = buildershell::usageText("builder-shell");
    for (const char *help : kHelpTexts) EXPECT_NE(usage.find(help), std::string::npos) << help;
    // Each option line shows its value kind after the name. The flag has none, so its line must
    // end right after the name, which the "\n" checks.
    for (const char *line : {"-jobs int", "-payload string", "-workspace string", "-output-dir string",
                             "-webview-runtime string", "-verify-bundle\n"}) {
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    }
}

// The real program: statuses and texts before any server or window exists. Without a display the
// window could not open, so reaching it would print a different error.
std::map<std::string, std::string> noDisplay() {
    // An empty value removes the variable from the child's environment instead of setting it to an
    // empty string.
    return {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
}

TEST(BuilderProgram, NegativeJobsEndsWithStatusOneAndOnlyItsText) {
    // Both value forms are parsed before the negative count is refused. Only the refusal appears
    // on standard error, and nothing appears on standard output.
    for (std::vector<std::string> args : {std::vector<std::string>{"--jobs=-1"}, {"-jobs", "-1"}}) {
        args.insert(args.begin(), BUILDER_SHELL_PATH);
        Completed done = run(args, noDisplay());
        EXPECT_EQ(done.status, 1);
        EXPECT_EQ(done.err, "--jobs must not be negative\n");
        EXPECT_EQ(done.out, "");
    }
}

TEST(BuilderProgram, UnknownOptionEndsWithStatusTwoAfterTheErrorAndUsage) {
    // The unknown option comes before the negative count, so the parse error wins with status 2.
    // Standard error must start with the error line followed by the usage heading, which the
    // prefix check with rfind at position 0 tests.
    Completed done = run({BUILDER_SHELL_PATH, "--frobnicate", "--jobs=-1"}, noDisplay());
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.err.rfind("flag provided but not defined: -frobnicate\nUsage of builder-shell:\n", 0), 0u)
        << done.err;
    for (const char *help : kHelpTexts) EXPECT_NE(done.err.find(help), std::string::npos) << help;

    Completed malformed = run({BUILDER_SHELL_PATH, "-jobs", "two"}, noDisplay());
    EXPECT_EQ(malformed.status, 2);
    EXPECT_NE(malformed.err.find("Usage of builder-shell:"), std::string::npos);
}

TEST(BuilderProgram, HelpPrintsTheUsageAndEndsWithStatusZero) {
    // All four help spellings end with status 0, and the "--jobs=-1" after them is never refused.
    for (const char *help : {"-h", "--help", "-help", "--h"}) {
        Completed done = run({BUILDER_SHELL_PATH, help, "--jobs=-1"}, noDisplay());
        EXPECT_EQ(done.status, 0) << help;
        EXPECT_EQ(done.err.rfind("Usage of builder-shell:\n", 0), 0u) << help;
        for (const char *text : kHelpTexts) EXPECT_NE(done.err.find(text), std::string::npos) << help;
    }
}

TEST(BuilderProgram, WindowThatCannotOpenEndsWithStatusOneAndOneLine) {
    TempDir dir;
    // An empty payload folder, zero jobs and any runtime path pass every earlier check, so the
    // program gets as far as opening the window.
    Completed done =
        run({BUILDER_SHELL_PATH, "--payload", dir.path().string(), "--jobs=0", "--webview-runtime=x"},
            noDisplay());
    EXPECT_EQ(done.status, 1);
    ASSERT_FALSE(done.err.empty());
    // Searching back from size()-2 skips the final newline and finds the one before the last line.
    // For example, "a\nb\n" gives rfind at 1 and substr(2) = "b\n". With a single line, rfind
    // returns npos and +1 wraps to 0, keeping the whole text.
    std::string last = done.err.substr(done.err.rfind('\n', done.err.size() - 2) + 1);
    EXPECT_EQ(last, "cannot open the display for the Builder window\n") << done.err;
}

}  // namespace
