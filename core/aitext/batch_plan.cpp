/*
 * Sorts the inputs of a batch run into work to do and work already done. ai_text_plan derives a
 * product path from each input, looks it up in the map that ai_text_ledger_read builds, and
 * compares file times through product_up_to_date where no record settles the matter. Both the map
 * and the lookup form their key with key_of, so the two must stay in step. The other functions
 * select inputs, find clashing products and name the ledger's folder. Relative paths are resolved
 * against the current folder, so it must not change between reading the ledger and planning.
 */
#include "core/aitext/batch_plan.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/landing/folders.h"
#include "core/library/text.h"
#include "core/tasks/batch_ledger.h"

namespace varo::aitext {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Lower case and without the dot, the form in which is_markdown_path compares.
constexpr const char* kMarkdownExts[] = {"md", "txt", "mdx", "markdown"};

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// of UTF-8 text can be where char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string sha16(const std::string& text) { return library::sha256_hex(text).substr(0, 16); }

// Normalizing first gives a product one key, whether it was written as a relative or an absolute
// path.
std::string key_of(const fs::path& p) { return library::utf8_lossy(path_normalize_lexical(p).string()); }

}  // namespace

bool is_markdown_path(const fs::path& path) {
  const std::string e = path.extension().string();
  // extension() includes the dot, so fewer than two characters means no extension or a lone ".". A
  // file named just ".md" has none either.
  if (e.size() < 2) return false;
  const std::string ext = lower(e.substr(1));
  return std::any_of(std::begin(kMarkdownExts), std::end(kMarkdownExts),
                     [&](const char* x) { return ext == x; });
}

bool markdown_sibling_exists(const fs::path& folder, const std::string& stem, bool present) {
  if (!present) return false;
  std::error_code ec;
  for (const char* ext : kMarkdownExts)
    if (fs::is_regular_file(folder / fmt::format("{}.{}", stem, ext), ec)) return true;
  return false;
}

bool folder_has_subfolder(const fs::path& folder) {
  std::error_code ec;
  // An error while opening or advancing ends the loop, so an unreadable folder counts as having no
  // subfolder. Entries use their own error code, so one that cannot be examined does not stop the
  // walk.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_directory(e)) return true;
  }
  return false;
}

bool is_derived_product(const fs::path& path, const std::string& own_tag) {
  static const char* const kProductTags[] = {"improved", "summary", "lint", "t2s", "zh", "en",
                                             "ja",       "ko",      "fr",   "de",  "es", "ru"};
  const std::string stem = path.stem().string();
  // Each underscore is tried, since the original name may contain some. For
  // "my_note_improved-meeting_notes" the first split gives the tag "note_improved"; the second
  // gives "improved" with the prefix "my_note", which counts if such a file lies beside it.
  for (size_t at = stem.find('_'); at != std::string::npos; at = stem.find('_', at + 1)) {
    const std::string prefix = stem.substr(0, at);
    const std::string suffix = stem.substr(at + 1);
    const std::string tag = suffix.substr(0, suffix.find('-'));
    const bool names_product = std::any_of(std::begin(kProductTags), std::end(kProductTags),
                                           [&](const char* t) { return tag == t; }) ||
                               (!own_tag.empty() && tag == own_tag);
    if (names_product && markdown_sibling_exists(path.parent_path(), prefix)) return true;
  }
  return false;
}

// Works on the text of the path, so symbolic links are not followed: "/a/link/../b" becomes "/a/b"
// wherever link points.
fs::path path_normalize_lexical(const fs::path& path) {
  fs::path p = path;
  if (p.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) p = cwd / p;
  }
  fs::path out;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s == "." || s.empty()) continue;
    if (s == "..") {
      // At the root there is nothing to take back, so "/../a" becomes "/a".
      if (out.has_relative_path()) out = out.parent_path();
      continue;
    }
    out /= part;
  }
  return out;
}

// Normalizing comes first because a bare "a.md" has an empty parent path.
fs::path path_parent_normalized(const fs::path& path) { return path_normalize_lexical(path).parent_path(); }

bool input_seen_insert(std::set<std::string>& seen, const fs::path& path) {
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  // canonical() fails for a path that does not exist; the path as given then serves as the key.
  // For existing files, two links to one target count once.
  return seen.insert(ec ? path.string() : c.string()).second;
}

fs::path common_folder(const std::vector<std::string>& inputs) {
  if (inputs.empty()) return {};
  std::vector<fs::path> shared;
  for (const auto& part : path_parent_normalized(inputs[0])) shared.push_back(part);
  for (size_t i = 1; i < inputs.size(); ++i) {
    size_t n = 0;
    for (const auto& part : path_parent_normalized(inputs[i])) {
      if (n >= shared.size() || shared[n] != part) break;
      ++n;
    }
    // The shared part can only shrink. "/w/ab/x.md" and "/w/ac/y.md" leave "/w", because whole
    // components are compared, not letters.
    shared.resize(n);
  }
  fs::path out;
  for (const auto& part : shared) out /= part;
  return out;
}

fs::path batch_product_path(const fs::path& input, const std::string& tag) {
  return path_parent_normalized(input) / fmt::format("{}_{}.md", input.stem().string(), tag);
}

std::optional<std::pair<std::string, std::string>> ai_text_product_clash(
    const std::vector<std::string>& inputs, const std::string& tag) {
  // Maps a product path to the first input that leads to it. "note.md" and "note.txt" with the tag
  // "en" both lead to "note_en.md", since the extension is not part of the product's name.
  std::map<std::string, std::string> first_of;
  for (const auto& in : inputs) {
    std::error_code ec;
    if (!fs::exists(in, ec) || !is_markdown_path(in)) continue;
    auto [it, fresh] = first_of.emplace(batch_product_path(in, tag).string(), in);
    if (!fresh) return std::make_pair(it->second, in);
  }
  return std::nullopt;
}

fs::path ai_text_ledger_dir(const fs::path& data_root, const fs::path& common) {
  return data_root / "ai-batch" / sha16(common.string());
}

std::string translate_params(const std::string& tag, const std::optional<std::string>& style) {
  // "-" stands for no style, while an empty style is hashed and so counts as different.
  return fmt::format("translate|target={}|style={}", tag, style ? sha16(*style) : "-");
}

std::string improve_params(const std::optional<std::string>& tag,
                           const std::optional<std::string>& inline_template) {
  // A tag takes precedence: the template's hash is used only when no tag was given.
  if (inline_template && !tag) return fmt::format("improve|inline={}", sha16(*inline_template));
  return fmt::format("improve|suffix={}", tag.value_or("improved"));
}

std::map<std::string, AiLedgerEntry> ai_text_ledger_read(const std::string& text) {
  std::map<std::string, AiLedgerEntry> out;
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    const std::string line = text.substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    from = nl == std::string::npos ? text.size() : nl + 1;
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object and is
    // skipped by the next test.
    const json j = json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    try {
      // Inside the try because value() throws when status is present but not a string.
      if (j.value("status", "") != "done") continue;
      AiLedgerEntry e;
      e.input = j.at("input").get<std::string>();
      e.size = j.at("size").get<uint64_t>();
      e.mtime = j.at("mtime").get<int64_t>();
      e.mtime_nanos = j.at("mtime_nanos").get<uint32_t>();
      e.fp = j.at("fp").get<uint64_t>();
      e.output = j.at("output").get<std::string>();
      e.params = j.at("params").get<std::string>();
      // Reached only when all fields were read, so no half-filled entry gets in. std::move is just
      // a cast here; the key is computed before the assignment empties e.
      out[key_of(e.output)] = std::move(e);
    } catch (const json::exception&) {
      // A line written by something else, or cut short by a crash.
    }
  }
  return out;
}

SkipDecision product_up_to_date(const fs::path& input, const fs::path& output, bool force,
                                std::chrono::system_clock::time_point now) {
  std::error_code ec;
  if (force || !fs::exists(output, ec)) return {SkipDecision::Run, {}};
  // Two codes, because a successful second call would clear an error left by the first.
  std::error_code e1, e2;
  const auto it = fs::last_write_time(input, e1);
  const auto ot = fs::last_write_time(output, e2);
  if (e1 || e2)
    return {SkipDecision::RunWarn,
            fmt::format("无法读取 mtime（{} 或 {}），按强制重跑处理", input.string(), output.string())};
  // A time of zero or more than a day ahead says nothing about order, so the product is redone
  // with a warning. Up to 86400 seconds ahead is tolerated.
  auto odd = [&](fs::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    return sys.time_since_epoch().count() == 0 || sys > now + std::chrono::seconds(86400);
  };
  if (odd(it) || odd(ot))
    return {SkipDecision::RunWarn,
            fmt::format("mtime 异常（epoch=0 或未来时间），按强制重跑处理: {}", output.string())};
  // Equal times count as current.
  if (ot >= it)
    return {SkipDecision::Skip,
            fmt::format("已存在且未变更，跳过: {}（用 --force 强制覆盖）", output.string())};
  return {SkipDecision::Run, {}};
}

AiTextPlan ai_text_plan(const std::vector<std::string>& inputs, const std::string& tag,
                        const std::string& params, const std::map<std::string, AiLedgerEntry>& ledger,
                        std::chrono::system_clock::time_point now) {
  AiTextPlan plan;
  for (const auto& in : inputs) {
    const fs::path product = batch_product_path(in, tag);
    std::error_code ec;
    // A missing product is run again even if the ledger has it as done.
    if (!fs::exists(product, ec)) {
      plan.run.push_back(in);
      continue;
    }
    auto it = ledger.find(key_of(product));
    if (it != ledger.end()) {
      const AiLedgerEntry& e = it->second;
      // Without a stamp, unchanged is false and the record cannot mark the input as done.
      const auto stamp = source_stamp(in);
      // The whole stamp: an edit in the middle of a long file keeps the
      // sampled fingerprint but not the size or time.
      const bool unchanged = stamp && stamp->fp == e.fp && stamp->size == e.size && stamp->mtime == e.mtime &&
                             stamp->mtime_nanos == e.mtime_nanos;
      // A record with real parameters decides alone: source and parameters must both match, so a
      // new style causes a rerun even if the source is the same.
      if (e.params != kAdoptedParams) {
        (unchanged && e.params == params ? plan.done : plan.run).push_back(in);
        continue;
      }
      // An adopted record does not know its parameters, so only the source is compared. If that
      // has changed, the file times below decide.
      if (unchanged) {
        plan.done.push_back(in);
        continue;
      }
    }
    const SkipDecision d = product_up_to_date(in, product, false, now);
    if (d.kind == SkipDecision::Skip) {
      plan.adopted.push_back(in);
    } else {
      if (d.kind == SkipDecision::RunWarn) plan.warnings.push_back(d.text);
      plan.run.push_back(in);
    }
  }
  return plan;
}

}  // namespace varo::aitext
