/* Preloaded into the program by tests: sends the process a stop signal from
   a library's initialisation, that is before main and before the program's
   own libraries are ready, at a moment a timed signal would only hit by
   chance. */
#include <signal.h>

__attribute__((constructor)) static void RaiseStopSignal(void) { raise(SIGTERM); }
