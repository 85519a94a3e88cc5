// Giving memory back to the system after a large answer. The allocator
// keeps what a big result freed (its rows, its JSON text) for reuse, so an
// idle program would stay at its peak size long after the result is gone.
#pragma once

#include <cstddef>
#include <string>

namespace morvane {

// Answers at least this large give their memory back once they are sent.
inline constexpr size_t kLargeAnswer = size_t{4} << 20;

// Returns the allocator's free memory to the system; a few milliseconds.
void GiveBackFreedMemory();

// Frees text and, when it was large, gives the freed memory back.
void FreeAnswer(std::string& text);

}  // namespace morvane
