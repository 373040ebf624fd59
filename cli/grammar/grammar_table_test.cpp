// The whole command-line grammar as a table: every command path with a
// sample of its required arguments, its visibility, its visible options and
// its one-line help. The test walks the table against `--help` of every
// command and against the parser, so a command or option that goes missing,
// appears unannounced or stops refusing unknown options shows up here.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "cli/grammar/arg_tree.h"
#include "cli/grammar/cli.h"

namespace varo::cli {
namespace {

// Checks the command tree by holding each row against three views of it: the declared specs, the
// printed help and the parser's verdict. A command appears either here, as a row, or in
// `open_commands()`, and the first test proves that split against the tree, so the later tests can
// loop over the two lists without missing a command. Those loops turn a path into arguments with
// `words()`, run them through `parse()`, and read help text back with `help_options()`.
// `is_family()` tells them which rows need a subcommand and so cannot parse alone. The tests share
// only the two constant lists and can run in any order.
struct GrammarRow {
  // Words are separated by single spaces, because `is_family()` and the tree walk both build
  // longer paths by adding one space and a name. The path is also the row's identity, so two rows
  // may not share it.
  const char* path;    // command words below `varo`
  // Split on whitespace with no quoting, so one argument cannot contain a space: `x --to pdf` is
  // three arguments. It must be complete, since the refusal test adds an unknown option after it
  // and expects the error to be about that option, not about a missing argument.
  const char* sample;  // the least arguments that parse ("" for none)
  // Judged only by the direct parent's help. `clip` is hidden from the top-level list, yet `clip
  // save` is not hidden, because `clip --help` does show it.
  bool hidden;
  // Written without the leading dashes, and without `help` and `version`, which `help_options()`
  // drops. An empty list means the help may show no other long option.
  std::vector<std::string> options;  // visible long options, in help order
  // Must equal the entire first line of the command's help, not just its beginning.
  const char* about;
};

const std::vector<GrammarRow>& grammar_table() {
  // Built on the first call and then shared by reference, so the loops in the tests do not copy
  // the rows. The order of rows has no effect on the results, but the order inside an option list
  // does. A new command needs a row here, or an entry in `open_commands()` if it accepts extra
  // words; with neither, the first test fails.
  static const std::vector<GrammarRow> rows = {
      {"batch",
       "",
       false,
       {"recursive",        "max-depth",    "workers", "output",    "ocr",        "engine",    "ocr-model",
        "ocr-dpi",          "ocr-long-doc", "pages",   "hotwords",  "timestamps", "punctuate", "asr-model",
        "language",         "speaker",      "beside",  "into",      "fresh",      "progress",  "json",
        "timeout",          "retry",        "images",  "from-list", "expand",     "list-only", "expand-max",
        "download-workers", "translate",    "improve", "prompt"},
       "批量转换：文件、文件夹、网址清单（--from-list）、集合页（--expand）"},
      {"kb", "", false, {}, "知识库：卡片、专题、检索与综述"},
      {"kb search", "x", false, {"layer", "limit", "vault", "cached", "json"}, "检索库里的条目、卡片与章节"},
      {"kb make-cards",
       "x",
       false,
       {"estimate", "idempotency-key", "fetch-only", "json"},
       "从文档做知识卡片"},
      {"kb capabilities", "", false, {"json"}, "查看知识库能力"},
      {"kb make-topic",
       "x",
       false,
       {"title", "estimate", "idempotency-key", "fetch-only", "json"},
       "从文档建专题"},
      {"kb update-topic",
       "x",
       false,
       {"remove", "estimate", "idempotency-key", "fetch-only", "json"},
       "更新专题"},
      {"kb switch-topic", "x", false, {"json"}, "切换当前专题"},
      {"kb synthesize",
       "",
       false,
       {"search", "theme", "vault", "estimate", "idempotency-key", "fetch-only", "engine", "json"},
       "把卡片综合成综述"},
      {"library", "", false, {}, "本机库：列出、移动、整理、检索与分类"},
      {"library list",
       "x",
       false,
       {"search", "year", "added", "where", "saved", "source", "type", "day", "folder", "sort", "asc",
        "group", "page", "per-page", "cached", "biblio-card", "json"},
       "列出库里的文档"},
      {"library index",
       "x",
       false,
       {"rebuild", "bodies-only", "no-bodies", "progress", "json"},
       "重建或检查索引"},
      {"library opened", "x x", false, {"json"}, "最近打开的文档"},
      {"library add", "x x", false, {"no-fetch", "json", "progress", "into"}, "把文件收进库"},
      {"library where", "", false, {"json"}, "当前账号的库在哪"},
      {"library move-to",
       "--default",
       false,
       {"default", "dry-run", "recover", "repoint", "json"},
       "把库搬到新位置"},
      {"library tidy", "x", false, {"dry-run", "check", "moves", "json"}, "整理库"},
      {"library trash", "x x", false, {"json"}, "把文档移到回收站"},
      {"library move", "x x --to y", false, {"to", "json"}, "移动文档"},
      {"library reconvert", "x x", false, {"json"}, "重新转换库里的文档"},
      {"library replace", "x x x", false, {"json"}, "替换文档"},
      {"library mkdir", "x x", false, {"in", "json"}, "新建库内文件夹"},
      {"library folder-rename", "x x --name y", false, {"name", "json"}, "重命名库内文件夹"},
      {"library folder-trash", "x x", false, {"dry-run", "json"}, "把库内文件夹移到回收站"},
      {"library card", "x x", false, {"json"}, "查看卡片"},
      {"library cards",
       "x",
       false,
       {"search", "source", "kind", "sort", "group", "page", "per-page", "json"},
       "列出卡片"},
      {"library home", "x", false, {"cached", "json"}, "首页"},
      {"library topics", "x", false, {"search", "sort", "group", "page", "per-page", "json"}, "列出专题"},
      {"library export-topic",
       "x --to pdf",
       false,
       {"to", "style", "output", "out-dir", "replace", "json"},
       "导出专题"},
      {"library topic", "x", false, {"json"}, "查看专题"},
      {"library topic-rename", "x --title t", false, {"title", "json"}, "重命名专题"},
      {"library policy", "x", false, {"set", "json"}, "库的处理策略"},
      {"library saved-search", "", false, {}, "保存的检索"},
      {"library saved-search list", "x", false, {"trashed", "cached", "json"}, "列出保存的搜索"},
      {"library saved-search show", "x x", false, {"json"}, "查看一条保存的搜索"},
      {"library saved-search save",
       "x --name n",
       false,
       {"name", "search", "where", "year", "added", "key", "json"},
       "保存一条搜索（带 --key 就替换那一条）"},
      {"library saved-search rename", "x x --name n", false, {"name", "json"}, "给一条保存的搜索改名"},
      {"library saved-search trash", "x x", false, {"json"}, "把一条保存的搜索移进回收站"},
      {"library saved-search restore", "x x", false, {"json"}, "把一条保存的搜索从回收站拿回来"},
      {"item", "", false, {}, "条目：查看、修改、补全与引用"},
      {"item show", "x", false, {"json"}, "显示一份条目（没有 item.json 时显示按文档推出来的那份，不写盘）"},
      {"item set",
       "x",
       false,
       {"type", "merge", "authors", "year", "json"},
       "修改一份条目（没有 item.json 时先按文档推出一份再改，写下来）"},
      {"item write",
       "x --expect-sha256 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa --new-sha256 "
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       false,
       {"expect-sha256", "new-sha256", "json"},
       "整份改写一份素材的正文（含开头的文档信息）：新内容从标准输入读"},
      {"item fill",
       "x x",
       false,
       {"json"},
       "按 DOI / arXiv 号 / ISBN（或网址里带着的）联网查文献信息，补齐这份条目：只填空着的，不覆盖已填的 "
       "（类型只在还是「文档」「网页」这种泛类型时换成查到的）。网址里认不出标识时什么也不做、照常退出 0"},
      {"item check",
       "x",
       false,
       {"library", "json"},
       "按总 schema 检查条目：这种类型必备的有没有、建议的缺了哪些、值对不对、有没有不属于这种类型的项"},
      {"item locate", "--engines", false, {"engine", "engines", "json"}, "找到条目的文件"},
      {"item types", "", false, {"json"}, "列出全部条目类型（类型名与中文名）"},
      {"import", "", false, {}, "`varo import <来源>` 整库导入"},
      {"import zotero",
       "x x",
       false,
       {"detect", "into", "dry-run", "linked-base", "readd-deleted", "json", "progress"},
       "导入 Zotero 库"},
      {"import zotero-undo", "x", false, {"batch", "list", "json"}, "撤销一次 Zotero 导入"},
      {"import zotero-styles", "", false, {"dry-run", "json"}, "导入 Zotero 的引文样式"},
      {"tools", "", false, {}, "Markdown 工具：排版、翻译、摘要、导出、拆分、脱敏等"},
      {"recipe", "", false, {}, "配方：把多个步骤串起来运行"},
      {"recipe list", "", false, {"json"}, "列出配方"},
      {"recipe info", "x", false, {"json"}, "查看配方"},
      {"recipe verbs", "", false, {"json"}, "列出配方能用的动作"},
      {"recipe validate", "x", false, {}, "检查配方文件"},
      {"recipe save",
       "x",
       false,
       {"name", "description", "steps-json", "dry-run", "replace", "bytes", "json"},
       "保存配方"},
      {"recipe rm", "", false, {"file", "json"}, "删除配方（移到回收站）"},
      {"recipe assist", "x", false, {"json"}, "用一句话让 AI 写配方"},
      {"recipe run", "x", false, {"file", "set", "output", "output-dir", "dry-run", "json"}, "运行配方"},
      {"engine", "", false, {}, "本地引擎与云端引擎：状态、检查、启动、选择"},
      {"engine status", "", false, {"json"}, "引擎状态"},
      {"engine check", "", false, {"json"}, "检查引擎能否使用"},
      {"engine start", "", false, {"json"}, "启动本地引擎"},
      {"engine models", "", false, {"json"}, "列出本地引擎的模型"},
      {"engine list", "", false, {}, "列出引擎"},
      {"engine use", "kestrel", false, {"for", "url", "auto", "key", "no-start", "json"}, "选择引擎"},
      {"engine reset", "", false, {}, "恢复默认引擎设置"},
      {"cite", "", false, {}, "引文样式"},
      {"config", "", false, {}, "设置"},
      {"config list", "", false, {}, "列出设置"},
      {"config paths", "", false, {"json"}, "各个目录在哪里"},
      {"config export-dir", "", false, {"default", "json"}, "导出目录"},
      {"config transcribe-hotwords", "", false, {"off", "json"}, "转写默认热词表"},
      {"config original", "", false, {"json"}, "原件复制还是引用"},
      {"config cite", "", false, {"style", "locale", "copy-html", "urls", "reset", "json"}, "引文设置"},
      {"config csl", "", false, {}, "自定义 CSL 样式"},
      {"config csl list", "", false, {"json"}, "列出自定义样式"},
      {"config csl add", "x", false, {"json"}, "加一个样式"},
      {"config csl rm", "x", false, {"json"}, "删一个样式"},
      {"prefs", "", false, {}, "偏好：热词表、模板与写作偏好"},
      {"prefs kinds", "", false, {"json"}, "偏好的种类"},
      {"prefs list", "", false, {"kind", "json"}, "列出偏好"},
      {"prefs show", "x x", false, {"builtin", "json"}, "查看一项偏好"},
      {"prefs new", "x x", false, {"file", "bytes", "json"}, "新建偏好"},
      {"prefs set", "x x", false, {"name", "file", "bytes", "json"}, "修改偏好"},
      {"prefs rm", "x x", false, {"json"}, "删除偏好"},
      {"prefs assist", "x x", false, {"json"}, "用一句话让 AI 写偏好"},
      {"prefs import", "", false, {"from-cloud", "json"}, "从云端导入偏好"},
      {"prefs words", "", false, {}, "术语表"},
      {"prefs words list", "x", false, {"limit", "json"}, "列出表里的词"},
      {"prefs words add",
       "x x",
       false,
       {"translation", "alias", "tag", "category", "note", "context", "pronunciation", "frequency",
        "no-translate", "case-sensitive", "json"},
       "加一个词"},
      {"prefs words edit",
       "x x",
       false,
       {"translation", "alias", "tag", "category", "note", "context", "pronunciation", "frequency",
        "no-translate", "case-sensitive", "clear-translation", "clear-aliases", "clear-tags", "json"},
       "改一个词"},
      {"prefs words rm", "x x", false, {"json"}, "删词"},
      {"prefs words on", "x", false, {"json"}, "启用这张表"},
      {"prefs words off", "x", false, {"json"}, "停用这张表"},
      {"prefs words import", "x x", false, {"format", "json"}, "从文件导入"},
      {"prefs words export", "x x", false, {"format", "replace", "json"}, "导出到文件"},
      {"backup", "", false, {}, "云备份：把库与偏好加密备份到云端账号"},
      {"backup run",
       "",
       false,
       {"include-local-only", "json"},
       "现在备份一次：当前账号的库（素材、卡片、专题）与本机偏好，加密后传到云端（导入时的原件不备份）"},
      {"backup status", "", false, {"json"}, "云备份用了多少空间、每台电脑上次什么时候备份、自动备份开没开"},
      {"backup auto",
       "",
       false,
       {"json"},
       "看或设自动备份：不带值只看，`on` 打开、`off` 关闭（跟着账号走，你所有电脑上的 varo 都照它）"},
      {"backup list", "", false, {"json"}, "列出云端的每一次备份"},
      {"backup restore",
       "--into x",
       false,
       {"into", "snapshot", "json"},
       "把云端的备份取回到一个新位置：库放进新位置，偏好并回当前账号（已有同名的不覆盖）"},
      {"backup prune",
       "",
       false,
       {"dry-run", "include-local-only", "json"},
       "整理云备份：收掉已经没有任何一次备份在用的旧数据，腾出空间（挪进回收站，7 天后才真删）"},
      {"backup delete",
       "",
       false,
       {"json"},
       "删掉云端的全部备份（这台电脑上的库一个字都不动）；要加 --yes 确认"},
      {"auth", "", false, {"json"}, "登录、退出与账号状态"},
      {"completion", "bash", false, {}, "生成 shell 补全脚本"},
      {"licenses", "", false, {}, "开源组件致谢"},
      {"doctor", "", true, {"json"}, "检查自己写的站点规则里要手动处理的问题"},
      {"schema", "", false, {"type", "json"}, "条目类型与字段"},
      {"siterule", "", false, {}, "站点规则（相当于 Zotero 的 translator）：列出、检查、试跑与迁移"},
      {"siterule list", "", false, {"json"}, "列出内置与自己写的站点规则及其状态"},
      {"siterule check", "x", false, {"json"}, "检查规则文件"},
      {"siterule schema", "", false, {"json", "markdown"}, "列出规则能填的字段与正文段落"},
      {"siterule test", "", false, {"json"}, "跑规则自带的测试用例"},
      {"siterule run", "x", false, {"url", "json"}, "在一个存下的页面上逐步试一遍提取"},
      {"siterule migrate", "x", false, {"json"}, "把第一版格式的规则文件转成第二版"},
      {"log", "", false, {}, "查看日志、打开日志目录"},
      {"log open", "", false, {"json"}, "在文件管理器里打开日志目录"},
      {"log export", "", false, {"json"}, "把日志（隐去个人信息后）打包成 ZIP"},
      {"upgrade", "", false, {"json"}, "升级到最新版本"},
      {"postprocess",
       "",
       true,
       {"input-dir", "output-dir", "pages-dir", "strip-page-numbers", "no-detect-headers", "no-rumdl",
        "llm-proofread", "workers"},
       "OCR 后处理（内部工具）"},
      {"serve",
       "",
       false,
       {"port", "workers", "local-engine", "all-interfaces"},
       "启动 HTTP 处理引擎（daemon 模式）"},
      {"__internal-update-worker", "", true, {}, "后台更新（内部）"},
      {"__internal-xls-render", "x x", true, {}, "渲染旧版工作簿（内部）"},
      {"classify", "", true, {"json", "recursive", "max-depth", "scan"}, "给输入分类（桌面端用）"},
      {"render-pages",
       "x --sizes",
       true,
       {"output", "pages", "sizes", "dpi", "json"},
       "把 PDF 的页、或一张图片导出成图片文件（隐藏，供桌面端对照校对台显示原件；plan/003 步骤 5）。 "
       "只写不删：输出目录的清理归调用方。"},
      {"tasks", "", false, {}, "云端任务：列出、取消、取回结果"},
      {"tasks list", "", false, {"limit", "status", "ids", "json"}, "列出云端任务"},
      {"tasks cancel", "x", false, {"json"}, "取消一个云端任务"},
      {"tasks resume", "x", false, {"output", "json", "input", "name", "sidecar"}, "取回一个云端任务的结果"},
      {"jobs", "", false, {}, "本机作业：列出、查看、跟随、续跑、停止、取消"},
      {"jobs list", "", false, {"state", "limit", "json"}, "列出最近的作业（新的在前）"},
      {"jobs show", "x", false, {"json"}, "查看一个作业的完整记录"},
      {"jobs follow", "x", false, {"json"}, "跟随一次后台运行的事件，直到它结束"},
      {"jobs resume", "x", false, {"yes", "json"}, "按当初的参数续跑一个作业"},
      {"jobs stop", "x", false, {"json"}, "请一次后台运行停下并等它停"},
      {"jobs cancel", "x", false, {"json"}, "请一个在跑的作业停下并等它停"},
      {"clip",
       "",
       true,
       {},
       "网页收藏（隐藏，arch/"
       "181；插件经本机服务调它，不装插件也能用它测）：把浏览器里已经打开的页面存入本机库"},
      {"clip save",
       "x x",
       false,
       {"into", "output", "json", "expect-library"},
       "把一个已经存下的页面收进本机库"},
      {"clip serve",
       "",
       false,
       {"port"},
       "本机收藏服务（arch/181 §6）：只在 127.0.0.1 "
       "上听，插件配对之后经它把页面存入本机库。单实例；端口被占就报错 退出，不换端口。桌面端起停它"},
      {"clip paired", "", false, {"json"}, "列出配好对的浏览器与撤销过的来源"},
      {"clip unpair", "x", false, {}, "撤销一个配好对的浏览器"},
      {"clip native-host", "--manifest chrome", false, {"manifest"}, "打印一个浏览器的本机消息清单"},
      {"clip reconnect", "x", false, {}, "恢复一个撤销过的来源"},
      {"clip safari-claim", "", false, {}, "给 Safari 插件发一个配对"},
      {"clip extension", "", false, {"json"}, "准备解压好的 Chromium 插件"},
  };
  return rows;
}

// Commands whose own options are not all declared yet: words they do not
// know are handed to their module instead of being refused.
const std::set<std::string>& open_commands() {
  // Has to match exactly the commands whose spec sets `accept_extra`. When one of them gets its
  // options declared in full and the flag is cleared, its name must leave this set and a row must
  // join the table in the same change, or the first test fails on both comparisons.
  static const std::set<std::string> open = {
      "item cite",      "tools list",      "tools info",       "tools fonts",   "tools formulas",
      "tools lint",     "tools t2s",       "tools translate",  "tools improve", "tools summarize",
      "tools download", "tools hotwords",  "tools screenshot", "tools md2pdf",  "tools md2html",
      "tools md2epub",  "tools md2wechat", "tools md2docx",    "tools md2zip",  "tools md2md",
      "tools merge",    "tools split",     "tools scan",       "tools inspect", "tools compress",
      "tools redact",   "cite styles",
  };
  return open;
}

// Extraction with `>>` skips runs of whitespace and yields nothing for an empty string, so a row
// with the sample "" adds no argument at all, rather than one empty argument that the parser would
// see as a word.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Puts the program name in the first slot, as in `argv`, so table paths can leave it out. The
// arguments are taken by value: the insert changes only the local copy, and a caller can go on
// appending to its own vector and parse again.
ParseOutcome parse(std::vector<std::string> args) {
  args.insert(args.begin(), "varo");
  return parse_command_line(args);
}

// The long option of each option row of a help text (not those its prose
// mentions; visible aliases after it left out), without the general ones.
std::vector<std::string> help_options(const std::string& help) {
  std::vector<std::string> out;
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    // Finds the indent of the line. The test for `npos` has to come first, because on an empty or
    // all-blank line `line[start]` would read out of range. An option row is one indented by at
    // least two spaces whose first visible character is a dash, which leaves out prose that only
    // mentions an option further along the line.
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || start < 2 || line[start] != '-') continue;
    // The label ends at the first double space, which separates it from the description. If the
    // row has no description on the same line, `find` gives `npos`; the length is then still far
    // larger than the line, and `substr` cuts it to what is left.
    std::string label = line.substr(start, line.find("  ", start) - start);
    size_t at = label.find("--");
    // A row with only a short option has no long name to compare.
    if (at == std::string::npos) continue;
    // Only the first long name is taken, up to the first character that cannot belong to it. With
    // the label `-o, --output <DIR>`, `at` is 4 and `end` is 12, so the name is the 6 characters
    // from position 6: `output`. An alias after a comma is never reached.
    size_t end = label.find_first_of(" ,<[=", at);
    std::string name = label.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    // These two are left out here so that the rows need not repeat them.
    if (name != "help" && name != "version") out.push_back(name);
  }
  return out;
}

// Decides from the two lists, not from the specs: a path is a family when some other path starts
// with it plus a space. The space matters, since without it `library card` would count as the
// parent of `library cards`. `rfind` with position 0 is a starts-with test that looks nowhere else
// in the string.
bool is_family(const std::string& path) {
  for (const auto& r : grammar_table())
    if (std::string(r.path).rfind(path + " ", 0) == 0) return true;
  // Some families have subcommands only in this list. `tools` and `cite` each have a row of their
  // own, but no row below them, so the table alone would make them look like plain commands.
  for (const auto& p : open_commands())
    if (p.rfind(path + " ", 0) == 0) return true;
  return false;
}

// Compares sets in both directions, so an extra row fails just as a missing one does. A command
// listed as open while its spec is closed, or the reverse, shows up in both comparisons.
TEST(GrammarTableTest, TableNamesEveryCommandOfTheGrammar) {
  std::set<std::string> closed, open;
  // The lambda calls itself, so it needs a named `std::function` that it captures by reference; an
  // `auto` variable could not be used inside its own initializer.
  std::function<void(const grammar::CommandSpec&, const std::string&)> walk = [&](const auto& c,
                                                                                  const std::string& path) {
    (c.accept_extra ? open : closed).insert(path);
    // Families are recorded as well as their subcommands, because the path is inserted before the
    // walk goes down. That is why `kb` needs its own row beside `kb search`.
    for (const auto& s : c.subcommands) walk(s, path + " " + s.name);
  };
  // Starts below the root, so the collected paths lack the program name, as the table's do.
  for (const auto& s : cli_command().subcommands) walk(s, s.name);
  std::set<std::string> table;
  // Repeated paths must be caught while inserting, since the finished set would hide them and
  // still compare equal. `EXPECT` lets the loop go on and report every repeat in one run.
  for (const auto& r : grammar_table()) EXPECT_TRUE(table.insert(r.path).second) << "twice: " << r.path;
  EXPECT_EQ(closed, table);
  EXPECT_EQ(open, open_commands());
}

// Takes each row's help twice: once from the command itself for its text and options, and once
// from its parent for its visibility.
TEST(GrammarTableTest, HelpOfEveryCommandMatchesTheTable) {
  for (const auto& r : grammar_table()) {
    auto args = words(r.path);
    // The sample is left out on purpose: help has to work even when required arguments are
    // missing.
    args.push_back("--help");
    auto h = parse(args);
    // A failed help request ends the test here, as the text comparisons below would only add noise
    // about empty or unrelated output.
    ASSERT_EQ(h.exit_code, 0) << r.path << ": " << h.err;
    // The added newline makes this a match of the full first line. Without it, help whose summary
    // had grown longer than the table's would still pass.
    EXPECT_EQ(h.out.rfind(std::string(r.about) + "\n", 0), 0u) << r.path << ":\n" << h.out;
    // Vector equality covers order and repeats as well as names, so moving an option within the
    // help also calls for a change in the row.
    EXPECT_EQ(help_options(h.out), r.options) << r.path << ":\n" << h.out;
    // The parent lists the command exactly when it is visible.
    auto parent = words(r.path);
    // A copy, not a reference: the next statement overwrites the last word, and the name is still
    // needed for the search below.
    const std::string name = parent.back();
    // Swapping the last word for `--help` asks the parent: `library list` becomes `library
    // --help`. For a one-word path such as `batch`, just `--help` remains, which asks the root.
    parent.back() = "--help";
    auto p = parse(parent);
    ASSERT_EQ(p.exit_code, 0) << r.path;
    // The search relies on the help layout of a new line, two spaces, the name, then a space. The
    // trailing space keeps `card` from being found in the row of `cards`, and the leading part
    // keeps a mention in prose from counting. The comparison works both ways, so a hidden command
    // that gets listed fails too.
    EXPECT_EQ(p.out.find("\n  " + name + " ") != std::string::npos, !r.hidden) << r.path;
  }
}

// Parses each command first with its sample alone and then with one bad option added. The first
// pass shows that the sample is valid, which pins the second refusal on the option.
TEST(GrammarTableTest, EveryClosedCommandParsesAndRefusesUnknownOptions) {
  for (const auto& r : grammar_table()) {
    auto args = words(r.path);
    for (auto& w : words(r.sample)) args.push_back(w);
    // A family's own words are not a complete command, so only the refusal below is checked for
    // it.
    if (!is_family(r.path)) {
      auto ok = parse(args);
      // Has to stop the test on failure, because the next line dereferences `cli`.
      ASSERT_TRUE(ok.cli) << r.path << ": " << ok.err;
      ASSERT_TRUE(ok.cli->command) << r.path;
    }
    // Goes after the full sample, so required arguments are already present when the parser meets
    // the unknown option.
    args.push_back("--zz-no-such-option");
    auto bad = parse(args);
    // A refusal needs both signs: exit code 2 and no parsed command line that a caller could go on
    // to run.
    EXPECT_EQ(bad.exit_code, 2) << r.path;
    EXPECT_FALSE(bad.cli) << r.path;
    // A family without its subcommand is refused for that first.
    if (!is_family(r.path)) {
      // The message must name the rejected option; the exit code alone would also fit a refusal
      // for some other reason.
      EXPECT_NE(bad.err.find("--zz-no-such-option"), std::string::npos) << r.path << ": " << bad.err;
    }
  }
}

// The tools take files among their words, but a word there that looks like an option is a mistyped
// one, the AI text tools' included.
TEST(GrammarTableTest, ToolsRefuseUnknownOptionsAmongTheirInputs) {
  for (const auto& p : open_commands()) {
    // The list also holds `item cite` and `cite styles`, which this stricter rule does not cover.
    // The prefix includes the space, so only subcommands of `tools` pass.
    if (p.rfind("tools ", 0) != 0) continue;
    auto args = words(p);
    // An ordinary word comes first, so the bad option is met among the inputs, where a command
    // that accepts extra words might otherwise take it for one more file.
    args.push_back("a.md");
    args.push_back("--zz-no-such-option");
    auto bad = parse(args);
    EXPECT_EQ(bad.exit_code, 2) << p;
    // `EXPECT` is used for both checks so that one run reports every tool that lets the option
    // through.
    EXPECT_NE(bad.err.find("--zz-no-such-option"), std::string::npos) << p << ": " << bad.err;
  }
}

}  // namespace
}  // namespace varo::cli
