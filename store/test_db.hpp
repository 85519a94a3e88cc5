// For tests: a fresh local store in a temporary folder, and direct SQL on it.
#pragma once

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "store/cells.hpp"
#include "store/database.hpp"
#include "testing/test_servers.hpp"

namespace morvane::store {

class TestDb {
 public:
  TestDb() { Open(); }

  // Opens the store again on the same file, as a restart does.
  void Open() {
    db = nullptr;
    auto opened = InitDatabase([this]() -> Result<std::filesystem::path> { return dir.path(); });
    if (!opened) {
      std::cerr << "cannot open the test store: " << opened.error().message << "\n";
      std::abort();
    }
    db = *opened;
  }

  // Runs statements; aborts the test program on failure, as the tests
  // cannot go on without them.
  void Exec(std::string_view sql, std::vector<db::Param> params = {}) {
    auto r = db->Exec(db::CancelToken(), sql, params);
    if (!r) {
      std::cerr << "test SQL failed: " << r.error().message << "\n" << sql << "\n";
      std::abort();
    }
  }

  // The first column of every row, as text ("NULL" for NULL).
  std::vector<std::string> Column(std::string_view sql, std::vector<db::Param> params = {}) {
    auto rows = db->Query(db::CancelToken(), sql, params);
    if (!rows) {
      std::cerr << "test query failed: " << rows.error().message << "\n" << sql << "\n";
      std::abort();
    }
    std::vector<std::string> out;
    while (rows->Next()) {
      auto text = cells::Text(rows->Get(0), "");
      out.push_back(text ? *text : "NULL");
    }
    return out;
  }

  morvane::testing::TempDir dir;
  LocalDb db;
};

}  // namespace morvane::store
