// Placeholder until the driver lands.
#include "dbal/driver.hpp"

namespace morvane::db {
namespace {
class StubConnector : public Connector {
 public:
  Result<std::unique_ptr<DriverConnection>> Connect(const CancelToken&) override {
    return Fail("driver not built yet");
  }
};
}  // namespace

std::unique_ptr<Connector> MakeMariadbConnector(const ConnectParams&) {
  return std::make_unique<StubConnector>();
}

}  // namespace morvane::db
