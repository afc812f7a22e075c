#ifndef FERROVA_APP_STARTUP_H_
#define FERROVA_APP_STARTUP_H_

namespace ferrova {

// The program's main body: prepares the console, the threads, the log and
// the configuration, then hands the calling thread to the HTTP server.
// Returns the exit status once the server cannot go on, or at once when
// start-up fails (always non-zero: the program has no orderly end of its
// own).
int RunProgram(int argc, char** argv);

}  // namespace ferrova

#endif  // FERROVA_APP_STARTUP_H_
