#pragma once
// A fatal signal while a run is armed (abort, terminate, a segfault, a stack
// overflow...): "error: the process received SIGABRT (Aborted) during test(s) a" and
// their output so far, then the signal raised again with the handler the program had
// before the run (a sanitizer's, or the default), so the status stays the signal's.

namespace harness::detail {

// Installs the handlers, keeping the actions they replace; restore puts those back.
void install_fatal_handlers();
void restore_fatal_handlers();

}  // namespace harness::detail
