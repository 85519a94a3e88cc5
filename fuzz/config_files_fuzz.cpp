// The readers of the files connections are imported from, on any bytes:
// they never crash, and every connection they find has a port a server can
// have (a file has none). Input: a byte choosing the reader, then the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/import/connection_file.hpp"
#include "services/import/my_cnf.hpp"
#include "services/import/pg_service_file.hpp"
#include "services/import/pgpass.hpp"

namespace {

void Check(const morvane::import::FoundConnections& found) {
  for (const auto& f : found.connections) {
    const auto kind = f.config.driver.kind();
    if (kind == morvane::db::DriverKind::kSqlite) continue;
    if (f.config.port < 0 || f.config.port > 65535) std::abort();
    if (f.line < 1) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      Check(morvane::import::ReadPgpass(text));
      break;
    case 1:
      Check(morvane::import::ReadPgServiceFile(text));
      break;
    case 2:
      Check(morvane::import::ReadMyCnf(text));
      break;
    default:
      if (auto found = morvane::import::ReadConnectionFile(text)) Check(*found);
      break;
  }
  return 0;
}
