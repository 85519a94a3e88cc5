// Points in time as the application's records carry them: an instant plus
// the zone offset it is written in. Written as RFC 3339 text with up to nine
// fraction digits (trailing zeros dropped) and "Z" for a zero offset.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::models {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

struct Timestamp {
  TimePoint time{};
  int32_t offset_seconds = 0;  // east of UTC

  bool operator==(const Timestamp&) const = default;
};

std::string FormatRfc3339(const Timestamp& t);

// Strict RFC 3339: date, "T", time with seconds, optional fraction of up to
// nine digits, "Z" or a numeric offset. Nothing else is accepted.
std::optional<Timestamp> ParseRfc3339(std::string_view text);

// The stored-time forms of the local database: "YYYY-MM-DD HH:MM:SS" (what
// CURRENT_TIMESTAMP writes), with "T" or a blank between date and time,
// optional seconds, fraction and zone, or a bare date. A time without zone
// is UTC. Answers the instant in UTC (offset 0).
std::optional<Timestamp> ParseStoredTime(std::string_view text);

// t in the system's local zone.
Timestamp InLocalZone(TimePoint t);

}  // namespace morvane::models
