// What the Builder's benchmark programs share so that a failure never passes for a figure: a figure that
// could not be measured is not printed, the program says why on standard error (one line for each reason)
// and, once it has printed every figure it could measure, ends with status 1. The tools they run are found
// for an ordinary user as for root.
#pragma once

#include <benchmark/benchmark.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

namespace detail {

inline std::atomic<bool> g_unmeasured{false};

inline void sayLine(const char *format, va_list arguments) {
    static std::mutex mutex;
    static std::set<std::string> said;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::lock_guard lock(mutex);
    if (!said.insert(text).second) return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text);
}

}  // namespace detail

// Says why a figure is not printed (each distinct reason once) and makes the program's status 1.
__attribute__((format(printf, 1, 2))) inline void unmeasured(const char *format, ...) {
    detail::g_unmeasured = true;
    va_list arguments;
    va_start(arguments, format);
    detail::sayLine(format, arguments);
    va_end(arguments);
}

// A line on standard error that is no failure (where the files went, for one).
__attribute__((format(printf, 1, 2))) inline void note(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    detail::sayLine(format, arguments);
    va_end(arguments);
}

// `name` as a shell finds it in `path` (folders separated by ':'), else in `systemFolders`: a daemon such as
// nginx lives in the system's sbin folders, which an ordinary user's PATH (Debian's, for one) leaves out.
// Empty when it is in neither.
inline std::string findTool(const std::string &name, const char *path = std::getenv("PATH"),
                            const char *systemFolders = "/usr/local/sbin:/usr/sbin:/sbin") {
    for (const char *list : {path, systemFolders}) {
        std::istringstream folders(list != nullptr ? list : "");
        std::string folder;
        while (std::getline(folders, folder, ':')) {
            if (folder.empty()) continue;
            const std::string candidate = folder + "/" + name;
            struct stat info;
            if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
    }
    return "";
}

inline int exitStatus() {
    return detail::g_unmeasured ? 1 : 0;
}

// The console reporter, which also keeps each benchmark's real time per iteration (in its own time unit)
// and counts a run that reported an error (SkipWithError) as a figure not measured, saying its message.
class CheckedReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string &name = run.run_name.function_name;
            if (run.error_occurred) {
                errors_.insert(name);
                unmeasured("%s", run.error_message.c_str());
            } else {
                times_[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of a benchmark that ran with no error; nothing otherwise.
    std::optional<double> time(const std::string &name) const {
        auto found = times_.find(name);
        if (errors_.count(name) != 0 || found == times_.end()) return std::nullopt;
        return found->second;
    }

    // Why `name` gives no time ("reported an error", "did not run"); null when it does.
    const char *whyUnmeasured(const std::string &name) const {
        if (errors_.count(name) != 0) return "reported an error";
        return times_.count(name) == 0 ? "did not run" : nullptr;
    }

  private:
    std::map<std::string, double> times_;
    std::set<std::string> errors_;
};

}  // namespace bench
