#include "base/memory.hpp"

#include <malloc.h>

namespace morvane {

void GiveBackFreedMemory() { malloc_trim(0); }

void FreeAnswer(std::string& text) {
  const bool large = text.capacity() >= kLargeAnswer;
  std::string().swap(text);
  if (large) GiveBackFreedMemory();
}

}  // namespace morvane
