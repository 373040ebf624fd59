// The "varo" command definition: every command, subcommand and option.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/grammar/arg_tree.h"
#include "cli/grammar/cli.h"
#include "cli/grammar/families.h"

namespace varo::cli {

using namespace grammar;

namespace {

// The help group of the conversion options; the top level puts its input positional under it as
// well.
constexpr const char* kConvertHeading = "转换选项";

// Every command that takes --json gets it from here under the same id, so the value is looked up
// the same way everywhere. The 0 means no short letter.
ArgSpec json_flag(std::string help = "以 JSON 输出结果") { return flag("json", "json", 0, std::move(help)); }

// Built from the mode table instead of a second list, so the words the grammar accepts cannot
// drift from those that ocr_mode_value knows. The table holds string views; the choices get their
// own copies.
std::vector<Choice> ocr_choices() {
  std::vector<Choice> out;
  for (OcrMode m : ocr_modes()) {
    const auto& v = ocr_mode_value(m);
    Choice c{std::string(v.word), {}, std::string(v.help)};
    for (auto a : v.aliases) c.aliases.emplace_back(a);
    out.push_back(std::move(c));
  }
  return out;
}

// Works on its own copy, so the caller's argument keeps its heading unless it is moved in.
ArgSpec with_heading(ArgSpec a, const char* heading) {
  a.heading = heading;
  return a;
}

// The conversion options shared by the top level and `batch`.
std::vector<ArgSpec> conversion_args(bool for_batch) {
  // `for_batch` changes two things: --engine, --progress and --json are marked global only in the
  // top-level set, and --timeout gets another help text. Ids, ranges and defaults are the same in
  // both sets, so an option added here appears in both places.
  std::vector<ArgSpec> v;
  auto add = [&](ArgSpec a) { v.push_back(with_heading(std::move(a), kConvertHeading)); };

  add(flag("recursive", "recursive", 'r', "输入是文件夹时连子文件夹一起转换"));
  {
    // No default is set, because leaving it out differs from 0: absent sets no depth at all, while
    // 0 asks for recursion that stays at the first level.
    auto a = option("max_depth", "max-depth", 0, "MAX_DEPTH",
                    "文件夹最多往下走几层（写了就会递归；0 = 只处理这一层）");
    a.convert = check_count;
    add(a);
  }
  {
    auto a = option("workers", "workers", 'w', "WORKERS", "同时转换几个输入（默认 0 = 自动）");
    // `--jobs=4` and `--workers=4` fill the same id, so code that reads the value needs to know
    // only `workers`.
    a.long_aliases = {"jobs"};
    // Defaults are written as text, like words from the command line. A value filled in this way
    // is not recorded in `given`, which is how an explicit 0 can be told from this one.
    a.defaults = {"0"};
    a.convert = check_count;
    add(a);
  }
  {
    auto a = option("output", "output", 'o', "OUTPUT", "输出到这个文件或文件夹（不进本机库）");
    add(a);
  }
  {
    // Three cases: without the option the mode is `default`, a bare `--ocr` means `force`, and
    // `--ocr=smart` means `smart`. The equals sign is required because the value is optional: in
    // `--ocr scan.pdf` the file name must stay an input and not be read as a mode.
    auto a = option("ocr", "ocr", 'q', "MODE", "扫描件与图片的识别档位；带值要用等号：--ocr=smart");
    a.choices = ocr_choices();
    a.defaults = {"default"};
    a.value_optional = true;
    a.requires_equals = true;
    a.default_missing = {"force"};
    add(a);
  }
  {
    auto a = option("engine", "engine", 0, "ENGINE", "这次用哪个引擎做识别与转写（不写 = 按设置）");
    a.choices = {{"local", {}, "本地引擎（kestrel），不上传、不计费"}, {"cloud", {}, "云端引擎，按用量计费"}};
    a.global = !for_batch;
    add(a);
  }
  add(option("ocr_model", "ocr-model", 0, "MODEL", "本地识别用的模型 id（见 varo engine models）"));
  {
    auto a = option("ocr_dpi", "ocr-dpi", 0, "DPI", "扫描件逐页识别时的渲染精度");
    // Wider than the --dpi of render-pages, which ends at 400: 500 is accepted here and refused
    // there.
    a.check = check_unsigned(72, 600);
    add(a);
  }
  add(flag("ocr_long_doc", "ocr-long-doc", 0, "扫描件长文档模式（本地引擎）"));
  add(option("pages", "pages", 0, "PAGES", "只转换这些页（如 1-3,5）"));
  add(option("hotwords", "hotwords", 0, "HOTWORDS",
             "转写热词：逗号分隔的词、@文件，或「名:表名」用保存的热词表"));
  {
    auto a = option("timestamps", "timestamps", 0, "GRANULARITY", "转写时间戳粒度");
    // These words are the command-line names of the TimestampMode values. With no default, an
    // absent option leaves the record's optional empty.
    a.choices = {{"sentence", {}, "逐句"}, {"word", {}, "逐词（仅本地引擎）"}};
    add(a);
  }
  add(flag("punctuate", "punctuate", 0, "转写结果加标点（仅本地引擎）"));
  add(option("asr_model", "asr-model", 0, "MODEL", "本地转写用的模型 id（见 varo engine models）"));
  add(option("language", "language", 0, "LANG", "录音的语言（仅本地引擎；默认自动检测）"));
  {
    // Unlike --ocr, a bare `--speaker` gets no substitute value, so it stays distinct from
    // `--speaker=3`; SpeakerOption keeps the two apart as `present` and `count`. The range starts
    // at 1, so a count of 0 is an error and not a way to switch the option off.
    auto a = option("speaker", "speaker", 0, "N", "区分说话人；可写人数：--speaker=3");
    a.value_optional = true;
    a.requires_equals = true;
    a.check = check_unsigned(1, 64);
    add(a);
  }
  add(flag("beside", "beside", 0, "结果放在原文件旁边（不进本机库）"));
  add(option("into", "into", 0, "FOLDER", "进本机库时放进库内这个文件夹"));
  add(flag("fresh", "fresh", 0, "云端转录不用缓存，重新转"));
  {
    // The single choice leaves two states: absent, which is ProgressMode::None, or ndjson. Any
    // other word is refused by the grammar.
    auto a = option("progress", "progress", 0, "FORMAT", "进度输出格式：ndjson = 每行一个 JSON 事件");
    a.choices = {{"ndjson", {}, "每行一个 JSON 事件"}};
    a.global = !for_batch;
    add(a);
  }
  {
    auto a = json_flag("每个输入输出一行 JSON 结果");
    a.global = !for_batch;
    add(a);
  }
  {
    // Has no default in the grammar, so that an option left out can be told from an explicit 0,
    // which lifts the limit.
    auto a = option(
        "timeout", "timeout", 0, "SECONDS",
        for_batch ? "单个输入的时间上限（秒，默认 60；0 = 不限）" : "单个输入的时间上限（秒；0 = 不限）");
    a.convert = check_count;
    add(a);
  }
  return v;
}

// A family whose subcommands are listed by name; their own options are read
// by the family's module.
CommandSpec family(CommandSpec c, std::vector<std::pair<std::string, std::string>> subs) {
  // Each listed subcommand starts with --json as its only argument; callers add further ones
  // afterwards, as item_command does for `cite`. The order of the list becomes the order of the
  // subcommands.
  for (auto& [n, a] : subs) c.subcommands.push_back(command(n, a, {json_flag()}, true));
  // Naming the family alone is then a usage error, because there is no default subcommand.
  c.subcommand_required = true;
  return c;
}

// Puts together the inputs, the conversion options shared with the top level, and the options that
// only `batch` has. The inputs are not marked required, since a run can also be fed by --from-list
// or --expand.
CommandSpec batch_command(CommandSpec c) {
  {
    auto a = positional("inputs", "INPUTS", "要转换的文件、文件夹或网址");
    a.repeatable = true;
    c.args.push_back(a);
  }
  // The returned vector lives until the loop ends, so its elements can be moved out instead of
  // copied.
  for (auto& a : conversion_args(true)) c.args.push_back(std::move(a));
  {
    auto a = option(
        "retry", "retry", 0, "N",
        "失败后最多再试几次（默认 1，0 = 不再试）；只再试网络断、限流、连不上网站，以及网页、云端识别、"
        "云端录音的单篇超时；翻译、AI 优化只在确认不会重复扣点数时再试；再试前要等 15 秒到 2 "
        "分钟，等的时候这一路并发闲着");
    // 0 is a valid answer, meaning no further try, so the range starts there. No default is set,
    // which lets the record tell an absent option from `--retry=0`.
    a.check = check_unsigned(0, 10);
    c.args.push_back(a);
  }
  c.args.push_back(flag("images", "images", 0, "保留图片（批量默认不导出图片）"));
  c.args.push_back(option("from_list", "from-list", 0, "FILE", "网址清单文件，每行一个网址"));
  c.args.push_back(option("expand", "expand", 0, "URL", "展开集合页，逐条转换"));
  c.args.push_back(flag("list_only", "list-only", 0, "只列出集合页里的条目，不转换"));
  {
    // The range (1 to 50) is the list reader's own check, with its message.
    auto a = option("expand_max", "expand-max", 0, "N", "集合页一次最多展开几本（1 到 50，默认 50）");
    a.defaults = {"50"};
    // A plain count check, so that a number outside 1 to 50 gets past the grammar and reaches the
    // list reader.
    a.convert = check_count;
    c.args.push_back(a);
  }
  {
    auto a = option("download_workers", "download-workers", 0, "N", "网址清单的下载并发数（默认 0 = 16）");
    // 0 stands for 16 downloads at once, so the range below has to include it although it is not a
    // real worker count.
    a.defaults = {"0"};
    a.check = check_unsigned(0, 256);
    c.args.push_back(a);
  }
  {
    auto a =
        option("translate", "translate", 0, "LANG", "把 Markdown 逐个翻译；可写目标语言：--translate=en");
    // `--translate` alone is present without a language and `--translate=en` names one, which is
    // why Batch holds an optional inside an optional. Because of the required equals sign,
    // `--translate notes.md` leaves notes.md as an input.
    a.value_optional = true;
    a.requires_equals = true;
    c.args.push_back(a);
  }
  c.args.push_back(flag("improve", "improve", 0, "把 Markdown 逐个做 AI 优化（要配 --prompt）"));
  c.args.push_back(option("prompt", "prompt", 0, "NAME", "AI 模板名（配 --translate 或 --improve）"));
  return c;
}

CommandSpec serve_command(CommandSpec c) {
  {
    auto a = option("port", "port", 0, "PORT", "监听端口");
    a.defaults = {"3002"};
    // 65535 is the highest port number that fits TCP's 16 bits.
    a.check = check_unsigned(0, 65535);
    c.args.push_back(a);
  }
  {
    // Shares its id with the conversion option but not its meaning or default: here it is 4 and
    // limits CPU-heavy work, there 0 means automatic. The two are read from different argument
    // sets, the command's own and the top level's.
    auto a = option("workers", "workers", 0, "WORKERS", "CPU 密集操作最大并发数");
    a.defaults = {"4"};
    a.convert = check_count;
    c.args.push_back(a);
  }
  c.args.push_back(
      option("local_engine", "local-engine", 0, "LOCAL_ENGINE",
             "本地引擎(BYOK)模式：把文本任务 LLM 端点指向本地 kestrel（如 http://127.0.0.1:11520）。"));
  c.args.push_back(flag("all_interfaces", "all-interfaces", 0,
                        "在所有网卡上监听（默认只听本机回环地址）；需设置环境变量 VARO_SERVE_TOKEN，"
                        "调用方须带 Authorization: Bearer <令牌>"));
  return c;
}

// The rules hang on --sizes, which only reports. `render-pages a.pdf` fails for want of --output,
// `render-pages a.pdf -o out` renders, and `render-pages a.pdf --sizes` passes without an output.
// Adding --pages to --sizes is refused, because the report covers all pages.
CommandSpec render_pages_command(CommandSpec c) {
  {
    auto a = positional("input", "INPUT", "输入 PDF 或图片");
    a.required = true;
    c.args.push_back(a);
  }
  {
    auto a = option("output", "output", 'o', "OUTPUT", "输出目录（不存在则创建）；`--sizes` 时不用");
    // Rules between arguments refer to the id, not to the spelling on the command line. The two
    // happen to be equal here but differ for ids such as `dry_run`.
    a.required_unless = "sizes";
    c.args.push_back(a);
  }
  {
    auto a = option("pages", "pages", 0, "PAGES", "页码范围（如 1-3,5；默认全部页）");
    a.conflicts = {"sizes"};
    c.args.push_back(a);
  }
  c.args.push_back(
      flag("sizes", "sizes", 0, "只报每页尺寸（按 --dpi 折算的像素，与渲染出来的一致），不渲染、不写文件"));
  {
    // Also matters with --sizes, where the reported pixel sizes are worked out from this value.
    auto a = option("dpi", "dpi", 0, "DPI", "渲染 DPI（仅 PDF）");
    a.defaults = {"200"};
    a.check = check_unsigned(72, 400);
    c.args.push_back(a);
  }
  c.args.push_back(
      json_flag("以 JSON 输出结果（一个对象：input / total_pages / dpi / pages，每页 page / path / width / "
                "height；`--sizes` "
                "时每页没有 path、列出全部页）"));
  return c;
}

CommandSpec tasks_command(CommandSpec c) {
  c.subcommand_required = true;
  {
    auto limit = option("limit", "limit", 0, "LIMIT", "最多列出几条");
    // A default has to lie within the option's own range; 20 fits 0 to 100.
    limit.defaults = {"20"};
    limit.check = check_unsigned(0, 100);
    c.subcommands.push_back(command("list", "列出云端任务",
                                    {limit, option("status", "status", 0, "STATUS", "只列这个状态的任务"),
                                     flag("ids", "ids", 0, "只列任务 id"), json_flag()}));
  }
  {
    // Copied into both commands below, so `cancel` and `resume` read the same required id; a
    // change made to it here affects both.
    auto id = positional("task_id", "TASK_ID", "任务 id");
    id.required = true;
    c.subcommands.push_back(command("cancel", "取消一个云端任务", {id, json_flag()}));
    c.subcommands.push_back(command("resume", "取回一个云端任务的结果",
                                    {id, option("output", "output", 'o', "OUTPUT", "结果写到这里"),
                                     json_flag(), option("input", "input", 0, "INPUT", "原来的输入文件"),
                                     option("name", "name", 0, "NAME", "结果文件名"),
                                     option("sidecar", "sidecar", 0, "SIDECAR", "附带的记录文件")}));
  }
  return c;
}

CommandSpec engine_command(CommandSpec c) {
  c.subcommand_required = true;
  c.subcommands.push_back(command("status", "引擎状态", {json_flag()}));
  {
    // Not required, unlike the engine of `use` further down: `varo engine check` parses without a
    // name.
    auto which = positional("engine", "ENGINE", "要检查的引擎");
    which.choices = {{"kestrel", {}, "本地引擎"}, {"cloud", {}, "云端引擎"}};
    c.subcommands.push_back(command("check", "检查引擎能否使用", {which, json_flag()}));
  }
  c.subcommands.push_back(command("start", "启动本地引擎", {json_flag()}));
  c.subcommands.push_back(command("list", "列出引擎"));
  c.subcommands.push_back(command("models", "列出本地引擎的模型", {json_flag()}));
  {
    auto v = positional("engine", "ENGINE", "用哪个引擎");
    v.required = true;
    // These words differ from those of the top-level --engine, which says `local` where this
    // command says `kestrel`. `local` is still accepted here with the same meaning, so code that
    // reads the value must handle both words.
    v.choices = {{"kestrel", {}, "本地引擎"},
                 {"cloud", {}, "云端引擎"},
                 {"ask", {}, "每次问我"},
                 {"prefer-local", {}, "优先本地"},
                 {"local", {}, "（已废弃，同 kestrel）"}};
    auto f = option("for", "for", 0, "KIND", "只设置这一类工作");
    // Narrows the choice to one kind of work. With no default, leaving it out can be told from
    // naming a kind.
    f.choices = {{"scan", {}, "扫描件与图片"}, {"audio", {}, "录音"}, {"ai", {}, "AI 文字工具"}};
    c.subcommands.push_back(command(
        "use", "选择引擎",
        {v, f, option("url", "url", 0, "URL", "本地引擎地址"), flag("auto", "auto", 0, "自动启动本地引擎"),
         option("key", "key", 0, "KEY", "本地引擎的访问密钥"),
         flag("no_start", "no-start", 0, "不启动本地引擎"), json_flag()}));
  }
  c.subcommands.push_back(command("reset", "恢复默认引擎设置"));
  return c;
}

// Positionals fill in the order they are added: the first word is the action, the second its
// argument. Bare `varo auth` therefore acts as `varo auth login`. The action has no list of
// choices, so the grammar passes any word on.
CommandSpec auth_command(CommandSpec c) {
  {
    auto a = positional("action", "ACTION", "动作（默认 login）");
    a.defaults = {"login"};
    c.args.push_back(a);
  }
  c.args.push_back(positional("arg", "ARG", "动作的参数"));
  c.args.push_back(json_flag());
  return c;
}

// `zotero` has two forms: an import, which names a data directory and a library, and a search with
// --detect, which needs neither. So `zotero DATA LIB` and `zotero --detect` both parse, while
// `zotero DATA` alone lacks the library.
CommandSpec import_command(CommandSpec c) {
  c.subcommand_required = true;
  {
    auto data = positional("data_dir", "DATA_DIR", "Zotero 数据目录");
    // Lifts the requirement when --detect is given but does not forbid the argument, whereas `dir`
    // below is also refused together with --detect.
    data.required_unless = "detect";
    auto dir = positional("dir", "DIR", "导入到的库");
    dir.required_unless = "detect";
    dir.conflicts = {"detect"};
    auto detect = flag("detect", "detect", 0, "找出本机的 Zotero 数据目录");
    // Ids with underscores, not the spelled options `--dry-run` and `--readd-deleted`; a
    // hyphenated name here would match no argument.
    detect.conflicts = {"dry_run", "readd_deleted"};
    auto into = option("into", "into", 0, "FOLDER", "放进库内这个文件夹");
    into.conflicts = {"dir"};
    // A separate copy of the flag, so the conflict with --progress holds for this command and
    // leaves the --json of other commands alone.
    auto json = json_flag();
    json.conflicts = {"progress"};
    c.subcommands.push_back(command("zotero", "导入 Zotero 库",
                                    {data, dir, detect, into, flag("dry_run", "dry-run", 0, "只演练，不写"),
                                     option("linked_base", "linked-base", 0, "DIR", "链接附件的根目录"),
                                     flag("readd_deleted", "readd-deleted", 0, "重新导入已删除的条目"), json,
                                     option("progress", "progress", 0, "FORMAT", "进度输出格式")}));
  }
  {
    auto dir = positional("dir", "DIR", "库目录");
    dir.required = true;
    // A batch to undo and a listing exclude each other. Neither is required, so the directory
    // alone also parses.
    auto b = option("batch", "batch", 0, "BATCH", "撤销这一批");
    b.conflicts = {"list"};
    c.subcommands.push_back(command("zotero-undo", "撤销一次 Zotero 导入",
                                    {dir, b, flag("list", "list", 0, "列出导入批次"), json_flag()}));
  }
  // Here the data directory is optional, unlike in `zotero`, where only --detect makes it so.
  c.subcommands.push_back(command("zotero-styles", "导入 Zotero 的引文样式",
                                  {positional("data_dir", "DATA_DIR", "Zotero 数据目录"),
                                   flag("dry_run", "dry-run", 0, "只演练，不写"), json_flag()}));
  return c;
}

}  // namespace

namespace {

// The order matters: family creates the subcommands with their --json, the loop adds the options
// of `cite`, and item_args_define then gets the tree with all subcommands in place.
CommandSpec item_command(CommandSpec c) {
  c = family(std::move(c), {{"show", "查看条目"},
                            {"set", "修改条目字段"},
                            {"write", "写回正文"},
                            {"fill", "在线补全书目信息"},
                            {"cite", "生成引文"},
                            {"check", "检查条目"},
                            {"locate", "找到条目的文件"},
                            {"types", "列出条目类型"}});
  // Finds the subcommand by name, so the text compared must match the list above. If `cite` were
  // renamed there only, the loop would change nothing and its options would be lost without an
  // error.
  for (auto& s : c.subcommands)
    if (s.name == "cite") {
      // Repeatable but not required, since --sample works without any material.
      auto paths = positional("paths", "PATHS", "正文 .md、条目文件夹或 item.json（可多份）");
      paths.repeatable = true;
      // Inserted in front, so these arguments come before the --json that family has already
      // added.
      s.args.insert(s.args.begin(),
                    {paths,
                     option("style", "style", 0, "样式",
                            "引用样式：内置短名（`varo config csl list` 列出）、自备样式的标识，或 .csl "
                            "文件路径；另认导出用的 `gbt7714-2025-en`（国标，术语定死西文，不随 --locale）"),
                     option("locale", "locale", 0, "语种",
                            "术语语种（如 zh-CN / en-US / en-GB）；auto "
                            "跟随素材语言；不给按设置，设置也没有就跟随素材语言"),
                     flag("html", "html", 0, "输出 HTML 源码（不给按设置 `copy_html`）"),
                     flag("no_urls", "no-urls", 0, "参考文献里纸质文章不写网址（不给按设置 `include_urls`）"),
                     flag("sample", "sample", 0, "不给素材，用内置的示例素材（设置页预览用）")});
    }
  item_args_define(c);
  return c;
}

// With null `words` every command is built in full. Otherwise only the commands whose name occurs
// among the words get their arguments and subcommands. The top-level options are built either way.
CommandSpec build_root(const std::vector<std::string>* words) {
  CommandSpec root;
  root.name = "varo";
  root.version = std::string(program_version());
  root.about = "Markdown 工作台与个人资料库：把文档、网页、录音转成 Markdown";

  {
    // Gets the heading directly, because the helper that sets it inside conversion_args covers
    // only the options made there.
    auto a = positional("inputs", "INPUTS", "要转换的文件、文件夹或网址");
    a.repeatable = true;
    a.heading = kConvertHeading;
    root.args.push_back(a);
  }
  // false selects the top-level variant, in which --engine, --progress and --json are global.
  for (auto& a : conversion_args(false)) root.args.push_back(std::move(a));
  {
    // batch_command adds no --yes of its own, so this global flag is the one behind the `yes`
    // field of both records.
    auto a = flag("yes", "yes", 'y', "不再确认，直接继续（费用确认也跳过）");
    a.global = true;
    root.args.push_back(a);
  }
  {
    auto a = option("paid", "paid", 0, "MODE", "要花额度的输入怎么办：ask = 问我，skip = 跳过");
    a.choices = {{"ask", {}, "先估价并确认"}, {"skip", {}, "跳过要花额度的输入"}};
    // The value is filled in even when the option is absent, so readers find `ask` or `skip`;
    // `given` tells whether the user wrote it.
    a.defaults = {"ask"};
    root.args.push_back(a);
  }
  root.args.push_back(flag("estimate", "estimate", 0, "只估算要花的额度，不转换"));
  root.args.push_back(flag("background", "background", 0, "放到后台运行，立即返回作业 id"));
  root.args.push_back(flag("stop_on_block", "stop-on-block", 0, "网站拒绝抓取后不再抓同一批的其余网页"));
  root.args.push_back(flag("list_only", "list-only", 0, "集合页：只列出条目，不转换"));
  root.args.push_back(option("select", "select", 0, "SELECT", "集合页：只转这些条目（如 1-3,5）"));
  root.args.push_back(flag("refresh", "refresh", 0, "集合页：重新抓取条目列表"));
  {
    // The id and the spelling differ: code looks up `suppress_images`, users type --no-images. The
    // `images` flag of `batch` has the opposite sense, since images are left out there unless
    // asked for.
    auto a = flag("suppress_images", "no-images", 0, "不导出图片");
    root.args.push_back(a);
  }
  {
    auto a =
        option("expect_library", "expect-library", 0, "LIBRARY", "只在当前库是这个目录时才继续（桌面端用）");
    a.global = true;
    // Hidden arguments are still parsed; they are only kept from what users are shown, such as the
    // completion scripts.
    a.hidden = true;
    root.args.push_back(a);
  }
  {
    auto a = option("expect_quote", "expect-quote", 0, "INPUT=QUOTE", "已确认的报价凭据（桌面端用）");
    // Each use adds one value, so quotes for several inputs can be given in one run; the record
    // collects them in a vector.
    a.repeatable = true;
    a.hidden = true;
    root.args.push_back(a);
  }
  {
    auto a = option("retry_entry", "retry-entry", 0, "KEY", "重做库里这一条（桌面端用）");
    a.hidden = true;
    root.args.push_back(a);
  }
  {
    // Stays in the grammar although it does nothing, so that a command line that still carries
    // --no-sync is not refused for an unknown option.
    auto a = flag("no_sync", "no-sync", 0, "已废弃，不再生效");
    a.hidden = true;
    root.args.push_back(a);
  }

  // The root's commands in the order its help lists them, each with its name and descriptions; the
  // rest of a command is built by its function.
  struct Top {
    const char* name;
    const char* about;
    // A plain function pointer, so the lambdas in the table must not capture anything. The
    // function receives a spec that already has its name, description and hidden mark, and its
    // result replaces that spec; it must add to what it was given and return it, or those three
    // are lost.
    CommandSpec (*build)(CommandSpec);
    // Defaults to false, so entries for visible commands can end after the function.
    bool hidden = false;
  };
  // For commands that take no arguments of their own: hands the spec back as it came.
  static constexpr auto bare = [](CommandSpec c) { return c; };
  // The order must match CommandKind, whose numbers serve as indexes: `batch` is 0, `tasks` is 26
  // and `clip`, the last, is 28. A new command needs an entry at the same place in both, plus a
  // higher kCommandCount; a swap in only one of them would pair a word with another command's
  // number.
  const Top tops[] = {
      {"batch", "批量转换：文件、文件夹、网址清单（--from-list）、集合页（--expand）", batch_command},
      {"kb", "知识库：卡片、专题、检索与综述", kb_family},
      {"library", "本机库：列出、移动、整理、检索与分类",
       [](CommandSpec c) {
         c = family(std::move(c), {{"list", "列出库里的文档"},
                                   {"index", "重建或检查索引"},
                                   {"opened", "最近打开的文档"},
                                   {"add", "把文件收进库"},
                                   {"where", "库在哪里"},
                                   {"move-to", "把库搬到新位置"},
                                   {"tidy", "整理库"},
                                   {"trash", "把文档移到回收站"},
                                   {"move", "移动文档"},
                                   {"reconvert", "重新转换库里的文档"},
                                   {"replace", "替换文档"},
                                   {"mkdir", "新建库内文件夹"},
                                   {"folder-rename", "重命名库内文件夹"},
                                   {"folder-trash", "把库内文件夹移到回收站"},
                                   {"card", "查看卡片"},
                                   {"cards", "列出卡片"},
                                   {"home", "首页"},
                                   {"topics", "列出专题"},
                                   {"export-topic", "导出专题"},
                                   {"topic", "查看专题"},
                                   {"topic-rename", "重命名专题"},
                                   {"policy", "库的处理策略"},
                                   {"saved-search", "保存的检索"}});
         library_args_define(c);
         return c;
       }},
      {"item", "条目：查看、修改、补全与引用", item_command},
      {"import", "`varo import <来源>` 整库导入", import_command},
      {"tools", "Markdown 工具：排版、翻译、摘要、导出、拆分、脱敏等", tools_family},
      {"recipe", "配方：把多个步骤串起来运行", recipe_family},
      {"engine", "本地引擎与云端引擎：状态、检查、启动、选择", engine_command},
      {"cite", "引文样式",
       [](CommandSpec c) {
         // The subcommand list has exactly one entry, so front() below is `styles`; putting
         // another name before it would move --search to that one.
         c = family(std::move(c), {{"styles", "列出可用的引文样式"}});
         c.subcommands.front().args.insert(
             c.subcommands.front().args.begin(),
             option("search", "search", 0, "名字或 ISSN", "按样式名、期刊名、标识或 ISSN 搜全部样式与期刊"));
         return c;
       }},
      {"config", "设置", config_family},
      {"prefs", "偏好：热词表、模板与写作偏好", prefs_family},
      {"backup", "云备份：把库与偏好加密备份到云端账号", backup_family},
      {"auth", "登录、退出与账号状态", auth_command},
      {"completion", "生成 shell 补全脚本",
       [](CommandSpec c) {
         auto shell = positional("shell", "SHELL", "哪种 shell");
         shell.required = true;
         // These are the names completion_script compares against. A shell added here also needs a
         // branch there, otherwise the grammar accepts a word for which no script exists.
         shell.choices = {
             {"bash", {}, ""}, {"zsh", {}, ""}, {"fish", {}, ""}, {"elvish", {}, ""}, {"powershell", {}, ""}};
         c.args = {shell};
         return c;
       }},
      {"licenses", "开源组件致谢", bare},
      {"doctor", "检查自己写的站点规则里要手动处理的问题", doctor_command, true},
      {"schema", "条目类型与字段", schema_command},
      {"siterule", "站点规则（相当于 Zotero 的 translator）：列出、检查、试跑与迁移", siterule_family},
      {"log", "查看日志、打开日志目录", log_family},
      {"upgrade", "升级到最新版本",
       [](CommandSpec c) {
         c.args = {json_flag()};
         return c;
       }},
      {"postprocess", "OCR 后处理（内部工具）", postprocess_command, true},
      {"serve", "启动 HTTP 处理引擎（daemon 模式）", serve_command},
      {"__internal-update-worker", "后台更新（内部）", bare, true},
      {"__internal-xls-render", "渲染旧版工作簿（内部）",
       [](CommandSpec c) {
         // Both are required and filled by position: the first word is the workbook to read, the
         // second the Markdown file to write.
         auto a = positional("input", "INPUT", "工作簿");
         a.required = true;
         auto b = positional("output", "OUTPUT", "Markdown 输出");
         b.required = true;
         c.args = {a, b};
         return c;
       },
       true},
      {"classify", "给输入分类（桌面端用）", classify_command, true},
      {"render-pages",
       "把 PDF 的页、或一张图片导出成图片文件（隐藏，供桌面端对照校对台显示原件；plan/003 步骤 5）。 "
       "只写不删：输出目录的清理归调用方。",
       render_pages_command, true},
      {"tasks", "云端任务：列出、取消、取回结果", tasks_command},
      {"jobs", "本机作业：列出、查看、跟随、续跑、停止、取消", jobs_family},
      {"clip",
       "网页收藏（隐藏，arch/"
       "181；插件经本机服务调它，不装插件也能用它测）：把浏览器里已经打开的页面存入本机库",
       clip_family, true},
  };
  // For the words `tasks list`, `tasks` is built with its subcommands and the others keep just a
  // name, description and hidden mark. The match looks at every word, not only the one in command
  // position, so an input file called `log` also gets the `log` command built. That costs a little
  // time and does not change the parse.
  for (const auto& t : tops) {
    CommandSpec c;
    c.name = t.name;
    c.about = t.about;
    // Set before the decision to build, so a command left unbuilt stays hidden too.
    c.hidden = t.hidden;
    // A command no word names cannot be reached by this parse: it keeps its name and descriptions (the
    // root's help lists it, a word naming it would be seen) and is not built further.
    if (!words || std::find(words->begin(), words->end(), c.name) != words->end()) c = t.build(std::move(c));
    // Added whether built or not, so the root lists all commands in table order and positions
    // agree with CommandKind in both forms of the tree.
    root.subcommands.push_back(std::move(c));
  }
  return root;
}

}  // namespace

// The form needed by code that walks the whole tree, as completion_script does; in the reduced
// form most commands would seem to have no options or subcommands.
grammar::CommandSpec cli_command() { return build_root(nullptr); }

// The pointer is used only while the tree is being built, so the result does not depend on `words`
// staying alive.
grammar::CommandSpec cli_command_for(const std::vector<std::string>& words) { return build_root(&words); }

}  // namespace varo::cli
