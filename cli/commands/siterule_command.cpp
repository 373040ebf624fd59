/*
 * Lists, checks, documents, tests, runs and migrates site rules from the command line. Each
 * subcommand handler takes its arguments from the parsed command, leaves the rule work to the
 * siterule core functions, and prints the outcome as text or as one JSON document. Input that
 * cannot be used at all is thrown as Error, while problems found in rules are printed and turned
 * into exit code 1 by the check and test handlers. The three forms of the schema output share one
 * catalogue built from the item schema. The handlers have internal linkage and are reached only
 * through the install function at the end.
 */
#include "cli/commands/siterule_command.h"

#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/error/error.h"
#include "core/items/item_types.h"
#include "core/items/text_util.h"
#include "core/siterule/page_convert.h"
#include "core/siterule/rule_exec.h"
#include "core/siterule/rule_load.h"
#include "core/siterule/rule_tools.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
namespace sr = varo::siterule;
using ojson = nlohmann::ordered_json;

// A stream supplied by the caller takes precedence over std::cout, so every handler must write
// through this for its output to be captured.
std::ostream& siterule_out_of(const DispatchEnv& env) { return env.out ? *env.out : std::cout; }

// JSON can be asked for by a setting that applies to the whole command line or by the subcommand's
// own flag; either is enough.
bool want_json(const Cli& cli) { return cli.json_anywhere || cli.command->args.flag("json"); }

// The separator goes before every element but the first: "a" and "b" with "/" give "a/b", and an
// empty list gives an empty string.
std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? std::string(sep) : "") + v[i];
  return s;
}

// Maps an absent value to null, so the key stays in the JSON and consumers need not test for its
// existence.
ojson opt_text(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

// ---- list ----

int siterule_list(Cli& cli, const DispatchEnv& env) {
  // Messages from reading the folder are handed to the loader along with the files. Rules with a
  // problem are still listed, and the exit code stays 0.
  auto [files, messages] = sr::siterules_folder_list();
  const auto entries = sr::site_rules_load(files, messages);
  std::ostream& out = siterule_out_of(env);
  if (want_json(cli)) {
    ojson rules = ojson::array();
    for (const auto& e : entries)
      rules.push_back(ojson{{"id", e.id},
                            {"label", e.label},
                            {"origin", e.origin},
                            {"format", e.format},
                            {"types", e.types},
                            {"priority", e.priority},
                            {"hosts", e.hosts},
                            {"path", e.path ? ojson(e.path->string()) : ojson(nullptr)},
                            {"problem", opt_text(e.problem)},
                            {"note", opt_text(e.note)}});
    out << ojson{{"rules", rules}}.dump() << "\n";
    return 0;
  }
  for (const auto& e : entries) {
    // The two formats rank in opposite directions: in format 1 a larger priority goes first,
    // otherwise a smaller one does. The suffix says which, since the bare number would mislead in
    // a mixed list.
    out << fmt::format("{:<20} 第 {} 版  {}  {}  {}  priority {}（{}）\n", e.id, e.format,
                       e.origin == "builtin" ? "内置" : "自己的", e.label, join(e.hosts, "/"), e.priority,
                       e.format == 1 ? "数大的先" : "数小的先");
    if (e.problem) out << "    ✗ 不生效：" << *e.problem << "\n";
    if (e.note) out << "    · " << *e.note << "\n";
  }
  return 0;
}

// ---- check ----

bool same_folder(const fs::path& a, const fs::path& b) {
  // Canonical paths resolve symlinks and "..", so two spellings of one folder compare equal. The
  // error-code overload keeps a missing folder from throwing; it simply counts as not the same.
  std::error_code e1, e2;
  auto ca = fs::canonical(a, e1), cb = fs::canonical(b, e2);
  return !e1 && !e2 && ca == cb;
}

int siterule_check(Cli& cli, const DispatchEnv& env) {
  ojson files = ojson::array();
  // Collected over all paths, so one bad file does not stop the others from being checked.
  bool any_problem = false;
  std::ostream& out = siterule_out_of(env);
  const bool json = want_json(cli);
  for (const auto& arg : cli.command->args.all("paths")) {
    const fs::path path = expand_tilde(arg);
    // Stays empty when the file cannot be read or its format cannot be determined, and then
    // appears as null in JSON.
    std::optional<int> format;
    std::vector<std::string> problems, notes;
    auto read = sr::rule_file_read(path);
    if (!read.text) {
      problems.push_back(read.error);
    } else {
      // The probe yields either an error text or a version number. It runs first because each
      // version has its own parser and validator.
      auto probe = sr::rule_format_probe(*read.text);
      if (auto* e = std::get_if<std::string>(&probe)) {
        problems.push_back(*e);
      } else if (std::get<uint8_t>(probe) == 2) {
        format = 2;
        auto parsed = sr::site_rule_parse(*read.text);
        if (auto* e = std::get_if<std::string>(&parsed)) {
          problems.push_back(*e);
        } else {
          const auto& rule = std::get<sr::SiteRule>(parsed);
          // Validation also receives the file's stem and today's date, so the result can depend on
          // the file name and on the day it is run.
          problems = sr::site_rule_validate(rule, sr::file_stem_text(path), true, sr::today_ymd());
          // The note about sharing an id with a built-in rule is given only for a rule without
          // problems, since a faulty one could not be said to replace anything.
          if (problems.empty())
            if (auto label = sr::builtin_rule_label(rule.id)) {
              auto folder = sr::siterules_folder_find();
              // A bare name such as "demo.toml" has an empty parent path, which cannot be
              // canonicalised, so "." stands in for it.
              const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
              // The wording depends on location: a file already in the rules folder replaces the
              // built-in rule now, while one elsewhere would do so only after being moved there.
              if (folder && same_folder(parent, *folder))
                notes.push_back(fmt::format("已代替内置的同编号规则 {}（{}）", rule.id, *label));
              else
                notes.push_back(fmt::format("与内置规则 {}（{}）同编号：放在 siterules/ 里时代替内置的那份",
                                            rule.id, *label));
            }
        }
      } else {
        format = 1;
        // A format 1 file always gets at least this problem, so it can never pass. It is still
        // parsed and validated below so that its other problems show up in the same run.
        problems.push_back("旧格式（第 1 版），现在不读；转成第 2 版：" + sr::migrate_command_hint(path));
        auto parsed = sr::rule_file_parse(*read.text);
        if (auto* e = std::get_if<std::string>(&parsed))
          problems.push_back(*e);
        else
          for (auto& p : sr::rule_file_validate(std::get<sr::RuleFile>(parsed), sr::file_stem_text(path),
                                                true, sr::today_ymd()))
            problems.push_back(std::move(p));
      }
    }
    any_problem = any_problem || !problems.empty();
    // In JSON mode the results are only gathered here and printed once after the loop, which keeps
    // the output a single document.
    if (json) {
      files.push_back(ojson{{"path", path.string()},
                            {"format", format ? ojson(*format) : ojson(nullptr)},
                            {"problems", problems},
                            {"notes", notes}});
      continue;
    }
    if (!problems.empty()) {
      out << "✗ " << path.string() << "\n";
      for (const auto& p : problems) out << "  " << p << "\n";
    } else {
      // Reached only by a file without problems, and only format 2 gets that far, so the fallback
      // 0 is not seen.
      out << fmt::format("✓ {}（第 {} 版）\n", path.string(), format.value_or(0));
    }
    for (const auto& n : notes) out << "  · " << n << "\n";
  }
  if (json) out << ojson{{"files", files}}.dump() << "\n";
  return any_problem ? 1 : 0;
}

// ---- schema ----

std::string_view level_text(schema::Level l) {
  // The enum value is the array index, so the words must keep the order and number of the Level
  // enumerators. The array is static because the returned view points at its text.
  static constexpr std::string_view k[] = {"hard", "soft", "info"};
  return k[static_cast<size_t>(l)];
}

// The same indexing as level_text, with the words used in the Markdown tables; the JSON output
// uses the English ones.
std::string_view siterule_level_word(schema::Level l) {
  static constexpr std::string_view k[] = {"必填", "建议", "可选"};
  return k[static_cast<size_t>(l)];
}

// One row of the catalogue: a field or creator role as a rule author sees it, with the struct's
// sub-keys in members. It holds its own strings, so it does not depend on the schema object.
struct AuthoringField {
  std::string id, label, value;
  bool many = false;
  schema::Level level = schema::Level::Info;
  std::vector<std::string> members;
};
// A missing heading means the section is shown without one, and a missing field means it cannot be
// projected into a field.
struct AuthoringSection {
  std::string key;
  std::optional<std::string> heading, field;
  schema::Level level = schema::Level::Info;
};
struct AuthoringType {
  std::string type, label;
  std::vector<AuthoringField> fields;
  std::vector<AuthoringSection> sections;
};

// Flattens the item schema into what a rule author needs. Labels, headings and value kinds are
// resolved here once, so the text, JSON and Markdown forms cannot disagree on them.
std::vector<AuthoringType> authoring_catalogue() {
  const auto& s = schema::item_schema();
  std::vector<AuthoringType> out;
  for (const auto& t : s.types) {
    AuthoringType at;
    at.type = t.id;
    // The label comes from the item type table when it has a row for this id; otherwise the id
    // itself is shown, so the label is not blank.
    if (auto row = items::item_type_by_zotero(t.id)) at.label = std::string(row->label);
    if (at.label.empty()) at.label = t.id;
    // Shared by fields and creators, so both land in the same list. It writes to the current at
    // through a reference and must be used before at is moved into the result.
    auto add = [&](const std::string& id, schema::Level level, const std::optional<std::string>& label) {
      const schema::Field* f = s.find_field(id);
      AuthoringField af;
      af.id = id;
      af.level = level;
      // The type's own label wins, then the field's general label, then the bare id. An id with no
      // schema field still gets a row, with an empty value and no members.
      af.label = label ? *label : (f ? f->label : id);
      if (f) {
        af.value = f->value.text();
        // Name values count as repeatable even when the field is not marked so.
        af.many = f->many || f->value.tag == schema::ValueKind::Name;
        if (f->value.tag == schema::ValueKind::Struct)
          if (const auto* sd = s.find_struct(f->value.struct_id))
            for (const auto& m : sd->members)
              if (!m.engine) af.members.push_back(m.id);
      }
      at.fields.push_back(std::move(af));
    };
    for (const auto& f : t.fields) add(f.id, f.level, f.label);
    for (const auto& c : t.creators) add(c.id, c.level, c.label);
    for (const auto& sec : t.sections) {
      AuthoringSection as;
      as.key = sec.id;
      as.level = sec.level;
      const auto* def = s.find_section(sec.id);
      // A heading set on the type's section overrides the one in the general definition; if
      // neither exists the heading stays empty.
      as.heading = sec.heading ? sec.heading : (def ? def->heading : std::nullopt);
      if (def) as.field = def->field;
      at.sections.push_back(std::move(as));
    }
    out.push_back(std::move(at));
  }
  return out;
}

}  // namespace

// Unlike the handlers, this has external linkage, so other code can obtain the same text that
// --markdown prints.
std::string siterule_schema_markdown() {
  const auto& s = schema::item_schema();
  std::string md =
      fmt::format("站点规则格式 `{}`，字段来自 varo 总 schema {}。\n", sr::kSchemaTag, s.schema_version);
  for (const auto& t : authoring_catalogue()) {
    md += fmt::format("\n### `{}`（{}）\n\n", t.type, t.label);
    md += "| 字段 | 名称 | 值 | 级别 | 可 split | 子键 |\n|---|---|---|---|---|---|\n";
    for (const auto& f : t.fields) {
      // Sub-keys are quoted in backticks here rather than in the catalogue, because the other two
      // forms print them plain.
      std::vector<std::string> subs;
      for (const auto& m : f.members) subs.push_back("`" + m + "`");
      md += fmt::format("| `{}` | {} | {} | {} | {} | {} |\n", f.id, f.label, f.value, siterule_level_word(f.level),
                        f.many ? "是" : "", join(subs, "、"));
    }
    md += "\n| 节 | md 小标题 | 可投影成字段 | 级别 |\n|---|---|---|---|\n";
    for (const auto& sec : t.sections)
      md += fmt::format("| `{}` | {} | {} | {} |\n", sec.key, sec.heading.value_or("（不出小标题）"),
                        sec.field ? "`" + *sec.field + "`" : std::string(), siterule_level_word(sec.level));
  }
  return md;
}

namespace {

int siterule_schema(Cli& cli, const DispatchEnv& env) {
  std::ostream& out = siterule_out_of(env);
  const auto& a = cli.command->args;
  const auto& s = schema::item_schema();
  // Tested before the JSON flag, so Markdown wins when both are given.
  if (a.flag("markdown")) {
    out << siterule_schema_markdown();
    return 0;
  }
  const auto catalogue = authoring_catalogue();
  if (want_json(cli)) {
    ojson types = ojson::array();
    for (const auto& t : catalogue) {
      ojson fields = ojson::array(), sections = ojson::array();
      for (const auto& f : t.fields)
        fields.push_back(ojson{{"id", f.id},
                               {"label", f.label},
                               {"value", f.value},
                               {"many", f.many},
                               {"level", level_text(f.level)},
                               {"members", f.members}});
      for (const auto& sec : t.sections)
        sections.push_back(ojson{{"key", sec.key},
                                 {"heading", opt_text(sec.heading)},
                                 {"field", opt_text(sec.field)},
                                 {"level", level_text(sec.level)}});
      types.push_back(
          ojson{{"type", t.type}, {"label", t.label}, {"fields", fields}, {"sections", sections}});
    }
    // Indented by two spaces, unlike the compact single-line JSON of the other handlers.
    out << ojson{{"schema", sr::kSchemaTag}, {"schema_version", s.schema_version}, {"types", types}}.dump(2)
        << "\n";
    return 0;
  }
  out << fmt::format("站点规则格式 {}，字段来自 varo 总 schema {}\n", sr::kSchemaTag, s.schema_version);
  for (const auto& t : catalogue) {
    out << fmt::format("\n[item.{}]  {}\n", t.type, t.label);
    // This form leaves the level out; it appears in the JSON and Markdown forms only.
    for (const auto& f : t.fields)
      out << fmt::format("  {:<26} {}  {}{}{}\n", f.id, f.label, f.value, f.many ? "  可 split" : "",
                         f.members.empty() ? std::string() : "  子键：" + join(f.members, "、"));
    out << "  节：\n";
    for (const auto& sec : t.sections)
      out << fmt::format("  {:<26} {}{}\n", sec.key, sec.heading.value_or("（不出小标题）"),
                         sec.field ? "  可投影成 " + *sec.field : std::string());
  }
  return 0;
}

// ---- test ----

int siterule_test(Cli& cli, const DispatchEnv& env) {
  const auto target = cli.command->args.get("target");
  std::vector<fs::path> files;
  // A target ending in ".toml" or containing "/" is a path; anything else is a rule name looked up
  // in the rules folder. So "demo" matches the listed file whose stem is demo, while "demo.toml"
  // is opened relative to the working directory.
  if (target && (target->ends_with(".toml") || target->find('/') != std::string::npos)) {
    files.push_back(expand_tilde(*target));
  } else {
    auto [listed, problems] = sr::siterules_folder_list();
    // Trouble with the folder ends the run here, because testing only the readable part could look
    // like full success.
    if (!problems.empty()) throw Error(join(problems, "；"));
    // Without a target every listed file is taken.
    for (const auto& f : listed)
      if (!target || sr::file_stem_text(f) == *target) files.push_back(f);
    if (files.empty())
      throw Error(fmt::format("自己写的站点规则里没有{}",
                              target ? fmt::format(" {}.toml", *target) : std::string("规则")));
  }
  std::vector<sr::RunReport> reports;
  // All files are run before anything is printed, so the text and JSON forms draw on the same
  // finished reports.
  for (const auto& f : files) reports.push_back(sr::site_rule_test_file(f));
  bool failed = false;
  for (const auto& r : reports) {
    // A rule without test cases counts as failed, so an untested rule cannot pass unnoticed.
    failed = failed || r.error || r.cases.empty();
    for (const auto& c : r.cases) failed = failed || !c.problems.empty();
  }
  std::ostream& out = siterule_out_of(env);
  if (want_json(cli)) {
    ojson rules = ojson::array();
    for (const auto& r : reports) {
      ojson cases = ojson::array();
      for (const auto& c : r.cases) cases.push_back(ojson{{"fixture", c.fixture}, {"problems", c.problems}});
      rules.push_back(
          ojson{{"id", r.id}, {"path", r.path.string()}, {"error", opt_text(r.error)}, {"cases", cases}});
    }
    out << ojson{{"rules", rules}}.dump() << "\n";
  } else {
    for (const auto& r : reports) {
      // The error is looked at first because a rule that could not be run may have no cases
      // either, and should not be reported as merely lacking tests.
      if (r.error) {
        out << fmt::format("✗ {}：{}\n", r.id, *r.error);
      } else if (r.cases.empty()) {
        out << fmt::format("✗ {}：没有 [[tests]]\n", r.id);
      } else {
        for (const auto& c : r.cases) {
          if (c.problems.empty()) {
            out << fmt::format("✓ {} {}\n", r.id, c.fixture);
          } else {
            out << fmt::format("✗ {} {}\n", r.id, c.fixture);
            for (const auto& p : c.problems) out << "  " << p << "\n";
          }
        }
      }
    }
  }
  return failed ? 1 : 0;
}

// ---- run ----

ojson finding_json(const meta::Finding& f) {
  // The message is kept beside the code and the soft flag, so a consumer can filter findings
  // without parsing text.
  return ojson{{"field", f.field}, {"code", f.code}, {"message", f.message}, {"soft", f.soft}};
}

int siterule_run(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const fs::path page = expand_tilde(a.get("page").value_or(""));
  std::error_code ec;
  // The size is checked before the file is read, so an oversized page is refused without being
  // loaded into memory.
  const auto size = fs::file_size(page, ec);
  if (ec) throw Error(fmt::format("读不了 {}：{}", page.string(), ec.message()));
  if (auto big = sr::clip_size_check(size)) throw Error(*big);
  std::string html;
  try {
    html = platform::read_file(page);
  } catch (const std::system_error& e) {
    throw Error(fmt::format("读不了 {}：{}", page.string(), e.code().message()));
  }
  const std::string address = a.get("url").value_or("");
  auto url = items::url_parse(address);
  if (!url || url->host.empty() || (url->scheme != "http" && url->scheme != "https"))
    throw Error(fmt::format("网址不对：{}", address.empty() ? std::string("没给 --url") : address));
  // The order matters: the tags come from the page, the address selects the rules, the rules are
  // applied to both, and the item is assembled from the tags and the rules' result.
  const auto tags = meta::html_meta_tags(html);
  const auto rules = sr::site_rules_for_url(*url);
  const auto applied = sr::site_rule_apply(rules, tags, *url);
  const auto item = sr::site_item_assemble(tags, *url, applied);
  const nlohmann::json item_json = sr::assembled_item_json(item);
  std::ostream& out = siterule_out_of(env);
  if (want_json(cli)) {
    ojson tried = ojson::array();
    // An array of pairs rather than an object, which keeps the order in which the rules were
    // tried.
    for (const auto& [id, o] : applied.tried) tried.push_back(ojson::array({id, sr::rule_outcome_name(o)}));
    ojson fields = ojson::object();
    for (const auto& [k, v] : applied.fields) fields[k] = v;
    ojson sections = ojson::object();
    for (const auto& [k, v] : applied.sections) sections[k] = v;
    ojson warnings = ojson::array();
    for (const auto& f : item.meta.findings) warnings.push_back(finding_json(f));
    // The item is built as plain json, which sorts its keys, and passes through text to become
    // ordered_json. The "rule" and "detected_type" keys are null when nothing was locked or
    // detected.
    out << ojson{{"url", url->text()},
                 {"tried", tried},
                 {"rule", opt_text(applied.locked)},
                 {"detected_type", opt_text(applied.detected_type)},
                 {"fallback", applied.fallback},
                 {"fields", fields},
                 {"sections", sections},
                 {"item", ojson::parse(item_json.dump())},
                 {"warnings", warnings}}
               .dump()
        << "\n";
    return 0;
  }
  out << "网址：" << url->text() << "\n";
  // Having no matching rule is not an error: the item is still assembled and the exit code is
  // still 0.
  if (applied.tried.empty()) out << "没有对得上这个网址的站点规则，按通用方式收\n";
  for (const auto& [id, o] : applied.tried) out << fmt::format("  试 {}：{}\n", id, sr::rule_outcome_name(o));
  if (applied.locked) {
    const std::string type = applied.detected_type.value_or("");
    out << fmt::format(
        "锁定 {}，{}\n", *applied.locked,
        applied.fallback ? fmt::format("类型 {}（规则兜底为网页）", type) : fmt::format("类型 {}", type));
  }
  for (const auto& [k, v] : applied.fields) out << fmt::format("  {}：{}\n", k, join(v, " | "));
  // Only the length of a section is shown, counted in characters rather than bytes, since its full
  // text would swamp the terminal; the JSON form carries it whole.
  for (const auto& [k, v] : applied.sections)
    out << fmt::format("  节 {}：{} 个字\n", k, items::utf8_length(v));
  out << "合并出的条目信息：" << item_json.dump(2) << "\n";
  for (const auto& f : item.meta.findings) out << fmt::format("⚠ {}：{}\n", f.code, f.message);
  return 0;
}

// ---- migrate ----

int siterule_migrate(Cli& cli, const DispatchEnv& env) {
  const fs::path path = expand_tilde(cli.command->args.get("path").value_or(""));
  // Returns either a failure text or the outcome, so the string alternative must be dealt with
  // before the outcome is taken out.
  auto got = sr::site_rule_migrate(path);
  std::ostream& out = siterule_out_of(env);
  const bool json = want_json(cli);
  if (auto* failure = std::get_if<std::string>(&got)) {
    // In text mode a failure is thrown like any other Error. In JSON mode it must be printed here
    // as an object so that the output stays parseable, and the exit code 1 is returned by hand.
    if (!json) throw Error("没转：" + *failure);
    out << ojson{{"type", "error"}, {"error", ojson{{"reason", "not_migrated"}, {"message", *failure}}}}
               .dump()
        << "\n";
    return 1;
  }
  const auto& o = std::get<sr::MigrateOutcome>(got);
  if (json) {
    out << ojson{{"path", o.path.string()},
                 {"backup", o.backup.string()},
                 {"compared", o.compared},
                 {"not_compared", o.not_compared}}
               .dump()
        << "\n";
    return 0;
  }
  out << "已转成第 2 版：" << o.path.string() << "\n";
  out << "原文件在：" << o.backup.string() << "\n";
  // Nothing is printed when no page was compared, so the user is not told that the versions agree
  // without evidence.
  if (o.compared > 0) out << fmt::format("在 {} 份用例页上比过，两版取到的一样\n", o.compared);
  // Test pages that could not be found are named, so the user knows which results the comparison
  // does not cover.
  if (!o.not_compared.empty())
    out << "这几份用例页没找到（fixtures/ 里），没比：" << join(o.not_compared, "、") << "\n";
  return 0;
}

}  // namespace

// Ties each subcommand name to its handler, and must run before a siterule command is dispatched.
// A new subcommand needs a line here, with its name spelled as on the command line.
void siterule_install() {
  set_subcommand_handler(CommandKind::Siterule, "list", siterule_list);
  set_subcommand_handler(CommandKind::Siterule, "check", siterule_check);
  set_subcommand_handler(CommandKind::Siterule, "schema", siterule_schema);
  set_subcommand_handler(CommandKind::Siterule, "test", siterule_test);
  set_subcommand_handler(CommandKind::Siterule, "run", siterule_run);
  set_subcommand_handler(CommandKind::Siterule, "migrate", siterule_migrate);
}

}  // namespace varo::cli
