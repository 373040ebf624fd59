/*
 * Adapts the kiv-cite library to `CiteFormatter`. A style comes from CSL text, from the built-in
 * list or from the full catalogue, and is wrapped in a `KivStyle`, which `render` later unwraps to
 * reach the library's loaded style. Parsing, loading and formatting run inside `guarded`, so the
 * library's failures leave as the program's `Error`. The formatter has no fields of its own, and
 * one static instance serves the process.
 */
#include "core/library/cite/kiv_formatter.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/exec/executor.h"
#include "libs/kiv-cite/cite.h"

namespace varo::library {

namespace {

using json = nlohmann::json;

// `render` accepts only this subclass: `kiv_loaded_style` throws for any other `ParsedStyle`.
struct KivStyle : ParsedStyle {
  kiv::cite::LoadedStyle loaded;
  std::optional<std::string> default_locale() const override { return loaded.default_locale; }
};

// Translates `CiteFailure` alone; other exceptions, such as a JSON error from `dump`, pass through
// unchanged.
template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const kiv::cite::CiteFailure& e) {
    throw cite_failure_error(e);
  }
}

class KivFormatter : public CiteFormatter {
 public:
  std::shared_ptr<const ParsedStyle> style_parse(const std::string& csl_text) override {
    return guarded([&] {
      auto s = std::make_shared<KivStyle>();
      s->loaded = kiv::cite::style_load_text(csl_text);
      return std::shared_ptr<const ParsedStyle>(s);
    });
  }
  bool catalog_has(const std::string& id) override {
    // The lookup knows journal ids as well as style ids, so a journal's id also counts as present.
    return kiv::cite::style_resolve(kiv::cite::catalog(), id).kind != kiv::cite::StyleLookup::none;
  }
  std::optional<BuiltinStyleRow> catalog_builtin(const std::string& id) override {
    auto b = kiv::cite::builtin_style_by_name(id);
    if (!b) return std::nullopt;
    // The group enum travels as a plain number that callers use as an index, so its order has to
    // match the group names.
    return BuiltinStyleRow{b->id, b->display_name, static_cast<int>(b->group)};
  }
  std::vector<BuiltinStyleRow> builtin_rows() override {
    std::vector<BuiltinStyleRow> out;
    for (const auto& b : kiv::cite::builtin_styles())
      out.push_back(BuiltinStyleRow{b.id, b.display_name, static_cast<int>(b.group)});
    return out;
  }
  std::shared_ptr<const ParsedStyle> builtin_style(const std::string& id) override {
    return guarded([&] {
      auto b = kiv::cite::builtin_style_by_name(id);
      // Thrown as the library's own failure so that `guarded` converts it just like a load error.
      if (!b) throw kiv::cite::CiteFailure("没有叫「" + id + "」的内置样式");
      auto s = std::make_shared<KivStyle>();
      s->loaded = kiv::cite::style_load_builtin(*b);
      return std::shared_ptr<const ParsedStyle>(s);
    });
  }
  std::optional<CatalogStyleRef> catalog_style(const std::string& id) override {
    return guarded([&]() -> std::optional<CatalogStyleRef> {
      const auto& cat = kiv::cite::catalog();
      // A journal id leads to the row of the style it uses. The CSL text and the group come from
      // that row, but the returned id and name are the journal's own, so the user sees the journal
      // that was asked for.
      auto l = kiv::cite::style_resolve(cat, id);
      if (l.kind == kiv::cite::StyleLookup::none) return std::nullopt;
      const auto& row = kiv::cite::style_lookup_row(cat, l);
      auto s = std::make_shared<KivStyle>();
      try {
        s->loaded = kiv::cite::style_load_text(kiv::cite::catalog_style_text(row));
      } catch (const kiv::cite::CiteFailure& e) {
        // Adds the style id, which the parser's message may lack, and keeps that message as the
        // cause.
        throw kiv::cite::CiteFailure("全量目录里的样式「" + row.id + "」解析失败", e.what());
      }
      std::string name = l.kind == kiv::cite::StyleLookup::journal ? cat.journals[l.row].title
                                                                   : kiv::cite::catalog_row_title(row);
      std::string rid = l.kind == kiv::cite::StyleLookup::journal ? cat.journals[l.row].id : row.id;
      return CatalogStyleRef{rid, name, std::string(kiv::cite::style_group_label(row.group)), s};
    });
  }
  std::vector<FormattedEntry> render(const json& items, const ParsedStyle& style, bool /*custom*/,
                                     bool include_urls, const std::string& locale) override {
    return guarded([&] {
      kiv::cite::CiteLibrary lib = kiv::cite::csl_json_read(items.dump());
      // Names each item the library read, so the whole list is cited; the entries come back in the
      // style's order.
      std::vector<std::string> keys;
      for (const auto& it : lib.items) keys.push_back(it.id);
      kiv::cite::FormatOptions opts;
      // An empty locale leaves the option at its default.
      if (!locale.empty()) opts.locale = locale;
      opts.western = kiv::cite::western_ids(lib);
      opts.print_article_urls = include_urls;
      opts.citations = false;  // only the entries are shown
      opts.parallel = cite_parallel();
      auto out = kiv::cite::bibliography_format(lib, kiv_loaded_style(style), keys, false, opts);
      std::vector<FormattedEntry> entries;
      for (const auto& e : out.bibliography)
        entries.push_back(FormattedEntry{e.id, kiv::cite::cite_entry_text(e), kiv::cite::cite_entry_html(e)});
      return entries;
    });
  }
};

}  // namespace

// With a cause, the cause becomes the error and the failure's own sentence is added to it as
// context; otherwise that sentence stands alone.
Error cite_failure_error(const kiv::cite::CiteFailure& f) {
  if (f.cause().empty()) return Error(f.what());
  return Error(f.cause()).with(f.what());
}

// The reference points into `style`, so the parsed style must outlive its use.
const kiv::cite::LoadedStyle& kiv_loaded_style(const ParsedStyle& style) {
  const auto* k = dynamic_cast<const KivStyle*>(&style);
  if (!k) throw Error("引用样式不是由引文库解析的");
  return k->loaded;
}

// By integer division two workers give one part, six give three, and eight or more give four.
kiv::cite::Parallel cite_parallel() {
  kiv::cite::Parallel p;
  p.run = [](std::size_t n, const std::function<void(std::size_t)>& body) {
    Executor::parallel_for_shared(n, body);
  };
  // Each part holds a processor of its own (tens of megabytes), and the
  // script engine compiles and collects on threads of its own: a part for
  // every two cores, at most four, takes the gain (on two cores parts were
  // slower than none).
  p.ways = std::min<std::size_t>(4, Executor::shared().workers() / 2);
  return p;
}

CiteFormatter& kiv_formatter() {
  static KivFormatter f;
  return f;
}

}  // namespace varo::library
