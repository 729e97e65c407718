/*
 * startedWith is set only when there is room to raise. raised is true only when setrlimit
 * succeeded, so a restore with nothing raised is a no-op.
 */
#include "internal/common/descriptor_limit.h"

#include <sys/resource.h>

namespace builder {

namespace {

rlimit startedWith{};
bool raised = false;

}  // namespace

void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    startedWith = limit;
    limit.rlim_cur = limit.rlim_max;
    raised = setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void restoreDescriptorLimit() {
    if (raised) setrlimit(RLIMIT_NOFILE, &startedWith);
}

}  // namespace builder
