// Format 1 to format 2, in place: the new text is built in memory, checked as
// format 2, compared with the old rule on the saved test pages, and only then
// written; the old file moves to `.v1/` beside it.
#include <fmt/format.h>
#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "core/config/toml_text.h"
#include "core/items/item_types.h"
#include "core/items/text_util.h"
#include "core/schema/csl_vars.h"
#include "core/siterule/rule_exec.h"
#include "core/siterule/rule_load.h"
#include "core/siterule/rule_tools.h"
#include "core/web/page_html.h"
#include "libs/platform/files.h"

namespace varo::siterule {

namespace fs = std::filesystem;

namespace {

// TOML allows bare keys of ASCII letters, digits, `-` and `_`, so `container-title` stays as it
// is. Other keys, the empty one included, must be quoted.
std::string toml_key(std::string_view k) {
  const bool bare = !k.empty() && std::all_of(k.begin(), k.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  return bare ? std::string(k) : toml_quote(k);
}

std::string toml_strs(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + toml_quote(v[i]);
  return out + "]";
}

// Writes the parts that are set, on one line, as in `{ css = "h1", all = true }`.
std::string step_inline(const Step& s) {
  std::vector<std::string> parts;
  auto add = [&](const char* k, const std::optional<std::string>& v) {
    if (v) parts.push_back(std::string(k) + " = " + toml_quote(*v));
  };
  add("meta", s.meta);
  add("css", s.css);
  add("attr", s.attr);
  add("jsonld", s.jsonld);
  add("re", s.re);
  add("split", s.split);
  if (s.all) parts.push_back("all = true");
  if (s.split_whitespace) parts.push_back("split_whitespace = true");
  // A list that is present but empty is written as `drop = []`, which keeps it distinct from no
  // `drop` at all.
  if (s.drop) parts.push_back("drop = " + toml_strs(*s.drop));
  std::string out = "{ ";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out + (parts.empty() ? "}" : " }");
}

// Shows an absent field as None and a present but empty one as Some([]), two states the comparison
// treats as different.
std::string debug_values(const std::optional<std::vector<std::string>>& v) {
  if (!v) return "None";
  std::string out = "Some([";
  for (size_t i = 0; i < v->size(); ++i) {
    out += i ? ", " : "";
    out += toml_quote((*v)[i]);
  }
  return out + "])";
}

std::string debug_len(const std::optional<std::string>& v) {
  return v ? fmt::format("Some({})", v->size()) : std::string("None");
}

std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? std::string(sep) : "") + v[i];
  return out;
}

// symlink_status looks at the link itself, so a link whose target is gone still counts. A missing
// path or a failed query gives false.
bool link_at(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && fs::is_symlink(st);
}

}  // namespace

// Builds the text by hand in an order TOML requires: the top-level keys must precede the first
// table header, or they would belong to that table. Optional parts are left out when the old rule
// has none.
std::string migrate_v2_text(const RuleFile& old) {
  std::string t = "# 从第 1 版转来：只转格式，不改取法。\n";
  t += "schema = " + toml_quote(kSchemaTag) + "\n";
  t += "id = " + toml_quote(old.id) + "\n";
  t += "label = " + toml_quote(old.name) + "\n";
  // A fixed value is enough because site_rule_migrate refuses a file that sets `priority` before
  // it gets here.
  t += "priority = 100\n";
  t += "match = { hosts = " + toml_strs(old.match.hosts);
  if (old.match.path) t += ", path = " + toml_quote(*old.match.path);
  t += " }\n";
  if (old.source) {
    t += "\n[source]\n";
    t += "url = " + toml_quote(old.source->url) + "\n";
    t += "checked = " + toml_quote(old.source->checked) + "\n";
    t += "author = " + toml_quote(old.source->author) + "\n";
  }
  t += "\n[[detect]]\ntype = " + toml_quote(old.type) + "\n";
  t += "\n[item." + toml_key(old.type) + "]\n";
  for (const auto& [name, steps] : old.fields) {
    t += toml_key(name) + " = [";
    for (size_t i = 0; i < steps.size(); ++i) t += (i ? ", " : "") + step_inline(steps[i]);
    t += "]\n";
  }
  if (old.content) {
    // The old content selectors become one section named `body`, in the same order; the page
    // comparison later looks the section up by that key.
    t += "\n[[sections]]\nkey = \"body\"\nfrom = [";
    for (size_t i = 0; i < old.content->selectors.size(); ++i)
      t += (i ? ", " : "") + std::string("{ css = ") + toml_quote(old.content->selectors[i]) + " }";
    t += "]\n";
  }
  if (old.enrich) t += "\n[enrich]\nby = " + toml_quote(old.enrich->by) + "\n";
  for (const auto& c : old.tests) {
    t += "\n[[tests]]\nfixture = " + toml_quote(c.fixture) + "\n";
    if (c.url) t += "url = " + toml_quote(*c.url) + "\n";
    t += "expect.item = { ";
    size_t i = 0;
    for (const auto& [k, v] : c.expect) {
      // A single expected value becomes a string and the rest an array. A single one without
      // values is written as `[]`, which avoids reading values[0] of an empty list.
      t += (i++ ? ", " : "") + toml_key(k) + " = " +
           (v.single && !v.values.empty() ? toml_quote(v.values[0]) : toml_strs(v.values));
    }
    t += c.expect.empty() ? "}\n" : " }\n";
  }
  return t;
}

// Checks the steps of the old rule one by one and returns the first fault with its field and
// index, such as `fields.title[0]`, or nothing when all pass.
std::optional<std::string> rule_fields_compile(const std::map<std::string, std::vector<Step>>& fields) {
  for (const auto& [name, steps] : fields) {
    for (size_t j = 0; j < steps.size(); ++j) {
      const Step& s = steps[j];
      // `name` is a structured binding, which lambdas could not capture directly before C++20,
      // hence the named reference.
      auto fail = [&, &name = name](const std::string& text) {
        return fmt::format("fields.{}[{}]：{}", name, j, text);
      };
      // Exactly one source may be set. With `meta` the other two must be absent; without it, css
      // and jsonld must differ in presence, so having both fails just as having neither does.
      const bool source_ok = s.meta ? (!s.css && !s.jsonld) : (s.css.has_value() != s.jsonld.has_value());
      if (!source_ok) return fail("meta、css、jsonld 要写且只写一个");
      if (s.css)
        if (auto e = rules_check_css_selector(*s.css)) return fail(*e);
      if (s.jsonld)
        if (auto c = rules_check_jsonld_path(*s.jsonld); std::holds_alternative<std::string>(c))
          return fail(std::get<std::string>(c));
      if (s.attr && !s.css) return fail("attr 只能和 css 一起写");
      if (s.re)
        if (auto c = rules_check_regex(*s.re); std::holds_alternative<std::string>(c))
          return fail(std::get<std::string>(c));
      if (s.split)
        if (auto c = rules_check_split(*s.split); std::holds_alternative<std::string>(c))
          return fail(std::get<std::string>(c));
      if (!s.split && !s.split_whitespace && s.drop) return fail("drop 只能配 split 或 split_whitespace 写");
      if (s.drop)
        if (auto e = rules_check_drop(*s.drop)) return fail(*e);
    }
  }
  return std::nullopt;
}

// Returns the outcome, or a string with the reason for refusing. Everything up to the temporary
// file only reads, so a refusal before that point leaves the disk untouched. After it, two renames
// swap the files and each failure path undoes what it can.
std::variant<MigrateOutcome, std::string> site_rule_migrate(const fs::path& path) {
  // Checked first because reading follows links while a rename moves the link itself, which would
  // put the link and not the rule into the backup.
  if (link_at(path)) return fmt::format("{} 是软链，不转：请对它链到的那份文件转", path.string());
  auto read = rule_file_read(path);
  if (!read.text) return read.error;
  const std::string& text = *read.text;
  const std::string stem = file_stem_text(path);
  // The raw table is needed to see whether `schema` and `priority` were written at all.
  toml::table top;
  try {
    top = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return "读不了：" + std::string(e.description());
  }
  if (auto s = top["schema"].value_exact<std::string>(); s && *s == kSchemaTag)
    return std::string("已经是第 2 版，不用转");
  // The sort direction is reversed between the formats, so copying the number would turn a rule
  // tried first into one tried late. Any written value stops the conversion, even one of the wrong
  // type.
  if (const toml::node* p = top.get("priority")) {
    std::ostringstream o;
    if (auto i = p->value_exact<int64_t>())
      o << *i;
    else if (auto str = p->value_exact<std::string>())
      o << toml_quote(*str);
    else
      o << toml::node_view<const toml::node>(p);
    return fmt::format(
        "第 1 版写了 priority = {}（数大的先用）；第 2 版改成数小的先用、不写是 "
        "100。请按新方向手填后再转，这一份没转",
        o.str());
  }
  auto parsed = rule_file_parse(text);
  if (auto* e = std::get_if<std::string>(&parsed)) return *e;
  const RuleFile& old = std::get<RuleFile>(parsed);
  // One of the type's hard-level fields is enough. A type without such fields, or one this table
  // does not know, passes here; the item type table is consulted further down.
  if (const auto* type = schema::item_schema_find_type(old.type)) {
    std::vector<std::string> titles;
    for (const auto& f : type->fields)
      if (f.level == schema::Level::Hard) titles.push_back(f.id);
    if (!titles.empty() &&
        std::none_of(titles.begin(), titles.end(), [&](const auto& t) { return old.fields.count(t) > 0; }))
      return fmt::format(
          "第 2 版要取到 {} 才算认出这一页，原规则的 [fields] 里没写：请先补上它的取法再转，这一份没转",
          join(titles, " 或 "));
  }
  const std::string v2 = migrate_v2_text(old);
  // Compiles the generated text as a user rule under the file's own stem, the id the loader will
  // also use for it.
  auto compiled = site_rule_compile(stem, v2, true);
  if (auto* e = std::get_if<std::string>(&compiled)) return "转出来过不了第 2 版的校验（原文件没动）：" + *e;
  const CompiledRulePtr rule = std::get<CompiledRulePtr>(compiled);
  if (auto problems = rule_file_validate(old, stem, true, today_ymd()); !problems.empty())
    return "原文件本身过不了第 1 版的校验（原文件没动）：" + join(problems, "；");
  if (!items::item_type_by_zotero(old.type)) return fmt::format("type：「{}」不在条目类型表里", old.type);
  for (const auto& [name, steps] : old.fields)
    if (!schema::csl_variable_writable(name)) return fmt::format("fields.{}：不是可以写的 CSL 变量名", name);
  if (auto e = rule_fields_compile(old.fields)) return *e;
  if (old.content)
    for (size_t i = 0; i < old.content->selectors.size(); ++i)
      if (auto e = rules_check_css_selector(old.content->selectors[i]))
        return fmt::format("content.selectors[{}]：{}", i, *e);
  // The new text can be longer than the old, and rule_file_read would refuse it on the next load.
  if (v2.size() > kRuleFileMaxBytes)
    return fmt::format("转出来超过 {} KB，加载时会被拒（原文件没动）", kRuleFileMaxBytes / 1024);

  MigrateOutcome outcome;
  // A bare file name has no parent path, so fixtures and backup are then looked for in the current
  // directory.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  for (const auto& c : old.tests) {
    // Fixtures go through the same reader as rules, so the size limit and UTF-8 check apply to
    // them too. One that cannot be read is listed as not compared and does not stop the
    // conversion.
    auto page_text = rule_file_read(folder / "fixtures" / c.fixture);
    if (!page_text.text) {
      outcome.not_compared.push_back(c.fixture);
      continue;
    }
    const auto tags = meta::html_meta_tags(*page_text.text);
    RulePage page(tags);
    std::vector<std::string> diffs;
    auto got = site_rule_run(*rule, page);
    if (auto* why = std::get_if<std::string>(&got)) {
      diffs.push_back("第 2 版没取到条目：" + *why);
    } else {
      const RuleItem& item = std::get<RuleItem>(got);
      if (item.type != old.type)
        diffs.push_back(fmt::format("类型：第 1 版 {}，第 2 版 {}", old.type, item.type));
      for (const auto& [name, steps] : old.fields) {
        auto v1 = site_field_steps_run(steps, page);
        std::optional<std::vector<std::string>> a, b;
        // The old steps signal "nothing found" with an empty list, the new rule with a missing
        // field; both must become nullopt or they would count as a difference.
        if (!v1.empty()) a = v1;
        if (auto it = item.capture.fields.find(name); it != item.capture.fields.end()) b = it->second;
        if (a != b)
          diffs.push_back(fmt::format("{}：第 1 版 {}，第 2 版 {}", name, debug_values(a), debug_values(b)));
      }
      // The loop above visits just the old fields, so extra fields in the new result need a pass
      // of their own.
      for (const auto& [name, v] : item.capture.fields)
        if (!old.fields.count(name)) diffs.push_back(name + "：第 2 版多取了第 1 版没有的字段");
      if (old.content) {
        std::optional<std::string> old_body;
        const std::string stripped = strip_script_style(*page_text.text);
        meta::HtmlDoc doc(stripped);
        // Asking for one element more than the limit shows that a page is too large without
        // collecting all of it. Such a page has no old body, so a new body on it counts as a
        // difference.
        if (doc.select("*", 50001).size() <= 50000) {
          for (const auto& sel : old.content->selectors) {
            const auto* el = doc.first(sel);
            if (!el) continue;
            std::string body = element_markdown(el, {}, false);
            while (!body.empty() && (body.back() == '\n' || body.back() == ' ')) body.pop_back();
            // The first selector with at least 50 bytes after trimming wins; a shorter body moves
            // on to the next one. These are bytes, not characters: 17 Chinese characters of three
            // bytes each make 51 and pass.
            if (body.size() >= 50) {
              old_body = body;
              break;
            }
          }
        }
        std::optional<std::string> new_body;
        if (auto it = item.sections.find("body"); it != item.sections.end()) new_body = it->second;
        // The texts themselves are compared, while the message gives just their lengths, so it can
        // show the same number twice.
        if (old_body != new_body)
          diffs.push_back(fmt::format("正文：第 1 版 {} 字节，第 2 版 {} 字节", debug_len(old_body),
                                      debug_len(new_body)));
      }
    }
    // A difference on one page is enough to refuse the whole conversion.
    if (!diffs.empty())
      return fmt::format("用例页 {} 上两版取到的不一样（原文件没动）：{}", c.fixture, join(diffs, "；"));
    ++outcome.compared;
  }

  if (!path.has_filename()) return std::string("给的不是一个文件");
  const fs::path name = path.filename();
  const fs::path backup_dir = folder / ".v1";
  const fs::path backup = backup_dir / name;
  std::error_code ec;
  // symlink_status also sees a dangling link, which a plain existence check would report as
  // absent.
  if (fs::exists(fs::symlink_status(backup_dir, ec)) &&
      (link_at(backup_dir) || !fs::is_directory(backup_dir, ec)))
    return fmt::format("{} 不是目录（或是软链），不转", backup_dir.string());
  // The backup is the only copy of the old text once the swap is done, so an earlier one must not
  // be overwritten.
  if (fs::exists(fs::symlink_status(backup, ec)))
    return fmt::format("{} 已经有一份备份，不转（免得盖掉它；挪走后再转）", backup.string());
  // Sits in the rule's own folder so the final rename stays within one directory. For `mine.toml`
  // it is `.mine.toml.v2.tmp`, which the rule listing skips for both its leading dot and its
  // extension.
  const fs::path tmp = folder / ("." + name.string() + ".v2.tmp");
  try {
    platform::write_create_new(tmp, v2);
  } catch (const std::system_error& e) {
    // With file_exists the name was already taken, so the file is not from this run and stays
    // where it is.
    if (e.code() == std::errc::file_exists || fs::exists(fs::symlink_status(tmp, ec)))
      return fmt::format("建不了临时文件 {}：{}", tmp.string(), e.code().message());
    fs::remove(tmp, ec);
    return fmt::format("写不了临时文件：{}", e.code().message());
  }
  // Remembered so that a rollback removes the backup folder only if this run created it.
  const bool had_backup_dir = fs::is_directory(backup_dir, ec);
  if (!had_backup_dir) {
    fs::create_directory(backup_dir, ec);
    if (ec) {
      fs::remove(tmp, ec);
      return fmt::format("建不了 {}：{}", backup_dir.string(), ec.message());
    }
  }
  auto drop_backup_dir = [&] {
    std::error_code e2;
    // fs::remove deletes a directory only when it is empty, so a folder that has gained a file in
    // the meantime survives.
    if (!had_backup_dir) fs::remove(backup_dir, e2);
  };
  // Returns nothing on success. A target that already exists and a system error both come back as
  // text, so the callers below handle them alike.
  auto rename_nr = [](const fs::path& from, const fs::path& to) -> std::optional<std::string> {
    try {
      if (!platform::rename_no_replace(from, to)) return std::string("目标已经存在");
      return std::nullopt;
    } catch (const std::system_error& e) {
      return e.code().message();
    }
  };
  // The original must leave first, because the second rename refuses an existing target. Until
  // that rename is done, no file stands at `path`.
  if (auto e = rename_nr(path, backup)) {
    fs::remove(tmp, ec);
    drop_backup_dir();
    return "原文件挪不进 .v1/：" + *e;
  }
  if (auto e = rename_nr(tmp, path)) {
    fs::remove(tmp, ec);
    // Another file has taken the name since the original moved away. Moving the original back
    // would collide with it, so the message says where the backup is.
    if (fs::exists(fs::symlink_status(path, ec)))
      return fmt::format(
          "转换途中 {} 又出现了一份文件（不是这次写的），没有盖掉它；原文件在 {}，转出来的没有换上",
          path.string(), backup.string());
    // If this fails too, the original remains in the backup folder, which is therefore kept; the
    // message gives both reasons and its place.
    if (auto back = rename_nr(backup, path))
      return fmt::format("新文件换不上：{}；原文件也没能挪回（{}），它在 {}", *e, *back, backup.string());
    drop_backup_dir();
    return "新文件换不上（原文件已挪回）：" + *e;
  }
  // The paths are filled in once both renames have succeeded, so a returned outcome means the new
  // text is in place.
  outcome.path = path;
  outcome.backup = backup;
  return outcome;
}

}  // namespace varo::siterule
