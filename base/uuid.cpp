#include "base/uuid.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

namespace morvane {

std::string NewUuid() {
  // random_device draws from the system's entropy source; one shared device
  // behind a lock keeps the file descriptor count at one.
  static std::mutex mu;
  static std::random_device device;
  std::array<uint8_t, 16> bytes;
  {
    std::lock_guard lock(mu);
    for (size_t i = 0; i < bytes.size(); i += 4) {
      uint32_t r = device();
      for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant

  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace morvane
