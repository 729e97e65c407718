// Standard-error capture and child-process runs for tests of diagnostics and of switches that a process
// reads once or remembers for good.
#ifndef QUORVELIND_TESTS_STDERR_AND_CHILD_H
#define QUORVELIND_TESTS_STDERR_AND_CHILD_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace qvtest {

// Runs body with file descriptor 2 redirected into a temporary file and returns what it wrote.
template <typename Body>
std::string capture_stderr(Body body) {
    fflush(stderr);
    FILE *sink = tmpfile();
    if (sink == nullptr) abort();
    int saved = dup(2);
    dup2(fileno(sink), 2);
    body();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    rewind(sink);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, got);
    fclose(sink);
    return text;
}

struct ChildOutcome {
    bool exited = false;  // ended through exit, not a signal
    int status = -1;      // exit status, or the signal number when !exited
    std::string err;      // everything the child wrote to standard error
};

// Runs body in a forked child whose standard error is collected; body's int is the child's exit status.
// State the child changes (environment, remembered tables, process-wide flags) never reaches the parent.
template <typename Body>
ChildOutcome run_in_child(Body body) {
    fflush(stdout);
    fflush(stderr);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) abort();
    pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[1]);
        int status = body();
        fflush(stderr);
        _exit(status);
    }
    close(pipe_fds[1]);
    ChildOutcome outcome;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) outcome.err.append(buffer, (size_t)got);
    close(pipe_fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    outcome.exited = WIFEXITED(wstatus);
    outcome.status = outcome.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    return outcome;
}

}  // namespace qvtest

#endif
