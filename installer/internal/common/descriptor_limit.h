// The limit on open descriptors. Every connection of the page server costs a few, so the Builder takes
// what the system allows; the programs it starts get the limit it was started with.
#pragma once

namespace builder {

// Raises the soft limit to the hard limit and remembers the soft limit the program was started with.
// Called once, at the start of the program, before any other thread exists.
void raiseDescriptorLimit();

// Puts back the limit the program was started with: a child that uses select() cannot handle descriptors
// numbered 1024 and above. Only system calls, so it may run between fork and exec.
void restoreDescriptorLimit();

}  // namespace builder
