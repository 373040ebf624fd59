/*
 * Finds, lists, checks and writes the saved preferences of a profile. Kinds other than Hotwords
 * are kept as one JSON file per slug in a folder named after the kind's key, while Hotwords goes
 * through the hot-word store's tables and its lock. Lookup and duplicate checks rest on
 * prefs_list_saved, which reads the store afresh on each call and sets unreadable entries apart,
 * so one broken file does not hide the others. Creation runs from the name and content checks
 * through the duplicate check and slug choice to the write.
 */
#include "core/prefs/pref_store.h"

#include <ostream>

#include <fmt/format.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "core/fs/safe_files.h"
#include "core/paths/paths.h"
#include "core/prefs/pref_errors.h"
#include "core/prefs/pref_text.h"

namespace varo::prefs {

namespace fs = std::filesystem;

namespace {

fs::path kind_folder(const PrefStore& store, PrefKind kind) { return store.folder / pref_kind_key(kind); }

std::string words_text(const HotwordLibrary& t) {
  std::string s;
  for (const auto& e : t.entries) s += e.term + "\n";
  return s;
}

// Latin letters for a name in any script ("专业词汇" -> "zhuan-ye-ci-hui").
std::string latin_of(const std::string& name) {
  static std::mutex mu;
  static std::unique_ptr<icu::Transliterator> tr;
  static bool tried = false;
  // The lock covers both the one-time creation and each use, as all callers share one
  // transliterator.
  std::lock_guard lk(mu);
  // tried stops a failed creation from being repeated. Without a transliterator the name comes
  // back unchanged, and pref_slug_for then keeps just its ASCII letters and digits.
  if (!tried) {
    tried = true;
    UErrorCode status = U_ZERO_ERROR;
    tr.reset(icu::Transliterator::createInstance("Any-Latin; Latin-ASCII; Lower()", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) tr.reset();
  }
  auto u = icu::UnicodeString::fromUTF8(name);
  if (tr) tr->transliterate(u);
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

PrefStore prefs_store_open() {
  auto [mine, others] = profiles_listing();
  return PrefStore{mine, others};
}

fs::path pref_file_path(const PrefStore& store, PrefKind kind, const std::string& slug) {
  return hotwords_legacy_path(kind_folder(store, kind), slug);
}

PrefListing prefs_list_saved(const PrefStore& store, PrefKind kind) {
  PrefListing out;
  if (kind == PrefKind::Hotwords) {
    auto paths = store.hotwords();
    std::vector<std::string> slugs;
    try {
      slugs = hotwords_list_slugs(paths);
    } catch (const Error& e) {
      // A failed listing is recorded against the folder and leaves slugs empty, so the caller
      // still gets a result.
      out.unreadable.emplace_back(paths.folder, e.alternate());
    }
    for (const auto& slug : slugs) {
      if (!is_slug(slug)) continue;
      try {
        auto st = hotwords_load(paths.folder, slug);
        out.saved.push_back(Pref{st.table.name, slug, st.table.starred, words_text(st.table)});
      } catch (const Error& e) {
        out.unreadable.emplace_back(pref_file_path(store, kind, slug), e.message());
      }
    }
    return out;
  }
  fs::path dir = kind_folder(store, kind);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if (p.extension() == ".json" && is_slug(p.stem().string())) files.push_back(p);
  }
  // An iteration error ends the loop, but the files found before it are still loaded below.
  if (ec) out.unreadable.emplace_back(dir, ec.message());
  std::sort(files.begin(), files.end());
  for (const auto& p : files) {
    try {
      auto text = read_text_capped(p, kLegacyFileCap);
      if (!text) continue;
      out.saved.push_back(pref_parse(*text, p.stem().string()));
    } catch (const Error& e) {
      out.unreadable.emplace_back(p, e.message());
    }
  }
  return out;
}

std::optional<Pref> pref_find(const PrefStore& store, PrefKind kind, const std::string& handle) {
  auto list = prefs_list_saved(store, kind);
  // Names are searched in full before slugs, so if one entry is named work and another has the
  // slug work, the named one wins.
  for (const auto& p : list.saved)
    if (p.name == handle) return p;
  for (const auto& p : list.saved)
    if (p.slug == handle) return p;
  std::string trimmed = trim_unicode(handle);
  // Recurses once at most, because trimmed text trims to itself. The exact handle goes first, as
  // pref_parse keeps outer spaces in a stored name.
  if (trimmed != handle && !trimmed.empty()) return pref_find(store, kind, trimmed);
  return std::nullopt;
}

std::optional<std::string> find_local_preset(PrefKind kind, const std::string& name, std::ostream& err) {
  try {
    if (auto p = pref_find(prefs_store_open(), kind, name)) return p->content;
  } catch (const std::exception& e) {
    err << "\x1b[33m⚠\x1b[0m 读不了本机偏好，这次先当没有：" << e.what() << "\n";
  }
  return std::nullopt;
}

std::string pref_not_found_text(const PrefStore& store, PrefKind kind, const std::string& handle) {
  auto list = prefs_list_saved(store, kind);
  std::string tail;
  if (list.saved.empty()) {
    tail = fmt::format("这个账号下还没有存{}（用 `varo prefs new {} <名> --file <文件>` 存一条）",
                       pref_kind_label(kind), pref_kind_key(kind));
  } else {
    std::string names;
    for (const auto& p : list.saved) names += (names.empty() ? "" : "、") + p.name;
    tail = "这个账号下有：" + names;
  }
  return fmt::format("这个账号下没找到{}「{}」；{}", pref_kind_label(kind), handle, tail);
}

Pref pref_require(const PrefStore& store, PrefKind kind, const std::string& handle) {
  if (auto p = pref_find(store, kind, handle)) return *p;
  throw pref_error(kNotFound, pref_not_found_text(store, kind, handle));
}

void pref_content_check(PrefKind kind, const std::string& content) {
  if (trim_unicode(content).empty()) {
    if (kind == PrefKind::Hotwords)
      throw pref_error(kBadInput, "热词表里一个词都没有（每行一词，`# ` 开头的行是注释）");
    throw pref_error(kBadInput, "文本内容为空");
  }
  switch (kind) {
    case PrefKind::Improve:
      // This is a plain string, not a format string, so both pairs of braces must be in the
      // template.
      if (content.find("{{text}}") == std::string::npos)
        throw pref_error(kBadInput, "模板必须包含 {{text}} 占位符");
      break;
    case PrefKind::Md2wechat: {
      // This parse reports failure without throwing. The second one runs only to get the parser's
      // message; for valid JSON that is not an object, such as [1], it succeeds and the default
      // reason stays.
      auto j = nlohmann::json::parse(content, nullptr, false);
      if (j.is_discarded() || !j.is_object()) {
        std::string why = "不是 JSON 对象";
        try {
          auto again = nlohmann::json::parse(content);
          (void)again;
        } catch (const std::exception& e) {
          why = e.what();
        }
        throw pref_error(kBadInput, fmt::format("公众号样式配置不能用：{}", why));
      }
      break;
    }
    case PrefKind::Hotwords:
      if (hotwords_text_words(content).empty())
        throw pref_error(kBadInput, "热词表里一个词都没有（每行一词，`# ` 开头的行是注释）");
      break;
    default:
      break;
  }
}

void prefs_name_taken(const PrefStore& store, PrefKind kind, const std::string& name,
                      const std::string& own_slug) {
  // The entry with own_slug is passed over, so a preference can keep its own name. Names are
  // compared exactly, case included.
  for (const auto& p : prefs_list_saved(store, kind).saved)
    if (p.name == name && p.slug != own_slug)
      throw pref_error(
          kExists,
          fmt::format(
              "已经有一条{}叫「{}」（slug：{}）；换个名字，或用 `varo prefs set {} {} --file …` 改它的内容",
              pref_kind_label(kind), name, p.slug, pref_kind_key(kind), p.slug));
}

std::string pref_slug_for(const PrefStore& store, PrefKind kind, const std::string& name) {
  std::string latin = latin_of(name);
  std::string base;
  // Each run of other characters becomes one hyphen, with none at the start: "c++ notes!" gives
  // "c-notes-", and the strip after the loop leaves "c-notes".
  for (char c : latin) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      ok = true;
    }
    if (ok)
      base += c;
    else if (!base.empty() && base.back() != '-')
      base += '-';
  }
  while (!base.empty() && base.back() == '-') base.pop_back();
  // The cut can leave a hyphen at the end, hence the second strip.
  if (base.size() > 40) base.resize(40);
  while (!base.empty() && base.back() == '-') base.pop_back();
  if (base.empty()) base = std::string(pref_kind_key(kind));
  // A slug is taken if a file already has it or a built-in handle equals it, so that a slug never
  // names both a new entry and a built-in. For Hotwords both the legacy file and the v2 table
  // count.
  auto taken = [&](const std::string& s) {
    std::error_code ec;
    if (fs::exists(pref_file_path(store, kind, s), ec)) return true;
    if (kind == PrefKind::Hotwords && fs::exists(store.hotwords().folder / "v2" / (s + ".json"), ec))
      return true;
    for (const auto& h : prefs_builtin_handles(kind))
      if (h == s) return true;
    return false;
  };
  if (!taken(base)) return base;
  for (int n = 2;; ++n) {
    std::string s = fmt::format("{}-{}", base, n);
    if (!taken(s)) return s;
  }
}

Pref pref_create(const PrefStore& store, PrefKind kind, const std::string& raw_name,
                 const std::string& content, bool active) {
  std::string name = name_nonempty_check(kind, raw_name);
  pref_content_check(kind, content);
  for (const auto& p : prefs_list_saved(store, kind).saved)
    if (p.name == name)
      throw pref_error(
          kExists,
          fmt::format(
              "已经有一条{}叫「{}」（slug：{}）；换个名字，或用 `varo prefs set {} {} --file …` 改它的内容",
              pref_kind_label(kind), name, p.slug, pref_kind_key(kind), p.slug));
  if (kind != PrefKind::Hotwords) {
    std::string slug = pref_slug_for(store, kind, name);
    Pref p{name, slug, false, content};
    std::error_code ec;
    fs::create_directories(kind_folder(store, kind), ec);
    if (ec)
      throw pref_error_io(fmt::format("创建 {} 失败", kind_folder(store, kind).string()),
                          Error::of(IoError::from(ec)));
    pref_write(pref_file_path(store, kind, slug), p);
    return p;
  }
  auto paths = store.hotwords();
  // Taken before the slug is chosen and held until return, so others who use this lock cannot
  // claim the slug between the check and the save.
  auto lock = hotwords_lock(paths);
  std::string slug = pref_slug_for(store, kind, name);
  // Looks again although pref_slug_for skips existing tables: taken counts a failed lookup as
  // free, while this form of exists throws on one.
  if (fs::exists(paths.folder / "v2" / (slug + ".json")))
    throw pref_error(kExists, "这个位置已经有一张热词表的数据，没有覆盖它；换个名字再存");
  HotwordLibrary t;
  t.format = 2;
  t.name = name;
  t.slug = slug;
  // At the limit the table is still saved, just not active, and no error is raised here.
  t.active = active && hotwords_active_count(paths, slug) < kActiveTableLimit;
  std::string now = now_rfc3339_text();
  for (const auto& w : hotwords_text_words(content)) t.entries.push_back(hotword_entry_new(w, "manual", now));
  t.created_at = now;
  t.updated_at = now;
  hotwords_check_entry_limit(0, t.entries.size());
  hotwords_validate(t);
  HotwordLoad fresh;  // a new table: its file is written, then the notice record
  fresh.legacy_only = Pref{name, slug, false, ""};
  hotwords_save(paths.folder, fresh, t);
  // Returns the caller's text as given; a later listing builds the content from the table's terms
  // instead.
  return Pref{name, slug, false, content};
}

// Runs no name, duplicate or content check itself, so callers need to do that first. The slug
// stays, so a rename rewrites the same file.
Pref prefs_update(const PrefStore& store, const Pref& pref, PrefKind kind,
                  const std::optional<std::string>& name, const std::optional<std::string>& content) {
  Pref p = pref;
  if (name) p.name = *name;
  if (content) p.content = *content;
  pref_write(pref_file_path(store, kind, p.slug), p);
  return p;
}

}  // namespace varo::prefs
