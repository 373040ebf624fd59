// A library in a temporary folder for the landing tests, with the landing
// registry emptied before and after.
#pragma once

#include <optional>
#include <string>

#include "core/landing/folders.h"
#include "core/landing/landing.h"
#include "core/library/item_record.h"
#include "core/records/record_file.h"
#include "libs/platform/files.h"

namespace varo::landing::testing {

struct TestLib {
  platform::TempDir tmp;
  fs::path root = tmp.path() / "lib";
  fs::path docs = root / "docs";
  library::WriteHandle h;
  int n = 0;
  TestLib() {
    fs::create_directories(docs);
    h = library::library_open_guarded(root);
    landing_registry_clear_for_tests();
  }
  ~TestLib() { landing_registry_clear_for_tests(); }
  // A document folder as the placement allocates it, registered.
  fs::path begin(const std::string& name, const std::optional<fs::path>& input = std::nullopt,
                 uint8_t mode = 0) {
    fs::path dir = docs / "2026-12-17" / name;
    fs::create_directories(dir);
    fs::path body = dir / (name + ".md");
    landing_begin(h, docs, body, input, mode);
    return body;
  }
  fs::path input(const std::string& name, const std::string& bytes) {
    fs::path p = tmp.path() / "in" / name;
    fs::create_directories(p.parent_path());
    platform::write_replace(p, bytes);
    return p;
  }
  // A converter's written body, still a temporary file.
  fs::path written(const std::string& bytes) {
    fs::path w = tmp.path() / ("w" + std::to_string(++n) + ".tmp");
    platform::write_replace(w, bytes);
    return w;
  }
  // The item record of a landed body; null when it is not a sound record.
  nlohmann::json record(const fs::path& body) const {
    return records::record_file_read(library::item_record_path_of_body(body)).record;
  }
  bool pending_empty() const {
    std::error_code ec;
    return !fs::exists(library::pending_dir(docs), ec) || fs::is_empty(library::pending_dir(docs), ec);
  }
};

}  // namespace varo::landing::testing
