/*
 * Runs `varo tools redact` as a whole program in its three modes: a plain scan, --apply, which
 * writes a cleaned copy, and --verify, which looks for leftovers. Each test writes its notes and
 * mapping table into its own environment, then compares exit code, output and the files left
 * behind. The codes checked are 0 for success, 1 for usage, reading or writing trouble, 2 for
 * findings or uncovered data, 3 for real data that remains, and 4 for bad rules or a bad table.
 * Expected counts and line numbers follow from the sample texts, so editing a sample means
 * recounting them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/tools/tools_test_env.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::VaroEnv;

// Personal data in Chinese and English: names with aliases, mobile numbers
// (plain, grouped, behind a country code), an identity number with its X,
// e-mail addresses and a bank card.
const char* kNotes =
    "# 客户档案\n\n"
    "张三（Zhang San）的手机号是 138 1234 5678，邮箱 zhangsan@example.com。\n"
    "身份证号：11010519491231002X，银行卡 6222021234567890128。\n"
    "老张说 Li Lei 的电话 13987654321，鲁迅的书也在。\n"
    "Contact John Smith at john.smith@corp.example.org or +86 139-8765-4321.\n";

// Names joined by slashes share one code, and the bold marks and the bracketed remark are not part
// of the name. One of the phone numbers has its own code, so it counts as covered. The last
// section lists a name to keep.
const char* kMap =
    "# 脱敏映射\n\n| 真实信息 | 代号 |\n|---|---|\n"
    "| 张三/老张/Zhang San | 客户甲 |\n| Li Lei | 客户乙 |\n| **John Smith**（英文名） | 客户丙 |\n"
    "| 138 1234 5678 | 电话甲 |\n\n## 公众人物（保留真名）\n\n- 鲁迅\n";

// What must never reach a redacted copy.
const std::vector<std::string> kSecrets = {"张三",
                                           "老张",
                                           "Zhang San",
                                           "Li Lei",
                                           "John Smith",
                                           "138 1234 5678",
                                           "zhangsan@example.com",
                                           "11010519491231002X",
                                           "6222021234567890128",
                                           "13987654321",
                                           "john.smith@corp.example.org",
                                           "139-8765-4321"};

TEST(RedactE2e, ScanReportsFindingsWithExitTwo) {
  VaroEnv v;
  v.write("notes.md", kNotes);
  auto r = v.run({"tools", "redact", "notes.md"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  // No table is given, so each of the seven hits counts as uncovered.
  EXPECT_NE(r.out.find("扫描 notes.md：7 处命中（7 处未被 map 覆盖 = 高危）"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  L3 [phone] 138 1234 5678  ⚠未覆盖"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  L4 [id-card] 11010519491231002X"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[bank-card] 6222021234567890128"), std::string::npos) << r.out;
  // The reported text leaves out the country code in front of the number.
  EXPECT_NE(r.out.find("  L6 [phone] 139-8765-4321"), std::string::npos) << r.out;

  // With the table the names are findings too, covered by it.
  v.write("map.md", kMap);
  auto j = v.run({"tools", "redact", "notes.md", "--map", "map.md", "--json"});
  EXPECT_EQ(j.exit_code, 2);
  auto lines = testing::json_lines(j.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["file"], "notes.md");
  EXPECT_EQ(lines[0]["counts"]["uncovered_pii"], 6);
  size_t names = 0;
  for (const auto& f : lines[0]["findings"]) {
    // Despite its name the counter takes in each finding the table covers. Six table entries occur
    // in the notes: five names and the mapped phone number.
    if (f["in_map"] == true) ++names;
    EXPECT_NE(f["text"], "鲁迅");  // kept names are no findings
  }
  EXPECT_EQ(names, 6u);
  EXPECT_EQ(lines[0]["findings"][0],
            json({{"col", 1}, {"in_map", true}, {"line", 3}, {"rule", "name"}, {"text", "张三"}}));

  // A clean file scans green with exit 0.
  v.write("clean.md", "# 无隐私\n\n只是普通文字。\n");
  auto c = v.run({"tools", "redact", "clean.md"});
  EXPECT_EQ(c.exit_code, 0);
  EXPECT_NE(c.out.find("✓ clean.md 未检出疑似 PII / 真名"), std::string::npos) << c.out;
}

// One table is used for four kinds of run: apply, verify on the copy, verify on the untouched
// notes, and a second apply with the table on standard input.
TEST(RedactE2e, ApplyLeavesNoOriginalDataAndVerifyAgrees) {
  VaroEnv v;
  auto in = v.write("notes.md", kNotes);
  v.write("map.md", kMap);
  auto r = v.run({"tools", "redact", "notes.md", "--apply", "--map", "map.md"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Without -o the copy lies beside the input, with _redacted put before the suffix.
  fs::path out = v.work() / "notes_redacted.md";
  ASSERT_TRUE(fs::exists(out));
  EXPECT_NE(r.out.find("✅ 脱敏完成 → notes_redacted.md（已反查零残留）"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  张三→客户甲: 1"), std::string::npos) << r.out;
  // The notes hold three phone numbers; the mapped one gets its code, so two are left for the
  // mask.
  EXPECT_NE(r.out.find("  phone→[已删除]: 2"), std::string::npos) << r.out;
  // Without --on-miss, uncovered data is masked and also reported. The --on-miss mask run further
  // down masks the same data with an empty error stream.
  EXPECT_NE(r.err.find("⚠ 6 处 PII 未被 map 覆盖（已按 --mask 遮罩，建议补 map）："), std::string::npos)
      << r.err;
  std::string body = slurp(out);
  // Checks the copy against the whole list of secrets, so data missed by both the table and the
  // rules would still be caught.
  for (const auto& s : kSecrets)
    EXPECT_EQ(body.find(s), std::string::npos) << "left in output: " << s << "\n" << body;
  for (const char* kept : {"客户甲", "客户乙", "客户丙", "电话甲", "[已删除]", "鲁迅", "# 客户档案"})
    EXPECT_NE(body.find(kept), std::string::npos) << kept << "\n" << body;
  EXPECT_EQ(slurp(in), kNotes);  // the input is never changed
  // A temporary file left beside the copy could still hold real data, so the folder is searched
  // for one.
  for (const auto& e : fs::directory_iterator(v.work()))
    EXPECT_EQ(e.path().filename().string().find(".redact.tmp"), std::string::npos);

  auto ok = v.run({"tools", "redact", "notes_redacted.md", "--verify", "--map", "map.md"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_NE(ok.out.find("✅ verify 通过：notes_redacted.md 零残留"), std::string::npos) << ok.out;
  auto bad = v.run({"tools", "redact", "notes.md", "--verify", "--map", "map.md", "--json"});
  // Leftovers in verify have their own exit code, so a script can tell them from the 2 of a plain
  // scan.
  EXPECT_EQ(bad.exit_code, 3);
  auto j = testing::json_lines(bad.out).at(0);
  EXPECT_EQ(j["passed"], false);
  // Verify counts table entries as well as pattern hits, which is why the number is higher than
  // the seven of the plain scan.
  EXPECT_EQ(j["residual"], 13);
  auto clean = testing::json_lines(
      v.run({"tools", "redact", "notes_redacted.md", "--verify", "--map", "map.md", "--json"}).out);
  EXPECT_EQ(
      clean.at(0),
      json({{"file", "notes_redacted.md"}, {"items", json::array()}, {"passed", true}, {"residual", 0}}));

  // JSON of a second apply into -o, the table read from standard input.
  auto k = v.run(
      {"tools", "redact", "notes.md", "--apply", "--map", "-", "-o", "sub.md", "--on-miss", "mask", "--json"},
      std::string(kMap));
  ASSERT_EQ(k.exit_code, 0) << k.err;
  EXPECT_TRUE(k.err.empty()) << k.err;  // mask: uncovered data masked silently
  auto rec = testing::json_lines(k.out).at(0);
  EXPECT_EQ(rec["output"], "sub.md");
  EXPECT_EQ(rec["verify"], json({{"passed", true}, {"residual", 0}}));
  EXPECT_EQ(rec["replaced"]["Li Lei→客户乙"], 1);
  // The same text results whether the table comes from a file or a pipe, and whether masking is
  // the default or asked for.
  EXPECT_EQ(slurp(v.work() / "sub.md"), body);
}

// Numbers typed in full width are masked in the copy and verify finds none
// left; the surrounding text is untouched.
TEST(RedactE2e, FullWidthNumbersAreMaskedLikeAsciiOnes) {
  VaroEnv v;
  v.write("wide.md",
          "# 档案\n\n手机：１３８－１２３４－５６７８，身份证１１０１０５１９４９１２３１００２Ｘ。\n");
  auto scan = v.run({"tools", "redact", "wide.md", "--json"});
  EXPECT_EQ(scan.exit_code, 2) << scan.err;
  // Two hits, the phone number and the identity number, although neither holds an ASCII digit.
  EXPECT_EQ(testing::json_lines(scan.out).at(0)["counts"]["uncovered_pii"], 2) << scan.out;
  // Apply demands a table, so one is given whose name does not occur in the text; the masking is
  // then due to the pattern rules alone.
  v.write("map.md", "| 真实信息 | 代号 |\n|---|---|\n| 王五 | 客户丁 |\n");
  auto r = v.run({"tools", "redact", "wide.md", "--apply", "--map", "map.md", "--on-miss", "mask"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(slurp(v.work() / "wide_redacted.md"), "# 档案\n\n手机：[已删除]，身份证[已删除]。\n");
  auto ok = v.run({"tools", "redact", "wide_redacted.md", "--verify", "--map", "map.md"});
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
}

TEST(RedactE2e, ApplyRefusesWhatItCannotCleanAndWritesNothing) {
  VaroEnv v;
  v.write("a.md", "联系人张三丰，电话 13812345678。\n");
  // The two entries share the middle character of the three-character name in the note. Replacing
  // either first destroys the other, so the result would depend on the order. The table also has
  // no header rows, which is accepted.
  v.write("map.md", "| 张三 | 甲 |\n| 三丰 | 乙 |\n");
  // Two names that cross each other cannot be replaced deterministically.
  auto r = v.run({"tools", "redact", "a.md", "--apply", "--map", "map.md"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_NE(r.err.find("❌ a.md 替换后仍有"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[name-overlap] 三丰∩张三（真名交叠，无法确定性脱敏，请调整映射）"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(v.work() / "a_redacted.md"));
  // The plain scan already names the overlap, so it can be found before a copy is tried.
  auto s = v.run({"tools", "redact", "a.md", "--map", "map.md"});
  EXPECT_NE(s.out.find("[name-overlap] 三丰∩张三"), std::string::npos) << s.out;

  // Uncovered data with --on-miss fail: exit 2 and no copy.
  v.write("map2.md", "| 张三丰 | 甲 |\n");
  auto f = v.run({"tools", "redact", "a.md", "--apply", "--map", "map2.md", "--on-miss", "fail", "--json"});
  EXPECT_EQ(f.exit_code, 2);
  auto j = testing::json_lines(f.out).at(0);
  EXPECT_EQ(j["failed"], "uncovered_pii");
  // The output field is present but null, so a reader of the JSON can see that no copy exists.
  EXPECT_EQ(j["output"], nullptr);
  EXPECT_EQ(j["uncovered"], json::parse(R"([{"line":1,"rule":"phone","text":"13812345678"}])"));
  EXPECT_FALSE(fs::exists(v.work() / "a_redacted.md"));

  // A code that itself holds a real name would bring it back.
  v.write("map3.md", "| 张三丰 | 张三丰的化名 |\n");
  // With `org` as the sole rule the phone number is no finding, so the refusal comes from the name
  // that the code itself puts back.
  auto c = v.run({"tools", "redact", "a.md", "--apply", "--map", "map3.md", "--rules", "org"});
  EXPECT_EQ(c.exit_code, 3) << c.err;
  EXPECT_NE(c.err.find("  [name] 张三丰"), std::string::npos) << c.err;
  EXPECT_FALSE(fs::exists(v.work() / "a_redacted.md"));

  // -o naming the input itself never overwrites it.
  v.write("ok.md", "张三丰\n");
  auto same = v.run({"tools", "redact", "ok.md", "--apply", "--map", "map2.md", "-o", "ok.md"});
  // A refused target counts as a write failure and gives 1, not the 3 used for leftover data.
  EXPECT_EQ(same.exit_code, 1);
  EXPECT_NE(same.err.find("写出失败"), std::string::npos) << same.err;
  EXPECT_EQ(slurp(v.work() / "ok.md"), "张三丰\n");
}

// Rules and table are checked before any input is scanned. The note contains a phone number, so a
// run that got as far as scanning would have printed findings.
TEST(RedactE2e, SetupErrorsStopWithExitFour) {
  VaroEnv v;
  v.write("a.md", "电话 13812345678，邮件 a@b.cn，https://x.example/p\n");
  v.write("bad.yaml", "rules:\n  - name: x\n    pattern: '([a'\n");
  v.write("empty.yaml", "rules:\n  - name: '  '\n    pattern: a\n");
  // The same name with two different codes leaves no single replacement, so the table is refused
  // as a whole.
  v.write("conflict.md", "| 张三 | 甲 |\n| 张三 | 乙 |\n");
  // The arguments are appended after the input file, and `says` need only occur somewhere in the
  // error stream.
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--rules", "foo"}, "✗ 规则错误：未知规则：`foo`（可用：phone,id-card,email,bank-card,url,all）"},
      {{"--rules", "ALL"}, "未知规则：`ALL`"},
      {{"--rules-file", "bad.yaml"}, "✗ 规则错误：规则 `x` 正则非法："},
      {{"--rules-file", "empty.yaml"}, "规则文件含空 name"},
      {{"--rules-file", "missing.yaml"}, "✗ 规则错误：读取规则文件失败 missing.yaml: "},
      {{"--apply"}, "✗ --apply / --verify 必须提供 --map <映射表>"},
      {{"--verify"}, "✗ --apply / --verify 必须提供 --map <映射表>"},
      {{"--map", "@archive"},
       "✗ 映射表错误：暂不支持 `@存档` 映射表（脱敏全程本地）；请用本地文件或 `-` 从管道读"},
      {{"--map", "conflict.md"}, "映射表冲突：`张三` 同时映射到不同代号（`甲` 与 `乙`）；请统一"},
      {{"--map", "nothere.md"}, "✗ 映射表错误：读取映射表失败 nothere.md: "},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"tools", "redact", "a.md"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = v.run(args);
    EXPECT_EQ(r.exit_code, 4) << c.args[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // Setup errors keep standard output empty, so a program reading results from there gets
    // nothing to misread.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_FALSE(fs::exists(v.work() / "a_redacted.md"));

  auto usage = v.run({"tools", "redact"});
  // Naming no file is a usage error with code 1, apart from the 4 for bad rules or tables.
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_NE(usage.err.find("用法: varo tools redact <文件.md>..."), std::string::npos) << usage.err;
}

TEST(RedactE2e, RuleSelectionAndCustomRules) {
  VaroEnv v;
  v.write("a.md", "电话 13812345678，邮件 a@b.cn，https://x.example/p ，工号 E12345\n");
  v.write("rules.yaml", "rules:\n  - name: staff-id\n    pattern: 'E[0-9]{5}'\n");
  // Runs a JSON scan with the extra options and joins the rule of each finding in text order, so a
  // result shows both which rules were active and what they hit.
  auto rules_of = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"tools", "redact", "a.md", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = v.run(args);
    std::string s;
    auto lines = testing::json_lines(r.out);
    for (const auto& f : lines.at(0)["findings"]) s += f["rule"].get<std::string>() + ";";
    return s;
  };
  // The link in the note is not reported by default; the url rule has to be asked for.
  EXPECT_EQ(rules_of({}), "phone;email;");
  // An unknown name is let through when `all` stands beside it, whereas `foo` alone is an error.
  EXPECT_EQ(rules_of({"--rules", "all,foo"}), "phone;email;url;");
  EXPECT_EQ(rules_of({"--rules", "phone, all"}), "phone;email;url;");
  // Rule names may be written in capitals, though `ALL` is refused as unknown.
  EXPECT_EQ(rules_of({"--rules", "PHONE"}), "phone;");
  // `mail` is accepted for the email rule, and repeated options add up.
  EXPECT_EQ(rules_of({"--rules", "mail", "--rules", "url"}), "email;url;");
  // `org` is a known name that yields no finding here, which makes it a way to run without the
  // built-in patterns.
  EXPECT_EQ(rules_of({"--rules", "org"}), "");
  // Rules from a file are added to the chosen ones, so the custom rule is the one that reports.
  EXPECT_EQ(rules_of({"--rules", "org", "--rules-file", "rules.yaml"}), "staff-id;");

  // The YAML table form, with aliases and a keep list.
  v.write("map.yaml", "entries:\n  - real: 王五\n    aliases: [小王]\n    replace: 员工A\nkeep: [鲁迅]\n");
  v.write("b.md", "王五（小王）读鲁迅。\n");
  auto r = v.run({"tools", "redact", "b.md", "--apply", "--map", "map.yaml"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The alias gets the same code as the full name, so the code appears twice; the name on the keep
  // list stays.
  EXPECT_EQ(slurp(v.work() / "b_redacted.md"), "员工A（员工A）读鲁迅。\n");
}

// One input that cannot be read does not stop the others: their copies are written, and the exit
// code still tells of the failure.
TEST(RedactE2e, SeveralInputsNamesAndUnreadableOnes) {
  VaroEnv v;
  v.write("notes", "张三\n");
  v.write("b.txt", "张三 13812345678\n");
  v.write("map.md", "| 张三 | 甲 |\n");
  // A single -o cannot serve three inputs, so it is ignored with a warning and x.md must not
  // appear.
  auto r =
      v.run({"tools", "redact", "notes", "b.txt", "gone.md", "--apply", "--map", "map.md", "-o", "x.md"});
  EXPECT_EQ(r.exit_code, 1) << r.err;  // the unreadable input
  EXPECT_NE(r.err.find("⚠ 多个输入时 -o 被忽略，各自写到 `<名>_redacted.<后缀>`"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("✗ 读取失败 gone.md: "), std::string::npos) << r.err;
  // A name without a suffix gets .md on its copy, while b.txt keeps its own suffix.
  EXPECT_EQ(slurp(v.work() / "notes_redacted.md"), "甲\n");
  // The name is replaced through the table and the number, which the table lacks, by the mask.
  EXPECT_EQ(slurp(v.work() / "b_redacted.txt"), "甲 [已删除]\n");
  EXPECT_FALSE(fs::exists(v.work() / "x.md"));

  // A PDF is not text: refused, nothing written.
  fs::path pdf = testing::source_dir() / "libs/strata/testdata/tex/12-cjk-latin-words.pdf";
  fs::copy_file(pdf, v.work() / "doc.pdf");
  auto p = v.run({"tools", "redact", "doc.pdf", "--apply", "--map", "map.md"});
  EXPECT_EQ(p.exit_code, 1);
  EXPECT_NE(p.err.find("不是文本文件"), std::string::npos) << p.err;
  EXPECT_FALSE(fs::exists(v.work() / "doc_redacted.pdf"));

  // More than 80 findings: 80 lines and the overflow line.
  std::string many;
  for (int i = 0; i < 85; ++i) many += "a" + std::to_string(i) + "@example.com\n";
  v.write("many.md", many);
  auto m = v.run({"tools", "redact", "many.md"});
  // Cutting the list short changes the display alone; the exit code is the same as for a short
  // list.
  EXPECT_EQ(m.exit_code, 2);
  EXPECT_NE(m.out.find("  L80 [email] a79@example.com"), std::string::npos);
  EXPECT_EQ(m.out.find("  L81 [email]"), std::string::npos);
  EXPECT_NE(m.out.find("  …还有 5 处（--json 看全）"), std::string::npos) << m.out;
}

}  // namespace
}  // namespace varo::cli
