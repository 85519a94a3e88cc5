// Random version-4 UUIDs for the identifiers the program makes.
#pragma once

#include <string>

namespace morvane {

// A fresh random version-4 UUID in its 36-character lower-case form.
// Safe from any thread.
std::string NewUuid();

}  // namespace morvane
