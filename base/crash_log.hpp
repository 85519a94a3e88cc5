// The last words of a program that crashes: a fatal signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) or an exception nobody caught is
// written with a backtrace to standard error and the log file, and the
// program then ends as it would have (the signal's default action, so a
// core dump is still made where the system makes them).
#pragma once

namespace morvane::log {

// Once, from the main thread, after OpenFile.
void InstallCrashLogging();

}  // namespace morvane::log
