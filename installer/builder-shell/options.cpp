/*
 * Parses the Builder's command line against a fixed table of options and builds usage text from
 * the same table. Each argument takes one or two dashes and gives its value either after '=' or as
 * the next argument. Parsing stops at the first argument that is not an option. Repeated options
 * overwrite earlier ones, so the last one wins.
 */
#include "builder-shell/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

namespace buildershell {
namespace {

// The kind decides how a value is taken: text is stored as is, integer is parsed into jobs, and
// flag sets verifyBundle.
enum class Kind { text, integer, flag };

struct OptionSpec {
    const char *name;
    Kind kind;
    const char *help;
};

// Sorted by name, which is the order the usage lists them in.
constexpr OptionSpec kOptions[] = {
    {"jobs", Kind::integer, "build workers (0 uses builder default; use 1 on low-memory machines)"},
    {"output-dir", Kind::text, "playable game folder (default: KelvarondRecomp beside this Builder)"},
    {"payload", Kind::text, "development-only: clean manifested installer tree"},
    {"verify-bundle", Kind::flag, "fully verify bundled files instead of reusing unchanged-file checks"},
    {"webview-runtime", Kind::text,
     "Windows development: Fixed Version WebView2 runtime directory instead of the system runtime"},
    {"workspace", Kind::text, "dedicated writable workspace; default: sidecar or per-user app data"},
};

// A linear, case-sensitive exact match. "Jobs" finds nothing.
const OptionSpec *findOption(std::string_view name) {
    for (const auto &spec : kOptions) {
        if (name == spec.name) return &spec;
    }
    return nullptr;
}

// Only these twelve spellings are accepted; "yes" or "on" fail.
bool parseFlagValue(std::string_view text, bool &value) {
    for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
        // The comma operator stores the value and then returns true.
        if (text == yes) return value = true, true;
    }
    for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
        if (text == no) return value = false, true;
    }
    return false;
}

// Decimal with an optional sign. The worker count travels on as an int, so larger values are refused
// here rather than wrapped later.
bool parseInteger(const std::string &text, std::int64_t &value) {
    // Checking the characters first keeps strtoll from accepting what it would otherwise skip or
    // read, such as leading spaces. A lone "+" or "-" is refused.
    if (text.empty()) return false;
    std::size_t digits = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (digits == text.size()) return false;
    for (std::size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    errno = 0;
    char *end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    // ERANGE catches values beyond long long. The int bounds then refuse "2147483648" while "-5"
    // passes, since negatives are not refused here.
    if (errno == ERANGE || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
    value = parsed;
    return true;
}

// Only text options reach this point; integer and flag kinds are handled by the caller before it.
void store(const OptionSpec &spec, const std::string &value, Options &options) {
    std::string_view name = spec.name;
    if (name == "payload")
        options.payload = value;
    else if (name == "workspace")
        options.workspace = value;
    else if (name == "output-dir")
        options.outputDir = value;
    else if (name == "webview-runtime")
        options.webviewRuntime = value;
}

}  // namespace

// Each option gives two lines: "  -jobs int" and then a tab-indented help line. Flags get no type
// word.
std::string usageText(const std::string &program) {
    std::string text = "Usage of " + program + ":\n";
    for (const auto &spec : kOptions) {
        text += "  -";
        text += spec.name;
        if (spec.kind == Kind::text) text += " string";
        if (spec.kind == Kind::integer) text += " int";
        text += "\n    \t";
        text += spec.help;
        text += "\n";
    }
    return text;
}

ParseOutcome parseCommandLine(const std::string &program, const std::vector<std::string> &args,
                              Options &options, std::string &diagnostics) {
    // Every error appends the message and the full usage text, and ends with the usage outcome.
    auto fail = [&](const std::string &message) {
        diagnostics += message + "\n" + usageText(program);
        return ParseOutcome::usage;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // A bare "-" or any argument without a leading dash ends parsing, and everything after it
        // is ignored.
        if (arg.size() < 2 || arg[0] != '-') break;
        std::size_t dashes = 1;
        if (arg[1] == '-') {
            dashes = 2;
            if (arg.size() == 2) break;  // "--" ends the options
        }
        std::string name = arg.substr(dashes);
        // "---x", "-=x" and "--=" are refused rather than read as names.
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);

        bool hasValue = false;
        std::string value;
        // The value starts after the first '=', so "--workspace=/a=b" gives the name "workspace"
        // and the value "/a=b".
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            hasValue = true;
        }

        const OptionSpec *spec = findOption(name);
        if (spec == nullptr) {
            // help and h are not in the table; they are caught only here, so "-help=x" prints
            // usage as well.
            if (name == "help" || name == "h") {
                diagnostics += usageText(program);
                return ParseOutcome::help;
            }
            return fail("flag provided but not defined: -" + name);
        }

        // A flag never takes the next argument. With "-verify-bundle false" the flag is set to
        // true and "false" ends parsing.
        if (spec->kind == Kind::flag) {
            bool flag = true;
            if (hasValue && !parseFlagValue(value, flag)) {
                return fail("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
            }
            options.verifyBundle = flag;
            continue;
        }
        if (!hasValue) {
            // The next argument is taken whatever it looks like, even if it starts with a dash.
            if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
            value = args[++i];
        }
        if (spec->kind == Kind::integer) {
            // jobs is written only when parsing succeeds, so a bad value leaves the earlier one in
            // place.
            if (!parseInteger(value, options.jobs)) {
                return fail("invalid value \"" + value + "\" for flag -" + name + ": parse error");
            }
            continue;
        }
        store(*spec, value, options);
    }
    return ParseOutcome::run;
}

}  // namespace buildershell
