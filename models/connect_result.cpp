#include "models/connect_result.hpp"

namespace morvane::models {

void to_json(Json& j, const ConnectResult& r) {
  to_json(j, r.session);
  if (!j.contains("tables")) j["tables"] = nullptr;
  j["connection"] = r.connection ? Json(*r.connection) : Json(nullptr);
  j["tab"] = r.tab ? Json(*r.tab) : Json(nullptr);
}

}  // namespace morvane::models
