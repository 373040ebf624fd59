#include "core/library/failed_match.h"

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <set>

#include "core/library/index/db.h"
#include "core/library/index/lookups.h"
#include "core/library/index/scan.h"
#include "core/library/index/schema.h"
#include "core/records/record_file.h"
#include "core/text/sha256.h"
#include "libs/platform/files.h"

namespace varo::library {

namespace {

std::optional<records::ConvertFailed> failure_of(const fs::path& record) {
  auto read = records::record_file_read(record);
  if (!read.ok()) return std::nullopt;
  return records::convert_failed_read(read.record);
}

std::optional<fs::path> canonical_of(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::nullopt;
  return c;
}

std::optional<std::string> two_part_key(const fs::path& base, const fs::path& path) {
  const fs::path rel = path.lexically_relative(base);
  std::vector<std::string> parts;
  for (const auto& c : rel) parts.push_back(c.string());
  if (parts.size() != 2 || parts[0] == ".." || parts[0] == "." || parts[0].empty()) return std::nullopt;
  return parts[0];
}

// The input's digest, computed at most once and only when asked.
struct LazyDigest {
  const fs::path& path;
  std::optional<std::optional<std::string>> value;
  const std::optional<std::string>& get() {
    if (!value) {
      try {
        value = file_sha256_hex(path);
      } catch (...) {
        // An unreadable file matches nothing.
        value = std::optional<std::string>{};
      }
    }
    return *value;
  }
};

// `size` is the source's, read once by the caller: a batch asks this for every failed item of the
// library and every input, and must not stat the input each time.
bool belongs_by_content(const records::ConvertFailed& f, uint64_t size, LazyDigest& digest) {
  if (!f.sha256 || (f.size && *f.size != size)) return false;
  const auto& d = digest.get();
  return d && *d == *f.sha256;
}

}  // namespace

std::optional<uint64_t> regular_file_size(const fs::path& path) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(st)) return std::nullopt;
  auto n = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return n;
}

namespace {

// The item key of a resolved path originals/<KEY>/<file> naming a regular file, against the snapshot's
// originals as given and resolved once (a batch asks this for every input).
std::optional<std::string> snapshot_originals_key(const FailedItemsSnapshot& s, const fs::path& resolved) {
  auto key = two_part_key(s.originals, resolved);
  if (!key && s.originals_resolved) key = two_part_key(*s.originals_resolved, resolved);
  if (!key || !regular_file_size(resolved)) return std::nullopt;
  return key;
}

}  // namespace

namespace {

// The sizes of the inputs that can only match by content; none when one of them is a kept original
// (that matches by the item's key, which the index has only with the whole item row).
std::optional<std::set<uint64_t>> content_sizes(const FailedItemsSnapshot& s,
                                                const std::vector<fs::path>& inputs) {
  std::vector<std::optional<uint64_t>> sizes(inputs.size());
  std::atomic<bool> kept_original{false};
  parallel_for(inputs.size(), [&](size_t i) {
    auto path = canonical_of(inputs[i]);
    if (!path) return;
    if (snapshot_originals_key(s, *path))
      kept_original = true;
    else
      sizes[i] = regular_file_size(*path);
  });
  if (kept_original) return std::nullopt;
  std::set<uint64_t> out;
  for (const auto& z : sizes)
    if (z) out.insert(*z);
  return out;
}

}  // namespace

FailedItemsSnapshot failed_items_snapshot(IndexHandle& index, const std::vector<fs::path>* inputs) {
  FailedItemsSnapshot s;
  s.originals = index.root / "originals";
  s.originals_resolved = canonical_of(s.originals);
  s.docs = index.root / "docs";
  // A library without failed conversions has nothing to match: the inputs are not looked at.
  if (!failed_markers_exist(index.db)) return s;
  const auto sizes = inputs ? content_sizes(s, *inputs) : std::nullopt;
  std::vector<int64_t> seqs;
  auto take = [&](int64_t seq, std::string id, std::string_view rel, bool has_body,
                  std::optional<records::ConvertFailed> failure) {
    FailedItem item;
    item.id = std::move(id);
    item.folder = s.docs / fs::path(rel);
    item.has_body = has_body;
    if (failure) {
      item.failure = std::move(*failure);
      item.failure_known = true;
    }
    s.items.push_back(std::move(item));
    seqs.push_back(seq);
  };
  const bool own_tx = index.db.autocommit();
  if (own_tx) index.db.exec("BEGIN");
  try {
    if (!sizes) {
      failed_markers_each(index.db, [&](MarkedItem m) {
        take(m.seq, std::move(m.id), m.rel, m.has_body, records::failed_content_read(m.marker));
      });
    } else {
      // Only the failures of an input's size (or of no recorded size) can match; the others' item rows,
      // spread over the whole index, are not read.
      failed_marker_contents_each(index.db, [&](int64_t seq, std::string content) {
        auto failure = records::failed_content_read(content);
        if (failure && (!failure->sha256 || (failure->size && !sizes->count(*failure->size)))) return;
        if (auto row = item_row(index.db, seq))
          take(seq, std::move(row->id), row->rel, row->has_body, std::move(failure));
      });
    }
    if (own_tx) index.db.exec("COMMIT");
  } catch (...) {
    if (own_tx) {
      try {
        index.db.exec("ROLLBACK");
      } catch (...) {
        // Best effort: a failed cleanup must not hide the outcome already decided.
      }
    }
    throw;
  }
  // The index knows what each failure is matched by, but for markers it wrote before it kept that: their
  // records are read, side by side.
  std::vector<size_t> unknown;
  for (size_t i = 0; i < s.items.size(); ++i)
    if (!s.items[i].failure_known) unknown.push_back(i);
  std::vector<std::optional<std::string>> learnt(unknown.size());
  parallel_for(unknown.size(), [&](size_t k) {
    auto& item = s.items[unknown[k]];
    std::error_code ec;
    const fs::path folder = fs::is_directory(item.folder, ec) ? item.folder : item.folder.parent_path();
    if (auto f = failure_of(folder / "item.json")) {
      item.failure = *f;
      learnt[k] = records::failed_content_of(f);
    }
  });
  // What was read is kept in the index, so that the next run reads no record for it. Only a help: a
  // busy index leaves the markers as they were.
  if (std::any_of(learnt.begin(), learnt.end(), [](const auto& l) { return l.has_value(); })) {
    try {
      std::optional<Tx> tx;
      if (index.db.autocommit()) tx.emplace(index.db);
      for (size_t k = 0; k < unknown.size(); ++k)
        if (learnt[k]) failed_marker_fill(index.db, seqs[unknown[k]], *learnt[k]);
      if (tx) tx->commit();
    } catch (...) {
      // The values are only a cache of the files' digests, filled again later.
    }
  }
  return s;
}

std::vector<FailedItem> failed_items_for_input(const FailedItemsSnapshot& snapshot, const fs::path& input) {
  auto path = canonical_of(input);
  if (!path) return {};
  std::vector<FailedItem> out;
  if (auto key = snapshot_originals_key(snapshot, *path)) {
    for (const auto& item : snapshot.items)
      if (item.id == *key) out.push_back(item);
    return out;
  }
  const auto size = regular_file_size(*path);
  if (!size) return {};
  LazyDigest digest{*path, std::nullopt};
  for (const auto& item : snapshot.items)
    if (belongs_by_content(item.failure, *size, digest)) out.push_back(item);
  return out;
}

std::optional<std::pair<FailedItem, std::optional<fs::path>>> failed_item_of_path(
    const FailedItemsSnapshot& snapshot, const fs::path& path, const fs::path& source) {
  std::error_code ec;
  auto st = fs::symlink_status(path, ec);
  if (ec) return std::nullopt;
  fs::path folder;
  std::optional<fs::path> named_body;
  if (fs::is_directory(st)) {
    folder = path;
  } else if (fs::is_regular_file(st) && path.extension() == ".md") {
    folder = path.parent_path();
    named_body = path;
  } else {
    return std::nullopt;
  }
  auto canon = canonical_of(folder);
  auto docs = canonical_of(snapshot.docs);
  if (!canon || !docs) return std::nullopt;
  const fs::path rel = canon->lexically_relative(*docs);
  if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
  FailedItem item;
  {
    auto read = records::record_file_read(*canon / "item.json");
    if (!read.ok()) return std::nullopt;
    const nlohmann::json& j = read.record;
    auto id = j.find("id");
    if (id == j.end() || !id->is_string()) return std::nullopt;
    auto f = records::convert_failed_read(j);
    if (!f) return std::nullopt;
    item.id = id->get<std::string>();
    item.failure = *f;
  }
  item.folder = *canon;
  auto src = canonical_of(source);
  if (!src) return std::nullopt;
  bool belongs;
  if (auto key = snapshot_originals_key(snapshot, *src)) {
    belongs = *key == item.id;
  } else {
    const auto size = regular_file_size(*src);
    LazyDigest digest{*src, std::nullopt};
    belongs = size && belongs_by_content(item.failure, *size, digest);
  }
  if (!belongs) return std::nullopt;
  std::optional<fs::path> body = named_body;
  if (!body) {
    const fs::path guess = folder / (folder.filename().string() + ".md");
    if (regular_file_size(guess)) body = guess;
  }
  item.has_body = body.has_value();
  return std::pair{std::move(item), body};
}

}  // namespace varo::library
