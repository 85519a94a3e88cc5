/*
 * Turns instants into RFC 3339 text and back. Both public parsers share Parse, which walks the
 * text once from left to right with a single position, and differ only in the strict flag. The
 * instant is held in UTC with the offset beside it, so formatting adds the offset and parsing
 * subtracts it.
 */
#include "models/timestamp.hpp"

#include <time.h>

#include <cstdio>

namespace morvane::models {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Reads exactly n digits at pos.
bool Digits(std::string_view s, size_t& pos, size_t n, int& out) {
  // pos and out change only on success. The callers ask for 2 or 4 digits, which an int holds
  // easily; ten or more could overflow it.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

struct Options {
  bool strict;  // RFC 3339 only
};

std::optional<Timestamp> Parse(std::string_view s, Options opt) {
  size_t pos = 0;
  int year, month, day;
  if (!Digits(s, pos, 4, year) || !Expect(s, pos, '-') || !Digits(s, pos, 2, month) ||
      !Expect(s, pos, '-') || !Digits(s, pos, 2, day)) {
    return std::nullopt;
  }
  std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                                  std::chrono::day(day)};
  // Refuses days the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;

  int hour = 0, minute = 0, second = 0;
  int64_t fraction = 0;
  int32_t offset = 0;
  // A bare date is accepted only when not strict, and then means midnight UTC.
  bool has_time = pos < s.size();
  if (opt.strict && !has_time) return std::nullopt;
  if (has_time) {
    char sep = s[pos++];
    if (sep != 'T' && sep != 't' && (opt.strict || sep != ' ')) return std::nullopt;
    if (!Digits(s, pos, 2, hour) || !Expect(s, pos, ':') || !Digits(s, pos, 2, minute)) {
      return std::nullopt;
    }
    bool has_seconds = pos < s.size() && s[pos] == ':';
    if (opt.strict && !has_seconds) return std::nullopt;
    if (has_seconds) {
      ++pos;
      if (!Digits(s, pos, 2, second)) return std::nullopt;
      if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        // The first digit counts 100,000,000 ns and each further one a tenth of that: ".25" gives
        // 200,000,000 + 50,000,000. A tenth digit fails the parse instead of being rounded away.
        int64_t scale = 100000000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
          if (pos - start >= 9) return std::nullopt;
          fraction += (s[pos] - '0') * scale;
          scale /= 10;
          ++pos;
        }
        if (pos == start) return std::nullopt;
      }
    }
    // A leap second written as :60 is refused too.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (pos < s.size()) {
      char z = s[pos];
      if (z == 'Z' || z == 'z') {
        ++pos;
      } else if (z == '+' || z == '-') {
        ++pos;
        int oh, om;
        if (!Digits(s, pos, 2, oh) || !Expect(s, pos, ':') || !Digits(s, pos, 2, om) ||
            oh > 23 || om > 59) {
          return std::nullopt;
        }
        // "+05:30" gives 19800 and "-05:30" gives -19800.
        offset = (oh * 3600 + om * 60) * (z == '-' ? -1 : 1);
      } else {
        return std::nullopt;
      }
    } else if (opt.strict) {
      return std::nullopt;
    }
  }
  // Catches text left over after the zone, as in "Zx".
  if (pos != s.size()) return std::nullopt;

  TimePoint local = std::chrono::sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) +
                    nanoseconds(fraction);
  Timestamp t;
  t.time = local - seconds(offset);
  // The instant is the same in both modes: 12:00+02:00 is 10:00 UTC. Strict parsing also keeps the
  // 7200, so the text can be written back in its zone.
  t.offset_seconds = opt.strict ? offset : 0;
  return t;
}

}  // namespace

std::string FormatRfc3339(const Timestamp& t) {
  TimePoint local = t.time + seconds(t.offset_seconds);
  // floor goes to the earlier day even before 1970, where truncation would go to the later one and
  // make the time of day negative.
  auto day = std::chrono::floor<days>(local);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss<nanoseconds> tod(local - day);

  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()),
                        unsigned(ymd.month()), unsigned(ymd.day()), int(tod.hours().count()),
                        int(tod.minutes().count()), int(tod.seconds().count()));
  std::string out(buf, n > 0 ? static_cast<size_t>(n) : 0);
  int64_t frac = tod.subseconds().count();
  if (frac != 0) {
    char digits[16];
    // Leading zeros keep each digit's place: 5,000,000 ns prints as 005000000 and is trimmed to
    // ".005". The trimming stops in time because frac is not zero here.
    std::snprintf(digits, sizeof digits, "%09lld", static_cast<long long>(frac));
    std::string_view d(digits, 9);
    while (d.back() == '0') d.remove_suffix(1);
    out += '.';
    out += d;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    int32_t off = t.offset_seconds;
    out += off < 0 ? '-' : '+';
    // The sign is already written, so the digits come from the magnitude: -19800 gives "-05:30".
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%02d:%02d", off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

std::optional<Timestamp> ParseRfc3339(std::string_view text) {
  return Parse(text, Options{.strict = true});
}

std::optional<Timestamp> ParseStoredTime(std::string_view text) {
  return Parse(text, Options{.strict = false});
}

Timestamp InLocalZone(TimePoint t) {
  // Rounds down to whole seconds for the zone lookup only; the result keeps t's nanoseconds.
  time_t secs = static_cast<time_t>(std::chrono::floor<seconds>(t).time_since_epoch().count());
  struct tm parts {};
  Timestamp out{t, 0};
  // The offset is the one in force at t, daylight saving included. If the lookup fails it stays 0,
  // which prints as UTC.
  if (localtime_r(&secs, &parts) != nullptr) out.offset_seconds = static_cast<int32_t>(parts.tm_gmtoff);
  return out;
}

}  // namespace morvane::models
