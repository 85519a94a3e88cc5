#include "base/crash_log.hpp"

#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <string>

#include "base/log.hpp"

namespace morvane::log {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

long g_utc_offset = 0;  // the local zone's, read at install: the handler may not

// Only async-signal-safe calls from here to the end of the handler.
void Put(int fd, const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

void PutBoth(const char* text, size_t size) {
  Put(STDERR_FILENO, text, size);
  if (int fd = FileDescriptor(); fd >= 0) Put(fd, text, size);
}

// "YYYY-MM-DD HH:MM:SS" in local time, as the log's lines are dated.
size_t FormatNow(char* out) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  long long t = static_cast<long long>(now.tv_sec) + g_utc_offset;
  long long days = t / 86400, secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long year = yoe + era * 400;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  const long long parts[] = {year, month, day, secs / 3600, secs / 60 % 60, secs % 60};
  const char seps[] = {'-', '-', ' ', ':', ':', ' '};
  size_t n = 0;
  for (int i = 0; i < 6; ++i) {
    const int width = i == 0 ? 4 : 2;
    long long v = parts[i];
    for (int d = width - 1; d >= 0; --d) {
      out[n + static_cast<size_t>(d)] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    n += static_cast<size_t>(width);
    out[n++] = seps[i];
  }
  return n;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void OnFatalSignal(int sig) {
  char line[96];
  size_t n = FormatNow(line);
  const char* text = "error the program crashed signal=";
  const size_t text_size = ::strlen(text);
  ::memcpy(line + n, text, text_size);
  n += text_size;
  const char* name = SignalName(sig);
  const size_t name_size = ::strlen(name);
  ::memcpy(line + n, name, name_size);
  n += name_size;
  line[n++] = '\n';
  PutBoth(line, n);

  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  if (int fd = FileDescriptor(); fd >= 0) ::backtrace_symbols_fd(frames, count, fd);

  // The default action, as if nothing had been caught.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void OnTerminate() {
  std::string what = "no exception";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "an exception that is not a std::exception";
    }
  }
  Error("the program ends on an uncaught exception", {{"error", what}});
  std::abort();  // logged once more, with the backtrace, as SIGABRT
}

}  // namespace

void InstallCrashLogging() {
  time_t now = ::time(nullptr);
  tm local{};
  if (::localtime_r(&now, &local) != nullptr) g_utc_offset = local.tm_gmtoff;

  // backtrace() loads its unwinder on first use, which may allocate: done
  // now, not in the handler.
  void* warm[4];
  ::backtrace(warm, 4);

  // A stack overflow leaves no stack for the handler: it runs on its own.
  static char alternate[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate;
  stack.ss_size = sizeof alternate;
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = OnFatalSignal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : kSignals) ::sigaction(sig, &action, nullptr);

  std::set_terminate(OnTerminate);
}

}  // namespace morvane::log
