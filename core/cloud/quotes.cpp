#include "core/cloud/quotes.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/error/kinds.h"
#include "libs/textkit/sha256.h"

namespace varo {
namespace {

struct Table {
  std::mutex mu;
  std::map<std::string, std::string> records;
  bool required = false;
};
Table& table() {
  static Table t;
  return t;
}

}  // namespace

std::optional<std::string> input_fingerprint(const std::filesystem::path& path) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  textkit::Sha256 sha;
  std::vector<char> buf(65536);
  while (f) {
    f.read(buf.data(), std::streamsize(buf.size()));
    if (f.gcount() > 0) sha.update(std::string_view(buf.data(), size_t(f.gcount())));
  }
  if (f.bad()) return std::nullopt;
  return std::to_string(size) + "-" + sha.finish_hex();
}

void quote_record_set(const std::string& key, const std::string& record) {
  std::lock_guard lk(table().mu);
  table().records[key] = record;
}

std::optional<std::string> quote_record_lookup(const std::string& key) {
  std::lock_guard lk(table().mu);
  auto it = table().records.find(key);
  if (it == table().records.end()) return std::nullopt;
  return it->second;
}

void quote_records_required(bool on) {
  std::lock_guard lk(table().mu);
  table().required = on;
}

void quote_records_reset_for_tests() {
  std::lock_guard lk(table().mu);
  table().records.clear();
  table().required = false;
}

void cloud_quote_check(const std::string& key, const std::filesystem::path& input) {
  auto record = quote_record_lookup(key);
  if (!record) {
    bool required;
    {
      std::lock_guard lk(table().mu);
      required = table().required;
    }
    if (required) throw Error::of(QuoteChanged{});
    return;
  }
  // "v1:" then fields; the last one is the fingerprint shown with the quote.
  if (record->rfind("v1:", 0) != 0) throw Error::of(QuoteChanged{});
  std::string rest = record->substr(3);
  auto colon = rest.rfind(':');
  if (colon == std::string::npos) throw Error::of(QuoteChanged{});
  std::string quoted = rest.substr(colon + 1);
  auto now = input_fingerprint(input);
  if (!now || *now != quoted) throw Error::of(QuoteChanged{});
}

}  // namespace varo
