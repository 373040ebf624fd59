/*
 * Turns the library's filter, its saved arrangement and a query's result into the labels, choices
 * and rows that a page can draw. A filter becomes a query through materials_query; the resulting
 * cli::Library then goes through material_rows for the texts and materials_groups for the
 * sections, whose row numbers index l.docs and so also the rows of material_rows. Saved sort and
 * group values pass through effective_sort and effective_group first, because a saved value may
 * not fit the current search or format filter.
 */
#include "desktop/shell/view/library.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "desktop/cli/run_error.h"
#include "desktop/texts.h"
#include "libs/textkit/utf8.h"

namespace varo_desktop::shell::view {

namespace {

// The position in each of these two tables is the saved sort or group value, so reordering a table
// changes what stored choices mean.
const char* const kSortLabels[] = {"最近导入", "最近打开", "标题", "相关度"};
const char* const kGroupLabels[] = {"不分组", "按格式", "按文献类型", "按文件夹", "按月份"};
// Indexed by the filter's kind number, in the same order as the first seven labels of
// format_kind_label.
const char* const kSourceWords[] = {"pdf", "scan", "document", "web", "clip", "audio", "markdown"};

}  // namespace

cli::LibraryQuery materials_query(const MaterialsFilter& f) {
  cli::LibraryQuery q;
  q.search = f.search;
  // A kind of 7 or more has no word here and leaves the source filter unset, so the query then
  // covers all formats.
  if (f.kind && *f.kind < 7) q.source = records::source_kind_word(kSourceWords[*f.kind]);
  q.folder = f.folder;
  q.item_type = f.item_type;
  q.day = f.day;
  q.saved = f.saved;
  return q;
}

// Sort 3, relevance, needs a search text: saved 3 with an empty search gives 0, and so does a
// value above 3. The saved value itself is not changed, so relevance applies again once there is a
// search.
uint8_t effective_sort(uint8_t saved, const std::string& search) {
  if (saved > 3) return 0;
  return saved == 3 && search.empty() ? 0 : saved;
}

// Grouping by format (1) makes no sense while one format is filtered, so it falls back to 0 for as
// long as a kind is set.
uint8_t effective_group(uint8_t saved, std::optional<uint8_t> kind) {
  if (saved > 4) return 0;
  return saved == 1 && kind ? 0 : saved;
}

std::vector<ArrangeEntry> materials_sort_entries(uint8_t saved, const std::string& search) {
  uint8_t eff = effective_sort(saved, search);
  std::vector<ArrangeEntry> out;
  for (uint8_t v = 0; v < 4; ++v) {
    // Relevance is the last entry, so leaving the loop drops it and nothing else.
    if (v == 3 && search.empty()) break;
    out.push_back({kSortLabels[v], v, std::nullopt, v == eff});
  }
  return out;
}

std::vector<ArrangeEntry> materials_group_entries(uint8_t saved, std::optional<uint8_t> kind) {
  uint8_t eff = effective_group(saved, kind);
  std::vector<ArrangeEntry> out;
  for (uint8_t v = 0; v < 5; ++v) {
    ArrangeEntry e{kGroupLabels[v], v, std::nullopt, v == eff};
    // The entry stays in the list with the reason attached, while the chosen mark has already
    // moved to entry 0 through effective_group.
    if (v == 1 && kind) e.reason = "只看一种格式时分不出组，点「全部」后再按格式分";
    out.push_back(std::move(e));
  }
  return out;
}

std::string arrange_label(const std::vector<ArrangeEntry>& sorts, const std::vector<ArrangeEntry>& groups) {
  std::optional<std::string> sort, group;
  for (const auto& e : sorts)
    if (e.chosen) sort = e.label;
  // Starts at 1 because entry 0 means no grouping and adds nothing to the button's text.
  for (size_t i = 1; i < groups.size(); ++i)
    if (groups[i].chosen) group = groups[i].label;
  if (sort && group) return *sort + " · " + *group;
  if (sort) return *sort;
  if (group) return *group;
  return "排列";
}

// A rough width without font metrics: an ASCII character counts 0.6, any other 1.0, times 14, plus
// a fixed 36. "排列" gives 36 + 14 * 2 = 64.
double text_width_estimate(const std::string& text) {
  double units = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Steps by whole characters; counting bytes would make Chinese text several times too wide.
    size_t len = textkit::utf8_step(text, i);
    units += c < 0x80 ? 0.6 : 1.0;
    i += len;
  }
  return 36 + 14 * units;
}

// Takes the widest text arrange_label could build from these entries, not the current one, so
// choosing another entry does not resize the button. "标题 · 按格式" is 7.2 units, 136.8, and would
// count as 137 after rounding up.
int arrange_width(const std::vector<ArrangeEntry>& sorts, const std::vector<ArrangeEntry>& groups) {
  double widest = text_width_estimate("排列");
  for (const auto& s : sorts) {
    widest = std::max(widest, text_width_estimate(s.label));
    for (size_t i = 1; i < groups.size(); ++i)
      widest = std::max(widest, text_width_estimate(s.label + " · " + groups[i].label));
  }
  for (size_t i = 1; i < groups.size(); ++i) widest = std::max(widest, text_width_estimate(groups[i].label));
  return static_cast<int>(std::ceil(widest));
}

const char* format_kind_label(uint8_t kind) {
  static const char* labels[] = {"PDF", "扫描件", "文档", "网页", "网页收藏", "录音", "Markdown", "文档"};
  return kind < 8 ? labels[kind] : "文档";
}

std::vector<FormatChip> format_chips(const std::map<records::SourceKind, uint64_t>& counts,
                                     std::optional<uint8_t> chosen) {
  uint64_t all = 0;
  // Sums the whole map, including any kind that gets no chip below, so this total can exceed the
  // sum of the other chips.
  for (const auto& [k, n] : counts) all += n;
  std::vector<FormatChip> out{{"全部", std::nullopt, all, !chosen}};
  for (uint8_t k = 0; k < 7; ++k) {
    // The cast relies on SourceKind's numeric values following the order of the labels.
    auto it = counts.find(static_cast<records::SourceKind>(k));
    uint64_t n = it == counts.end() ? 0 : it->second;
    // A chosen format keeps its chip at a count of 0; otherwise the active filter would vanish
    // from the row.
    if (n > 0 || chosen == k) out.push_back({format_kind_label(k), k, n, chosen == k});
  }
  return out;
}

// A chosen type that is not in the list shows its raw key.
std::string type_button_label(const std::vector<records::TypeCount>& types,
                              const std::optional<std::string>& chosen) {
  if (!chosen) return "类型";
  for (const auto& t : types)
    if (t.type == *chosen) return t.label;
  return *chosen;
}

std::vector<Choice> type_choices(const std::vector<records::TypeCount>& types) {
  std::vector<Choice> out{{"所有类型", std::nullopt}};
  for (const auto& t : types) out.push_back({t.label + "  " + std::to_string(t.docs), t.type});
  return out;
}

std::string day_button_label(const std::optional<std::string>& chosen) {
  if (!chosen) return "日期";
  if (*chosen == "none") return "不在日期文件夹里";
  return *chosen;
}

std::vector<Choice> day_choices(const std::vector<records::Month>& dated, uint64_t undated,
                                const std::optional<std::string>& chosen) {
  std::vector<Choice> out{{"所有日期", std::nullopt}};
  for (const auto& m : dated) {
    out.push_back({m.month + "  " + std::to_string(m.docs), m.month});
    for (const auto& d : m.days) out.push_back({"\u3000" + d.day + "  " + std::to_string(d.count), d.day});
  }
  // "none" is the value day_button_label turns back into this text, so the two must agree.
  if (undated > 0) out.push_back({"不在日期文件夹里  " + std::to_string(undated), std::string("none")});
  if (chosen) {
    // The "所有日期" entry holds no value and cannot match here, since chosen is set.
    bool listed = std::any_of(out.begin(), out.end(), [&](const Choice& c) { return c.value == chosen; });
    // Keeps a choice without materials visible, right after "所有日期": chosen "none" with undated 0
    // adds "不在日期文件夹里  0".
    if (!listed) out.insert(out.begin() + 1, Choice{day_button_label(chosen) + "  0", chosen});
  }
  return out;
}

std::string folder_button_label(const std::optional<std::string>& chosen) {
  return chosen ? *chosen : "文件夹";
}

std::vector<FolderChoice> folder_choices(const std::vector<records::Folder>& folders,
                                         const std::optional<std::string>& chosen) {
  std::vector<FolderChoice> out;
  bool listed = false;
  for (const auto& f : folders) {
    // Day folders belong to the date choices and are left out, unless one is the chosen folder,
    // which is added after the loop.
    if (f.day) continue;
    out.push_back({f.name, f.docs});
    listed = listed || (chosen && f.name == *chosen);
  }
  if (chosen && !listed) {
    // A chosen day folder brings its own count from the full list; a folder no longer in it shows
    // 0.
    uint64_t n = 0;
    for (const auto& f : folders)
      if (f.name == *chosen) n = f.docs;
    out.push_back({*chosen, n});
  }
  return out;
}

// Lays out tiles with gaps of 16. A window of 1280 leaves 1152 usable, 1168 / 260 = 4 columns and
// tiles of (1152 - 48) / 4 = 276.
GridLayout grid_layout(double window_width) {
  GridLayout g;
  g.usable = static_cast<int>(std::min(std::floor(window_width) - 56 - 72, 1200.0));
  if (g.usable < 1) g.usable = 1;
  // Adding 16 makes up for the last tile having no gap after it. 260 is one tile with its gap, so
  // tiles stay at least 244 wide once that much width is usable.
  g.columns = std::max(1, (g.usable + 16) / 260);
  g.tile = std::min(305, (g.usable - (g.columns - 1) * 16) / g.columns);
  // Counts the columns that fit at the final tile width, which the limit of 305 may have made
  // smaller than an even share.
  g.nav_columns = std::max(1, (g.usable + 16) / (g.tile + 16));
  return g;
}

// True only for an unfiltered library with no materials, no unreadable entries and no folder other
// than day folders; an empty folder list passes all_of too.
bool library_is_empty(const MaterialsFilter& f, const cli::Library& l) {
  if (!f.empty() || l.total != 0 || !l.unreadable.empty()) return false;
  return std::all_of(l.folders.begin(), l.folders.end(), [](const records::Folder& x) { return x.day; });
}

std::string materials_none_text(const MaterialsFilter& f) {
  if (!f.search.empty()) return "没有找到「" + f.search + "」";
  if (f.empty()) return "这里还没有素材";
  return "没有符合条件的素材";
}

// Accepts seconds or nanoseconds and tells them apart by size: 1'700'000'000'000'000'000 becomes
// 1'700'000'000, while values up to 100'000'000'000 stay as they are.
uint64_t unix_seconds(uint64_t t) { return t > 100'000'000'000ull ? t / 1'000'000'000ull : t; }

std::string local_time_label(uint64_t secs, int64_t now) {
  // Keeps the cast to a signed time_t below in range; such a time gets an empty label.
  if (secs > static_cast<uint64_t>(INT64_MAX / 2)) return "";
  std::time_t t = static_cast<std::time_t>(secs), n = static_cast<std::time_t>(now);
  std::tm when{}, today{};
  if (!localtime_r(&t, &when)) return "";
  bool now_known = localtime_r(&n, &today) != nullptr;
  char buf[64];
  // Another year shows the date alone, the current year month, day and time. If now cannot be
  // converted, the short form is used.
  if (now_known && today.tm_year != when.tm_year)
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday);
  else
    std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d", when.tm_mon + 1, when.tm_mday, when.tm_hour,
                  when.tm_min);
  return buf;
}

std::string body_chars_label(uint64_t n) { return fmt_thousands(n) + " 字"; }

// More than two authors become the first two and "等". Without authors the year stands alone, with
// no separator, and with neither the result is empty.
std::string byline_text(const std::vector<std::string>& authors, std::optional<int32_t> year) {
  std::string who;
  if (authors.size() == 1)
    who = authors[0];
  else if (authors.size() == 2)
    who = authors[0] + "、" + authors[1];
  else if (authors.size() > 2)
    who = authors[0] + "、" + authors[1] + " 等";
  std::string out = who;
  if (year) out += (out.empty() ? "" : " · ") + std::to_string(*year);
  return out;
}

namespace {

std::string sidecar_label(const records::Sidecar& s) {
  switch (s.kind) {
    case records::SidecarKind::Translation: {
      static const std::pair<const char*, const char*> langs[] = {
          {"zh", "中文"}, {"en", "英文"}, {"ja", "日文"},     {"ko", "韩文"},
          {"fr", "法文"}, {"de", "德文"}, {"es", "西班牙文"}, {"ru", "俄文"}};
      // A language outside the table falls through to the plain "译文".
      for (const auto& [code, name] : langs)
        if (s.lang == code) return std::string("译文 · ") + name;
      return "译文";
    }
    case records::SidecarKind::Improved:
      return "优化版";
    case records::SidecarKind::Summary:
      return "摘要";
    case records::SidecarKind::Lint: {
      static const std::pair<const char*, const char*> presets[] = {{"blog", "博客"},
                                                                    {"wechat", "公众号"},
                                                                    {"book", "书籍"},
                                                                    {"talk", "字幕转录"},
                                                                    {"paper", "PDF 论文"}};
      // The preset is read from the end of the file's stem: "a_lint-blog" gives "版式优化 · 博客".
      std::string stem = s.path.stem().string();
      for (const auto& [word, name] : presets) {
        std::string tail = std::string("_lint-") + word;
        // The size check must come first, or the subtraction would wrap around for a short stem.
        if (stem.size() >= tail.size() && stem.compare(stem.size() - tail.size(), tail.size(), tail) == 0)
          return std::string("版式优化 · ") + name;
      }
      return "版式优化";
    }
    case records::SidecarKind::Simplified:
      return "简体版";
    case records::SidecarKind::Export:
      return "导出 · " + s.format;
    default:
      return "旁件";
  }
}

// Lower numbers come first when tile_lines picks the version to name on the chip.
int sidecar_priority(records::SidecarKind k) {
  switch (k) {
    case records::SidecarKind::Translation:
      return 0;
    case records::SidecarKind::Improved:
    case records::SidecarKind::Lint:
    case records::SidecarKind::Simplified:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

TileLines tile_lines(const records::Doc& d, std::optional<uint8_t> sort, const std::string& search) {
  TileLines t;
  const char* label = format_kind_label(static_cast<uint8_t>(d.source));
  const std::optional<std::string> reason = d.convert_failed ? d.convert_failed->reason : std::nullopt;
  const bool stopped = reason && *reason == "stopped";
  // Only a failure that left no body counts as failed. A running conversion, a stopped one or an
  // existing body goes to the normal summary, which names that condition itself.
  if (d.convert_failed && !d.has_body && !d.converting && !stopped) {
    auto m = cli::cli_error_message(reason ? std::optional<std::string_view>(*reason) : std::nullopt, 3);
    t.summary = m ? m->text : "没有转换成功";
    t.failed = true;
  } else {
    std::vector<std::string> parts{label};
    if (d.has_body) {
      if (d.pages)
        parts.push_back(std::to_string(*d.pages) + " 页");
      else if (d.duration_secs)
        parts.push_back(std::to_string(std::max<uint64_t>(1, (*d.duration_secs + 30) / 60)) + " 分钟");
      else if (d.body_chars)
        parts.push_back(body_chars_label(*d.body_chars));
      if (d.convert_failed && !stopped) parts.push_back("没转全");
      if (d.full_text_missing) parts.push_back("只有摘要");
    } else {
      // A conversion under way takes precedence over an earlier stop.
      parts.push_back(d.converting ? "转换中" : stopped ? "被打断" : "无正文");
    }
    for (size_t i = 0; i < parts.size(); ++i) t.summary += (i ? " · " : "") + parts[i];
  }
  t.byline = byline_text(d.authors, d.year);
  if (t.byline.empty() && d.original) {
    // The original's name fills an empty byline, but not when it would only repeat the title.
    std::string name = path_or_url_name(d.original->string());
    if (name != d.title) t.byline = name;
  }
  const uint64_t modified = unix_seconds(d.modified);
  uint64_t imported = d.imported_at.value_or(modified);
  // The time shown follows the sort. A material never opened gets 0 under sort 1, which
  // material_rows turns into an empty text.
  if (!sort || *sort == 0)
    t.time = imported;
  else if (*sort == 1)
    t.time = d.opened_at.value_or(0);
  else if (*sort == 2)
    t.time = modified;
  else
    t.time = search.empty() ? imported : modified;
  // Holds pointers into d.sidecars, so that vector must not change before the chip is filled in.
  std::vector<const records::Sidecar*> versions;
  for (const auto& s : d.sidecars)
    if (s.kind != records::SidecarKind::Export) versions.push_back(&s);
  // A stable sort keeps the sidecars' own order among equal priorities. A summary, a translation
  // and an export give the translation's label and more_versions 1, since exports are not counted.
  std::stable_sort(versions.begin(), versions.end(), [](const auto* a, const auto* b) {
    return sidecar_priority(a->kind) < sidecar_priority(b->kind);
  });
  if (!versions.empty()) {
    t.version_chip = sidecar_label(*versions.front());
    t.more_versions = static_cast<uint32_t>(versions.size() - 1);
  }
  return t;
}

// Makes exactly one row per document, in the order of l.docs; the row numbers in MaterialGroup
// depend on that.
std::vector<MaterialRow> material_rows(const cli::Library& l, uint8_t sort, const std::string& search,
                                       bool grouped, int64_t now) {
  std::vector<MaterialRow> out;
  out.reserve(l.docs.size());
  for (const auto& d : l.docs) {
    auto t = tile_lines(d, effective_sort(sort, search), search);
    MaterialRow r;
    r.title = d.title.empty() ? d.path.filename().string() : d.title;
    r.summary = std::move(t.summary);
    r.byline = std::move(t.byline);
    r.time = t.time ? local_time_label(t.time, now) : "";
    r.path = d.path.string();
    r.failed = t.failed;
    r.source = d.source;
    r.has_body = d.has_body;
    r.converting = d.converting;
    r.convert_failed = d.convert_failed;
    if (grouped) {
      // Starts from the raw key, which remains if l.groups has no label for it; a document without
      // a group gets "其他".
      r.group = d.group ? *d.group : "其他";
      for (const auto& g : l.groups)
        if (d.group && g.key == *d.group) r.group = g.label;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<MaterialGroup> materials_groups(const cli::Library& l, uint8_t grouping) {
  std::vector<MaterialGroup> out;
  if (grouping == 0) {
    MaterialGroup all;
    for (size_t i = 0; i < l.docs.size(); ++i) all.rows.push_back(i);
    if (!all.rows.empty()) out.push_back(std::move(all));
    return out;
  }
  for (size_t i = 0; i < l.docs.size(); ++i) {
    const auto& key = l.docs[i].group;
    // Compares with the last group only, so documents must arrive with equal keys side by side; a
    // key that returns later opens a second group. Documents without a key form runs of their own
    // in the same way.
    if (out.empty() || out.back().key != key) {
      MaterialGroup g;
      g.key = key;
      if (key) {
        g.title = *key;
        for (const auto& c : l.groups)
          if (c.key == *key) {
            g.title = c.label;
            g.count = c.count;
          }
      } else {
        g.title = "其他";
      }
      out.push_back(std::move(g));
    }
    out.back().rows.push_back(i);
  }
  // A count from l.groups is kept even where it differs from the rows held here; a count of zero
  // is replaced by the number of rows.
  for (auto& g : out)
    if (!g.count) g.count = g.rows.size();
  return out;
}

// Gives callers outside this file the same wording that the version chip uses.
std::string sidecar_label_of(const records::Sidecar& s) { return sidecar_label(s); }

}  // namespace varo_desktop::shell::view
