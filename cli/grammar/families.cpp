/*
 * Builds the declared grammar of the command-line subcommand families as data: names, help texts,
 * options, defaults and validation hooks, with no command being run here. The family and command
 * functions take a CommandSpec by value, fill it in and return it, while the augment and define
 * functions change a spec the caller already holds. Small wrappers in the anonymous namespace set
 * one ArgSpec field each and nest around option, flag and positional. Relations between arguments
 * are written as argument ids, so an id has to stay in step with the strings in required_unless
 * and conflicts. Since specs are copied when pushed into a parent, a nested command has to be
 * complete before it is pushed.
 */
#include "cli/grammar/families.h"

#include "cli/grammar/cli.h"
#include "core/knowledge/search_layer.h"

namespace varo::cli::grammar {

namespace {

// Only the help text varies between callers. The id and the long name stay "json", so commands can
// describe their own output shape without ending up with differently named flags.
ArgSpec json_arg(std::string help = "以 JSON 输出结果") { return flag("json", "json", 0, std::move(help)); }

// Takes and returns the spec by value, as the wrappers below do, so they nest without touching the
// caller's copy. For example, required(many(positional("files", ...))) first sets repeatable on a
// copy, then required on that result, and both fields survive because each wrapper writes only its
// own.
ArgSpec required(ArgSpec a) {
  a.required = true;
  return a;
}

// Sets repeatable and nothing else. An argument wrapped only in many() is not made mandatory by
// it, which is how `tools hotwords` can be declared with no inputs at all.
ArgSpec many(ArgSpec a) {
  a.repeatable = true;
  return a;
}

// Marks an argument hidden while it stays declared. Callers use it for flags such as --auto, which
// carries an empty help string.
ArgSpec hidden(ArgSpec a) {
  a.hidden = true;
  return a;
}

// Replaces the whole defaults list with one value, so a second call overwrites the first instead
// of adding to it. Defaults are text even for numbers: a limit of eight is "8", in the same form a
// user would type it.
ArgSpec with_default(ArgSpec a, std::string v) {
  a.defaults = {std::move(v)};
  return a;
}

// Replaces the choices list. Each entry is written as word, an empty middle field, then help, and
// the help may be empty when the word speaks for itself.
ArgSpec with_choices(ArgSpec a, std::vector<Choice> c) {
  a.choices = std::move(c);
  return a;
}

// The options every knowledge-base job that may be billed shares.
std::vector<ArgSpec> kb_job_args() {
  // Keep json_arg() as the last element: kb_family inserts --engine just before the end of a list
  // that finishes with these four, and relies on the final one being --json.
  return {flag("estimate", "estimate", 0, "只估算要花的额度，不做"),
          option("idempotency_key", "idempotency-key", 0, "KEY", "同一个键重复提交只做一次"),
          flag("fetch_only", "fetch-only", 0, "只取回已经做好的结果"), json_arg()};
}

}  // namespace

// Appends the folder-processing options to a command that already has its own arguments, so it
// pushes rather than assigns. tools_family calls it for inspect and compress, whose input
// positional and --json therefore stay in front.
void batch_dir_args_augment(CommandSpec& c) {
  auto type =
      option("type", "type", 0, "TYPE", "输入是文件夹时只处理这些类型（可以写多次或逗号分隔）：pdf / image");
  // Repeatable and delimiter work together: `--type pdf --type image` and `--type pdf,image` both
  // yield the two values pdf and image.
  type.repeatable = true;
  type.delimiter = ',';
  c.args.push_back(type);
  // The size stays plain text at this point, since no check or convert is attached; "0" is the
  // documented value for no limit.
  c.args.push_back(with_default(option("min_size", "min-size", 0, "MIN_SIZE",
                                       "只处理大于这个体积的文件，如 `50MB` / `1GB`（默认 0 = 不限）"),
                                "0"));
  c.args.push_back(flag("recursive", "recursive", 'r', "连子文件夹一起处理（默认只处理这一层的文件）"));
  auto depth =
      option("max_depth", "max-depth", 0, "MAX_DEPTH", "最多往下走几层（写了就会递归；0 = 只处理这一层）");
  // No default is given, and that matters: the help text says that writing the option turns
  // recursion on, with 0 meaning this level only. A default of 0 would make an absent option look
  // the same as an explicit `--max-depth 0`.
  depth.convert = check_count;
  c.args.push_back(depth);
  c.args.push_back(
      flag("strict", "strict", 0, "深度校验：动手前真正打开每个文件解析一遍，先剔除损坏的（慢但彻底）"));
  auto workers =
      option("workers", "workers", 'w', "WORKERS", "同时处理几个文件（默认 0 = 按 CPU 核数和内存自动选）");
  // `--jobs 4` is another spelling of `--workers 4`. The value is still filed under the id
  // "workers", so only that id needs to be read.
  workers.long_aliases = {"jobs"};
  workers.defaults = {"0"};
  workers.convert = check_count;
  c.args.push_back(workers);
  c.args.push_back(option("report", "report", 0, "PATH",
                          "把处理报告写到文件（.json 后缀写 JSON，否则写 Markdown "
                          "表格）：逐个文件的原大小→新大小、状态、失败原因"));
}

// Adds --font-path to an already built command. It is shared by `tools fonts` and `tools md2pdf`,
// so the listing command and the PDF export accept font folders in the same form, and the help
// text can send the user from one to the other.
void font_path_args_augment(CommandSpec& c) {
  auto a = option("font_path", "font-path", 0, "DIR",
                  "额外的字体目录（会扫描子文件夹），模板里 `#set text(font: …)` 就能用上里面的字体");
  a.repeatable = true;
  a.delimiter = ';';
  // Typst's own command line uses the same variable name, so a user who has already set it for
  // Typst does not need a second setting.
  a.env_var = "TYPST_FONT_PATHS";
  // Starts from the short help, so this has to run after option() has filled a.help. A change to
  // the short text carries over into the long one by itself.
  a.long_help =
      a.help +
      "\n\n自己买的商业字体、随项目带的字体，不用装进系统，用它指过去就行；可以写多次。也可以用环境变量 "
      "`TYPST_FONT_PATHS` 指定（多个目录用 `:` 分隔，Windows 用 `;`），两者都给时以本选项为准。\n\n"
      "拿不准认没认到：`varo tools fonts --font-path <DIR>` 列出当前能用的字体。";
  c.args.push_back(a);
}

// Fills the `backup` command. The incoming spec already carries what the caller set, and this
// function adds subcommands and marks one as required, so `varo backup` alone is not a complete
// command. The other family functions follow the same pattern.
CommandSpec backup_family(CommandSpec c) {
  c.subcommand_required = true;
  // The `auto` flag here is hidden and is unrelated to the visible `backup auto` subcommand below,
  // which views or changes the setting. A flag and a subcommand may share the word because they
  // live in different lists.
  c.subcommands.push_back(command(
      "run", "现在备份一次：当前账号的库（素材、卡片、专题）与本机偏好，加密后传到云端（导入时的原件不备份）",
      {flag("include_local_only", "include-local-only", 0,
            "库设为「仅本地处理」时也备份（默认不备份这样的库）"),
       hidden(flag("auto", "auto", 0, "")),
       json_arg(
           "以 JSON 输出到标准输出：每行一个事件（started、progress），末行 result；失败时末行是 error")}));
  c.subcommands.push_back(
      command("status", "云备份用了多少空间、每台电脑上次什么时候备份、自动备份开没开",
              {json_arg("输出一个 JSON 对象（云端的概况，外加 this_device_id、auto_backup、this_device、"
                        "local、local_only）")}));
  // The value is left optional, which gives three cases: `on`, `off`, or nothing, the last meaning
  // that the setting is only shown. Marking it required would remove the way to read the setting.
  c.subcommands.push_back(command(
      "auto", "看或设自动备份：不带值只看，`on` 打开、`off` 关闭（跟着账号走，你所有电脑上的 varo 都照它）",
      {with_choices(positional("value", "VALUE", "on 或 off；不给就只看现在的设置"),
                    {{"on", {}, "打开"}, {"off", {}, "关闭"}}),
       json_arg("输出一个 JSON 对象：`{\"on\":true,\"from\":\"cloud\"}`（from 为 cache "
                "时是这台电脑上次记下的）")}));
  c.subcommands.push_back(
      command("list", "列出云端的每一次备份",
              {json_arg("输出一个 JSON 对象：snapshots（每项 id / id_full / time / time_ms / host / "
                        "device_id / library / files / bytes）与 this_device_id")}));
  // `--into` is a named option and still mandatory, because the backup has to go to a place that
  // does not exist yet and no default could be right for that. `--snapshot` may be absent, which
  // the help defines as the most recent backup.
  c.subcommands.push_back(command(
      "restore", "把云端的备份取回到一个新位置：库放进新位置，偏好并回当前账号（已有同名的不覆盖）",
      {required(option("into", "into", 0, "新位置", "取回到哪里：一个还不存在的新位置")),
       option("snapshot", "snapshot", 0, "编号",
              "取回哪一次（`varo backup list` 里的编号）；不给就取最近一次"),
       json_arg("以 JSON 输出到标准输出：每行一个事件（progress），末行 result；失败时末行是 error")}));
  c.subcommands.push_back(command(
      "prune", "整理云备份：收掉已经没有任何一次备份在用的旧数据，腾出空间（挪进回收站，7 天后才真删）",
      {flag("dry_run", "dry-run", 0, "只估算可腾出的空间，不改动云端"), hidden(flag("auto", "auto", 0, "")),
       flag("include_local_only", "include-local-only", 0,
            "库设为「仅本地处理」时也整理（重打包要把作家的内容重新传上去；默认不做）"),
       json_arg("以 JSON 输出到标准输出：每行一个事件（started、plan、progress），末行 result；失败时末行是 "
                "error")}));
  c.subcommands.push_back(command("delete",
                                  "删掉云端的全部备份（这台电脑上的库一个字都不动）；要加 --yes 确认",
                                  {json_arg("输出一个 JSON 对象：`{\"ok\":true}`")}));
  return c;
}

// Fills the `kb` command. The subcommands that may cost credits are assembled in a vector, own
// arguments first and kb_job_args() after them. The free ones are written as a plain list.
CommandSpec kb_family(CommandSpec c) {
  c.subcommand_required = true;
  auto layer =
      with_default(option("layer", "layer", 0, "LAYER", "检索哪一层：all / item / card / chapter"), "all");
  // search_layer_parse returns a variant whose string alternative is an error message. That
  // message is passed on as the reason for refusal, while nullopt means the word was accepted.
  // Validity is thus decided by the knowledge module alone, and only the help text above repeats
  // the words, so a new layer needs its help updated here.
  layer.check = [](const std::string& v) -> std::optional<std::string> {
    auto parsed = knowledge::search_layer_parse(v);
    if (auto* message = std::get_if<std::string>(&parsed)) return *message;
    return std::nullopt;
  };
  c.subcommands.push_back(command("search", "检索库里的条目、卡片与章节",
                                  {required(positional("query", "QUERY", "要找什么")), layer,
                                   with_default(option("limit", "limit", 0, "LIMIT", "最多几条"), "8"),
                                   option("vault", "vault", 0, "VAULT", "在哪个库里找"),
                                   flag("cached", "cached", 0, "只用已有的索引"), json_arg()}));
  {
    // required and many together ask for at least one file and allow more; many alone would let an
    // empty list through.
    std::vector<ArgSpec> a = {required(many(positional("files", "FILES", "文档")))};
    // The vector returned by kb_job_args() lives until the loop ends because the range-for binds
    // it, so taking its elements by reference is fine. The push copies each one.
    for (auto& x : kb_job_args()) a.push_back(x);
    c.subcommands.push_back(command("make-cards", "从文档做知识卡片", a));
  }
  c.subcommands.push_back(command("capabilities", "查看知识库能力", {json_arg()}));
  {
    std::vector<ArgSpec> a = {required(many(positional("files", "FILES", "文档"))),
                              option("title", "title", 0, "TITLE", "专题标题")};
    for (auto& x : kb_job_args()) a.push_back(x);
    c.subcommands.push_back(command("make-topic", "从文档建专题", a));
  }
  {
    // Unlike make-topic, the files are not required here, since an update may consist of nothing
    // but `--remove`. Only the topic itself has to be named.
    std::vector<ArgSpec> a = {required(positional("topic", "TOPIC", "专题")),
                              many(positional("files", "FILES", "文档")),
                              many(option("remove", "remove", 0, "FILE", "从专题里去掉"))};
    for (auto& x : kb_job_args()) a.push_back(x);
    c.subcommands.push_back(command("update-topic", "更新专题", a));
  }
  c.subcommands.push_back(command("switch-topic", "切换当前专题",
                                  {required(positional("dir", "DIR", "专题文件夹")), json_arg()}));
  {
    std::vector<ArgSpec> a = {many(positional("cards", "CARDS", "卡片")),
                              option("search", "search", 0, "QUERY", "按检索结果挑卡片"),
                              option("theme", "theme", 0, "THEME", "综述的主题"),
                              option("vault", "vault", 0, "VAULT", "在哪个库里找")};
    for (auto& x : kb_job_args()) a.push_back(x);
    // Puts --engine in front of the trailing --json. At this point the list holds four own
    // arguments and four shared ones; a.end() - 1 is index 7, the --json flag, so --engine takes
    // index 7 and --json moves to index 8. If kb_job_args() stopped ending in --json, the option
    // would land in front of something else.
    a.insert(
        a.end() - 1,
        with_default(with_choices(option("engine", "engine", 0, "ENGINE", "用哪个引擎"),
                                  {{"auto", {}, "按设置"}, {"local", {}, "本地引擎"}, {"cloud", {}, "云端"}}),
                     "auto"));
    c.subcommands.push_back(command("synthesize", "把卡片综合成综述", a));
  }
  return c;
}

// Fills the `recipe` command. Several subcommands accept a recipe either by name or by file, and
// the arguments are marked required or optional to match.
CommandSpec recipe_family(CommandSpec c) {
  c.subcommand_required = true;
  c.subcommands.push_back(command("list", "列出配方", {json_arg()}));
  c.subcommands.push_back(
      command("info", "查看配方", {required(positional("name", "名称", "配方名")), json_arg()}));
  c.subcommands.push_back(command("verbs", "列出配方能用的动作", {json_arg()}));
  c.subcommands.push_back(
      command("validate", "检查配方文件", {required(positional("file", "文件", "配方文件"))}));
  auto bytes = option("bytes", "bytes", 0, "N", "从标准输入读多少字节");
  // The converter has to be set before the spec is placed in the list below, because the list
  // stores a copy.
  bytes.convert = check_count;
  c.subcommands.push_back(command(
      "save", "保存配方",
      {required(positional("file", "文件|-", "配方文件，- 表示标准输入")),
       option("name", "name", 0, "NAME", "配方名"), option("description", "description", 0, "TEXT", "说明"),
       flag("steps_json", "steps-json", 0, "文件里是逐步表单（JSON）"),
       flag("dry_run", "dry-run", 0, "只检查，不保存"),
       option("replace", "replace", 0, "旧名", "替换这个配方"), bytes, json_arg()}));
  // Neither the name nor --file is marked required, since either one can point at the recipe to
  // remove. This spec does not state which of them must be present.
  c.subcommands.push_back(command(
      "rm", "删除配方（移到回收站）",
      {positional("name", "名称", "配方名"), option("file", "file", 0, "路径", "配方文件"), json_arg()}));
  c.subcommands.push_back(command("assist", "用一句话让 AI 写配方",
                                  {required(positional("text", "文字", "想做什么")), json_arg()}));
  {
    // The name is needed unless the recipe comes from a file. "recipe_file" is the id of that
    // option, not its long name, which is --file: renaming the id below without changing this
    // string would break the link, while changing the long name would not.
    auto name = positional("name", "NAME", "配方名");
    name.required = true;
    name.required_unless = "recipe_file";
    c.subcommands.push_back(
        command("run", "运行配方",
                {name, positional("input", "INPUT", "输入"),
                 option("recipe_file", "file", 'f', "FILE|-", "从文件（- 为标准输入）读配方"),
                 many(option("set", "set", 0, "K=V", "设置配方参数")),
                 option("output", "output", 'o', "OUTPUT", "产物放到这里"),
                 option("output_dir", "output-dir", 0, "DIR", "产物放进这个文件夹"),
                 flag("dry_run", "dry-run", 0, "只检查并估价，不运行"), json_arg()}));
  }
  return c;
}

// Fills the `tools` command. Most tools go through the local add() helper, and the ones that need
// further changes to the whole CommandSpec are built by hand and pushed. The loop at the end
// visits the finished list, so a tool has to be registered above it, otherwise its
// extra_words_only is not set.
CommandSpec tools_family(CommandSpec c) {
  c.subcommand_required = true;
  // Registers one tool and appends --json last. An argument list given to add() must therefore not
  // contain json_arg() already, or the tool would carry the flag twice. Tools that call command()
  // directly have to supply the flag themselves and pass the same final true.
  auto add = [&](std::string name, std::string about, std::vector<ArgSpec> args = {}) {
    args.push_back(json_arg());
    c.subcommands.push_back(command(std::move(name), std::move(about), std::move(args), true));
  };
  add("list", "列出全部工具");
  add("info", "查看一个工具的说明", {positional("name", "NAME", "工具名")});
  {
    // Built by hand because font_path_args_augment needs the CommandSpec itself. The spec is
    // augmented first and pushed afterwards; changing `fonts` after the push would leave the
    // stored copy as it was.
    CommandSpec fonts = command(
        "fonts", "列出能用的字体",
        {positional("filter", "关键词", "只列名字里含这个词的字体（不分大小写）；不给就全列"), json_arg()},
        true);
    font_path_args_augment(fonts);
    c.subcommands.push_back(fonts);
  }
  // Returns a newly built pair on each call, so lint and t2s can move the elements out without
  // affecting one another. As with the batch options, the depth has no default, which keeps "not
  // given" apart from 0.
  auto dir_args = [] {
    auto depth = option("max_depth", "max-depth", 0, "N",
                        "输入是文件夹时最多往下走几层（写了就会递归；0 = 只处理这一层）");
    depth.check = check_unsigned(0, 4294967295ULL);
    return std::vector<ArgSpec>{flag("recursive", "recursive", 'r',
                                     "输入是文件夹时连子文件夹一起处理（默认只处理这一层的 Markdown）"),
                                depth};
  };
  // One source for the six preset words, used for both --style and --preset of lint, so the two
  // options cannot come to accept different words.
  auto presets = [] {
    return std::vector<Choice>{{"default", {}, ""}, {"wechat", {}, ""}, {"blog", {}, ""},
                               {"book", {}, ""},    {"talk", {}, ""},   {"paper", {}, ""}};
  };
  std::vector<ArgSpec> lint_args = {
      many(positional("inputs", "INPUTS", "Markdown 文件或文件夹")),
      flag("check", "check", 0, "只检查并列出问题，不改"),
      flag("fix", "fix", 0, "直接改输入文件（默认另存一份）"),
      with_choices(option("style", "style", 0, "STYLE", "排版预设"), presets()),
      flag("force", "force", 0, "已有更新的产物也重做"),
      flag("keep_existing", "keep-existing", 0, "要写的副本已存在时不写、报错")};
  for (auto& d : dir_args()) lint_args.push_back(std::move(d));
  lint_args.push_back(with_choices(option("preset", "preset", 0, "PRESET", "排版规则集"), presets()));
  add("lint", "版式检查与修正（免费）", std::move(lint_args));
  {
    // The input and output handling mirrors lint, but there is no --check here. --variant has no
    // default, so leaving it out stays distinguishable from asking for `terms`.
    std::vector<ArgSpec> t2s_args = {
        many(positional("inputs", "INPUTS", "Markdown 文件或文件夹")),
        with_choices(option("variant", "variant", 0, "VARIANT", "转换方式"),
                     {{"terms", {}, "按词转换"}, {"glyph", {}, "逐字转换"}}),
        flag("fix", "fix", 0, "直接改输入文件（默认另存一份）"),
        flag("force", "force", 0, "已有更新的产物也重做"),
        flag("keep_existing", "keep-existing", 0, "要写的副本已存在时不写、报错")};
    for (auto& d : dir_args()) t2s_args.push_back(std::move(d));
    add("t2s", "繁体转简体", std::move(t2s_args));
  }
  {
    // The AI text tools: files, a prompt, a forced rerun, a price-only run.
    auto ai_args = [](std::vector<ArgSpec> own) {
      // The order is inputs, the tool's own options, then --force and --estimate; add() appends
      // --json after that. For translate this gives seven arguments: inputs, target, prompt,
      // glossary, force, estimate, json. --json is left out here because add() supplies it.
      std::vector<ArgSpec> a = {many(positional("inputs", "INPUTS", "要处理的 Markdown 文件（可以写多个）"))};
      for (auto& x : own) a.push_back(std::move(x));
      a.push_back(flag("force", "force", 0, "已有比原文新的产物也重做"));
      a.push_back(flag("estimate", "estimate", 0, "只估算要花的额度，不处理"));
      return a;
    };
    add("translate", "翻译（消耗 AI 点数）",
        ai_args({with_default(option("target", "target", 0, "LANG", "目标语言"), "中文"),
                 option("prompt", "prompt", 0, "PROMPT",
                        "翻译要求，一句话（如 \"更口语化、保留专业术语\"）；list 列出可用的"),
                 option("glossary", "glossary", 0, "FILE",
                        "术语表（每行「术语,译名」；只有术语 = 保留原文不译）")}));
    add("improve", "AI 优化（消耗 AI 点数）",
        ai_args({option("prompt", "prompt", 0, "PROMPT",
                        "改写模板：writing_master / subtitle_to_article / subtitle_polish / meeting_notes / "
                        "ai_flavor_check，或存过的模板；list 列出")}));
    // The four flags form two pairs, length and kind of document, but no conflicts are declared
    // between them. The help of --prompt also depends on a custom prompt being accepted alongside
    // them.
    add("summarize", "摘要（消耗 AI 点数）",
        ai_args({flag("simple", "simple", 0, "只要简版"), flag("detail", "detail", 0, "只要详版"),
                 flag("academic", "academic", 0, "按学术论文摘要"),
                 flag("general", "general", 0, "按普通文档摘要"),
                 option("prompt", "prompt", 0, "PROMPT",
                        "自定义摘要提示词（可与上面四个开关同用）；list 列出")}));
  }
  {
    auto site_limit =
        with_default(option("site_limit", "site-limit", 0, "N", "整站扫描时最多看多少个页面"), "500");
    // The lower bound of 1 rules out a scan of zero pages, and the default of 500 lies inside the
    // range. If either bound changes, the default has to stay within it.
    site_limit.check = check_unsigned(1, 1000000);
    auto max_size = with_default(
        option("max_file_size", "max-file-size", 0, "MB", "单个文件的大小上限（MB），更大的跳过"), "500");
    // The upper bound is the largest 64-bit unsigned value, so in practice this only demands a
    // number that is not zero. A zero limit would leave no room for a file with any content.
    max_size.check = check_unsigned(1, UINT64_MAX);
    add("download", "批量下载网页或整站里的 PDF（免费）",
        {required(positional("url", "网址", "从这个网页（加 --site：整个站点）下载")),
         with_default(option("type", "type", 0, "ASSET_TYPE", "下载哪类文件（目前只有 pdf）"), "pdf"),
         flag("site", "site", 0, "扫描整个站点，不只这一页"), site_limit,
         option("output", "output", 'o', "DIR", "存到这个文件夹（不写：_assets/<时间戳>/）"), max_size});
  }
  // The inputs are optional because the command does two jobs: with documents it extracts words,
  // and without them it works on the cloud word library through options such as --export, --delete
  // and --clear.
  add("hotwords", "热词提取（消耗 AI 点数）",
      {many(positional("inputs", "INPUTS", "要提取热词的文档或字幕（不写：查看云端热词库）")),
       option("export", "export", 0, "FILE", "把热词库导出成词表文件（- 打印出来）"),
       with_default(option("limit", "limit", 0, "N", "最多显示或导出多少个（默认 200）"), "200"),
       option("library", "library", 0, "NAME", "词库名称或标题（不写：默认词库）"),
       many(option("delete", "delete", 0, "WORD", "删掉这个词（精确匹配，可写多次）")),
       flag("clear", "clear", 0, "清空词库里的全部词（词库保留）"),
       flag("libraries", "libraries", 0, "列出全部词库和词数"), flag("yes", "yes", 'y', "不再确认")});
  add("formulas", "把 Markdown 里的公式画成图片（免费）",
      {required(positional("input", "INPUT", "Markdown 文件")),
       option("out_dir", "out-dir", 0, "DIR",
              "图片放进这个文件夹，画过的不再画（不写：文件旁的 _formulas/）"),
       with_default(option("color", "color", 0, "RRGGBB", "公式的颜色（六位十六进制）"), "000000"),
       with_default(option("background", "background", 0, "RRGGBB", "底色，与显示图片的页面一致"), "ffffff"),
       with_default(option("size", "size", 0, "PT", "字号（磅）"), "11")});
  add("screenshot", "网页截图",
      {required(positional("url", "URL", "要截图的网页地址")),
       option("output", "output", 'o', "OUTPUT", "截图存到这里（不写：_output/<时间>/ 下按网址起名）")});
  // back() is whatever was added last, so this line has to follow the screenshot registration
  // directly. Another add() placed in between would hand the alias `ss` to that tool instead.
  c.subcommands.back().aliases = {"ss"};
  // The options every export tool shares, then each tool's own.
  auto export_args = [](std::vector<ArgSpec> own) {
    // This list already ends with --json, so it goes to command() directly and must not be passed
    // to add(), which would append the flag a second time. The tool's own options sit between the
    // four shared ones and --json.
    std::vector<ArgSpec> a = {many(positional("inputs", "INPUT", "Markdown 文件、文件夹或通配符")),
                              option("output", "output", 'o', "OUTPUT", "产物写到这里（只能有一个输入）"),
                              option("out_dir", "out-dir", 0, "DIR", "产物放进这个文件夹"),
                              flag("replace", "replace", 0, "替换已有的文件（旧的移到回收站）")};
    for (auto& x : own) a.push_back(std::move(x));
    a.push_back(json_arg());
    return a;
  };
  auto style = [] { return option("style", "style", 0, "STYLE", "样式：色系名、存过的样式或样式文件"); };
  // Built in a lambda with a body because the check has to be set on the spec after option()
  // returns. The range 1 to 6 matches the heading levels that Markdown has.
  auto toc_depth = [] {
    auto d = option("toc_depth", "toc-depth", 0, "N", "目录列到第几级标题（1-6）");
    d.check = check_unsigned(1, 6);
    return d;
  };
  auto bib = [] {
    return std::vector<ArgSpec>{option("bib", "bib", 0, "FILE", "参考文献数据（BibTeX / hayagriva）"),
                                option("bib_style", "bib-style", 0, "STYLE", "引文样式"),
                                flag("bib_full", "bib-full", 0, "列出数据里的全部条目")};
  };
  // Registers five exporters from one loop, choosing options by name. Read tool by tool, md2epub
  // gets --style and --toc-depth, md2wechat only --style, and md2docx only the three bibliography
  // options. md2html has --style, --original, the two table-of-contents flags and --toc-depth.
  // md2pdf has the same without --original, plus the bibliography options and its own block.
  for (const char* n : {"md2pdf", "md2html", "md2epub", "md2wechat", "md2docx"}) {
    std::string name = n;
    // The description comes from the name: substr(3) drops "md2", so "md2pdf" gives "pdf".
    // md2wechat is spelled out, as the bare word would not tell the user that the result is HTML.
    // A new name in the loop has to begin with a three-character prefix for this to work.
    std::string about =
        std::string("Markdown 转 ") + (name == "md2wechat" ? "公众号文章 HTML" : name.substr(3));
    // Declared inside the loop so that each exporter starts with an empty list; it is moved away
    // when the command is built.
    std::vector<ArgSpec> own;
    if (name != "md2docx") own.push_back(style());
    if (name == "md2html") own.push_back(flag("original", "original", 0, "导出收藏时存下的原网页"));
    if (name == "md2html" || name == "md2pdf") {
      // Two separate flags rather than one leave three cases open: asked for, refused, or not
      // mentioned. A single flag could not tell the last two apart.
      own.push_back(flag("toc", "toc", 0, "正文前加目录"));
      own.push_back(flag("no_toc", "no-toc", 0, "不加目录"));
    }
    if (name != "md2wechat" && name != "md2docx") own.push_back(toc_depth());
    if (name == "md2docx" || name == "md2pdf")
      for (auto& b : bib()) own.push_back(std::move(b));
    if (name == "md2pdf") {
      own.push_back(flag("no_remote_images", "no-remote-images", 0, "不下载网络图片"));
      own.push_back(many(option("asset_dir", "asset-dir", 0, "DIR", "样式可以读文件的文件夹（可写多次）")));
      own.push_back(hidden(flag("no_style_assets", "no-style-assets", 0, "样式不读任何文件")));
      own.push_back(with_choices(option("notes", "notes", 0, "MODE", "脚注放哪里"),
                                 {{"footnote", {}, "页脚"}, {"endnote", {}, "文末"}}));
      // The group level only makes sense for endnotes, as its help says, but that link to --notes
      // is not declared here. The check covers the number alone, so 1 and 2 pass and 3 is refused.
      auto group = option("notes_group", "notes-group", 0, "N", "尾注按第几级标题重新编号（1 或 2）");
      group.check = check_unsigned(1, 2);
      own.push_back(group);
      own.push_back(option("toc_exclude", "toc-exclude", 0, "REGEX", "标题匹配的不进目录"));
      own.push_back(flag("no_figure_caption", "no-figure-caption", 0, "单独一行的图不把说明当图注"));
      own.push_back(option("bleed", "bleed", 0, "LENGTH", "出血（mm、cm、pt、in 或 em）"));
      own.push_back(
          with_choices(option("pdf_standard", "pdf-standard", 0, "STANDARD", "PDF 标准"),
                       {{"a-2b", {}, ""}, {"a-3b", {}, ""}, {"ua-1", {}, ""}, {"pdf-1.7", {}, ""}}));
    }
    CommandSpec e = command(n, about, export_args(std::move(own)), true);
    // Has to happen between building the spec and pushing it, since the push stores a copy. For
    // md2pdf this places --font-path after --json.
    if (name == "md2pdf") font_path_args_augment(e);
    c.subcommands.push_back(e);
  }
  // md2zip and md2md have no options of their own, so they pass an empty list and receive only the
  // shared ones. They are outside the loop above, and none of its name tests has to account for
  // them.
  c.subcommands.push_back(command("md2zip", "Markdown 连同图片打包成 ZIP", export_args({}), true));
  c.subcommands.push_back(command("md2md", "Markdown 整理成标准 Markdown", export_args({}), true));
  add("merge", "合并多个文件",
      {many(positional("inputs", "INPUTS", "Markdown 或 PDF 文件、文件夹或通配符，按写的顺序合并")),
       option("output", "output", 'o', "OUTPUT", "合并结果写到这里（已有的会被覆盖）"),
       option("manifest", "manifest", 0, "FILE", "清单文件：每行一个路径，`#` 为注释"),
       flag("no_source_comment", "no-source-comment", 0, "不在每篇前加来源注释（仅 Markdown）")});
  {
    // Words and help texts come from split_mode_value, so the command line follows that table. The
    // list of modes is still written out here: a new SplitMode has to be added to the loop before
    // it can be chosen. The default "heading" below is a literal and must stay equal to one of
    // these words.
    std::vector<Choice> modes;
    for (SplitMode m : {SplitMode::Heading, SplitMode::PageBreak, SplitMode::Bookmark})
      modes.push_back({std::string(split_mode_value(m).word), {}, std::string(split_mode_value(m).help)});
    auto level = option("level", "level", 0, "N", "按第几级标题拆（1-6，不给就自动选）");
    level.check = check_unsigned(1, 6);
    auto every = option("every", "every", 0, "N", "PDF 每 N 页一份");
    // Starts at 1 because a part with zero pages would never advance through the document.
    every.check = check_unsigned(1, 4294967295ULL);
    add("split", "按标题、分页或书签拆分",
        {positional("input", "INPUT", "要拆的 Markdown 或 PDF 文件"),
         with_default(with_choices(option("by", "by", 0, "MODE", "按什么拆"), modes), "heading"), level,
         option("pages", "pages", 0, "RANGES", "PDF 按页码范围拆，如 1-10,11-20"), every,
         option("output", "output", 'o', "DIR", "拆出的文件放进这个文件夹（默认放在输入旁边）")});
  }
  {
    // Declared separately from the --type of batch_dir_args_augment because scan knows many more
    // kinds of file. The splitting rule is the same: `--type pdf,web` and `--type pdf --type web`
    // mean the same.
    auto type =
        option("type", "type", 0, "TYPE",
               "只列这些类型（可以写多次或逗号分隔）：keynote / pdf / image / audio / office / ebook / "
               "markdown / web / other");
    type.repeatable = true;
    type.delimiter = ',';
    auto depth = option("max_depth", "max-depth", 0, "N", "最多往下走几层（写了就会递归；0 = 只看这一层）");
    depth.convert = check_count;
    // In --null the short name is '0' in quotes, the digit character, which makes `-0` available
    // as with xargs. The plain 0 in the other declarations is the null character and stands for no
    // short name, so dropping the quotes would remove the short form.
    add("scan", "扫描文件夹里的文档",
        {with_default(positional("folder", "FOLDER", "要扫描的文件夹"), "."),
         with_choices(option("format", "format", 0, "FORMAT", "输出格式"),
                      {{"text", {}, ""}, {"md", {}, ""}, {"csv", {}, ""}, {"json", {}, ""}}),
         type, option("min_size", "min-size", 0, "MIN_SIZE", "只列不小于这个体积的文件，如 `50MB` / `1GB`"),
         flag("recursive", "recursive", 'r', "连子文件夹一起扫描（默认只看这一层）"), depth,
         flag("strict", "strict", 0, "真正打开每个文件解析一遍（慢但彻底）"),
         flag("null", "null", '0', "只输出合法文件的路径，每个后面跟一个 NUL 字节（交给 xargs -0）")});
  }
  {
    // Built by hand, then extended, then pushed, as with fonts. inspect and compress take their
    // folder options from the same function, so a change there reaches both.
    CommandSpec inspect =
        command("inspect", "检查文件夹里的文档",
                {positional("input", "INPUT", "PDF、图片、Markdown 文件或文件夹"), json_arg()}, true);
    batch_dir_args_augment(inspect);
    c.subcommands.push_back(inspect);
    CommandSpec compress = command(
        "compress", "压缩 PDF 与图片",
        {positional("input", "INPUT", "PDF、图片或文件夹"), json_arg(),
         option("output", "output", 'o', "OUTPUT", "输出路径（只对单个文件有效；已有的文件不会被覆盖）"),
         flag("force", "force", 0, "已有较新的产物也重新处理")},
        true);
    batch_dir_args_augment(compress);
    // No default is set, so an omitted quality can be told apart from any number in the range,
    // including 0, which is a valid request.
    auto q = option("quality", "quality", 0, "QUALITY", "压缩质量（0-100）");
    q.check = check_unsigned(0, 100);
    compress.args.push_back(q);
    c.subcommands.push_back(compress);
  }
  // Inputs are not marked required, and the mode flags --scan, --apply and --verify are
  // independent. --rules may be repeated but has no delimiter, so `--rules phone,email` remains
  // one value at this stage, unlike the --type options above, which are split by the grammar.
  add("redact", "按规则脱敏",
      {many(positional("inputs", "INPUTS", "要检测或脱敏的 Markdown / 文本文件")),
       flag("scan", "scan", 0, "只检测、不改动（默认）"), flag("apply", "apply", 0, "按映射表替换，另存一份"),
       flag("verify", "verify", 0, "反查已脱敏的文件有没有残留"),
       option("map", "map", 0, "MAP", "映射表：本地文件（Markdown 表格或 YAML），或 `-` 从管道读"),
       many(option("rules", "rules", 0, "RULES",
                   "启用哪些规则（逗号分隔）：phone,id-card,email,bank-card,url,all")),
       option("rules_file", "rules-file", 0, "FILE", "自定义正则规则（YAML）"),
       option("output", "output", 'o', "OUTPUT", "--apply 只有一个输入时的输出路径"),
       with_choices(option("on_miss", "on-miss", 0, "ACTION", "映射表没覆盖到的隐私信息怎么办"),
                    {{"warn", {}, "提醒"}, {"fail", {}, "失败"}, {"mask", {}, "照样遮盖"}}),
       with_default(option("mask", "mask", 0, "TEXT", "遮盖用的文字"), "[已删除]")});
  // Every tool declares its options, so a word among its inputs that looks like an option is a
  // mistyped one.
  for (auto& sub : c.subcommands)
    if (sub.accept_extra) sub.extra_words_only = true;
  return c;
}

// Fills the `prefs` command. The small lambdas each return a fresh spec, so the same argument
// reads the same in the subcommands that share it. The word tables form a second level of
// subcommands below.
CommandSpec prefs_family(CommandSpec c) {
  c.subcommand_required = true;
  auto kind = [] { return required(positional("kind", "KIND", "哪一类偏好（`varo prefs kinds` 列出）")); };
  auto handle = [] { return required(positional("handle", "名或slug", "哪一条：名字或 slug")); };
  // The id is "stdin" while the name shown to the user is a dash, because the only documented
  // value is `-`, meaning that the content is read from a pipe. --file is the other way to supply
  // content.
  auto content = [] { return positional("stdin", "-", "写 `-` 从管道读内容"); };
  auto file = [] { return option("file", "file", 0, "路径", "从这个文件读内容"); };
  auto bytes = [] {
    auto b = option("bytes", "bytes", 0, "字节数", "从管道读多少字节");
    b.convert = check_count;
    return b;
  };
  c.subcommands.push_back(command("kinds", "偏好的种类", {json_arg()}));
  c.subcommands.push_back(
      command("list", "列出偏好", {option("kind", "kind", 0, "类别", "只列这一类"), json_arg()}));
  c.subcommands.push_back(command(
      "show", "查看一项偏好",
      {kind(), handle(), flag("builtin", "builtin", 0, "看内置的那一条（和自己存的同名时）"), json_arg()}));
  c.subcommands.push_back(command(
      "new", "新建偏好",
      {kind(), required(positional("name", "名", "新偏好的名字")), content(), file(), bytes(), json_arg()}));
  // Here "name" is an option holding the new name, and the entry to change is found through the
  // handle. In `prefs new` the same id is a required positional, because there is no existing
  // entry to refer to.
  c.subcommands.push_back(command(
      "set", "修改偏好",
      {kind(), handle(), content(), option("name", "name", 0, "新名", "改名"), file(), bytes(), json_arg()}));
  c.subcommands.push_back(command("rm", "删除偏好", {kind(), handle(), json_arg()}));
  c.subcommands.push_back(command(
      "assist", "用一句话让 AI 写偏好",
      {kind(), required(positional("description", "一句话", "写一句话说说想要什么样的")), json_arg()}));
  c.subcommands.push_back(command(
      "import", "从云端导入偏好",
      {flag("from_cloud", "from-cloud", 0, "把以前在网页版存的配置搬到本机（已有同名的跳过）"), json_arg()}));
  // A command with subcommands of its own. It is kept in a local variable until all of them are
  // attached and only then pushed into c near the end of the function; anything added to it after
  // that push would be lost.
  CommandSpec words = command("words", "术语表", {});
  words.subcommand_required = true;
  auto format = with_choices(option("format", "format", 0, "FORMAT", "文件格式"),
                             {{"txt", {}, ""}, {"csv", {}, ""}, {"tsv", {}, ""}, {"json", {}, ""}});
  // Built once and copied into the subcommands of `words`. It has to stay unmoved, because the
  // loop and the commands after it go on using it.
  auto table = required(positional("table", "TABLE", "哪张表"));
  words.subcommands.push_back(command(
      "list", "列出表里的词",
      {table, with_default(option("limit", "limit", 0, "N", "最多列几条（0 = 全部）"), "100"), json_arg()}));
  // The fields of one word, shared by add and edit (edit leaves a field
  // alone when its option is absent).
  auto entry_args = [](bool edit) {
    auto yes_no = [](std::string id, std::string name, std::string help) {
      // A yes/no option with a third case, which edit needs in order to leave a field alone.
      // `--no-translate` alone gives "true" through default_missing, `--no-translate=false` gives
      // "false", and leaving it out gives no value.
      auto a = with_choices(option(std::move(id), std::move(name), 0, "BOOL", std::move(help)),
                            {{"true", {}, ""}, {"false", {}, ""}});
      a.value_optional = true;
      // Because the value is optional, it must be attached with an equals sign. Otherwise, in
      // `--no-translate WORD`, the following word could be taken as the value of the option
      // instead of as the term.
      a.requires_equals = true;
      a.default_missing = {"true"};
      return a;
    };
    auto frequency = option("frequency", "frequency", 0, "N", "词频（1 起的整数）");
    frequency.check = check_unsigned(1, 4294967295ULL);
    // add and edit receive the same ids in the same order; the flag changes only the help wording
    // in this list. For edit, an empty value is documented as removing the field, so an empty
    // string and an absent option must not be treated alike.
    std::vector<ArgSpec> v = {
        many(option("translation", "translation", 0, "LANG=TEXT", "译法：语言=译文（可写多次）")),
        many(option("alias", "alias", 0, "ALIAS", "别名（可写多次）")),
        many(option("tag", "tag", 0, "TAG", "标签（可写多次）")),
        option("category", "category", 0, "TEXT", edit ? "类别（给空值就去掉）" : "类别"),
        option("note", "note", 0, "TEXT", edit ? "备注（给空值就去掉）" : "备注"),
        option("context", "context", 0, "TEXT", edit ? "语境（给空值就去掉）" : "语境"),
        option("pronunciation", "pronunciation", 0, "TEXT", edit ? "读音（给空值就去掉）" : "读音"),
        frequency,
        yes_no("no_translate", "no-translate", "翻译时保留原词不译"),
        yes_no("case_sensitive", "case-sensitive", "区分大小写"),
    };
    // Only edit can remove what is already there. Translations are cleared one language at a time
    // and so take a value, while aliases and tags are cleared as a whole and are plain flags.
    if (edit) {
      v.push_back(many(
          option("clear_translation", "clear-translation", 0, "LANG", "去掉这种语言的译法（可写多次）")));
      v.push_back(flag("clear_aliases", "clear-aliases", 0, "去掉全部别名"));
      v.push_back(flag("clear_tags", "clear-tags", 0, "去掉全部标签"));
    }
    return v;
  };
  // Registers add first and edit second. The vector is rebuilt in each pass, which allows it to be
  // moved into the command.
  for (bool edit : {false, true}) {
    std::vector<ArgSpec> a = {table, required(positional("term", "TERM", "词"))};
    for (auto& x : entry_args(edit)) a.push_back(std::move(x));
    a.push_back(json_arg());
    words.subcommands.push_back(command(edit ? "edit" : "add", edit ? "改一个词" : "加一个词", std::move(a)));
  }
  words.subcommands.push_back(
      command("rm", "删词", {table, required(many(positional("terms", "TERMS", "词"))), json_arg()}));
  words.subcommands.push_back(command("on", "启用这张表", {table, json_arg()}));
  words.subcommands.push_back(command("off", "停用这张表", {table, json_arg()}));
  words.subcommands.push_back(command(
      "import", "从文件导入", {table, required(positional("file", "FILE", "文件")), format, json_arg()}));
  words.subcommands.push_back(
      command("export", "导出到文件",
              {table, required(positional("out", "OUT", "写到哪里")), format,
               flag("replace", "replace", 0, "替换已有的文件（旧的移到回收站）"), json_arg()}));
  c.subcommands.push_back(words);
  return c;
}

CommandSpec config_family(CommandSpec c) {
  c.subcommand_required = true;
  c.subcommands.push_back(command("list", "列出设置", {positional("tool", "TOOL", "只看这个工具的设置")}));
  c.subcommands.push_back(command("paths", "各个目录在哪里", {json_arg()}));
  c.subcommands.push_back(command("export-dir", "导出目录",
                                  {positional("folder", "FOLDER", "新的导出目录"),
                                   flag("default", "default", 0, "恢复默认"), json_arg()}));
  c.subcommands.push_back(command(
      "transcribe-hotwords", "转写默认热词表",
      {positional("handle", "HANDLE", "热词表"), flag("off", "off", 0, "不用默认热词表"), json_arg()}));
  c.subcommands.push_back(
      command("original", "原件复制还是引用",
              {with_choices(positional("mode", "MODE", "copy 或 reference"),
                            {{"copy", {}, "复制原件进库"}, {"reference", {}, "只记原件的位置"}}),
               json_arg()}));
  // Shared by the two BOOL options of `cite`. Unlike the yes/no options of the word tables, these
  // set no value for a bare option, so the word is written out, as in `--urls true`. Without a
  // default, an omitted option remains distinct from "false".
  std::vector<Choice> tf = {{"true", {}, ""}, {"false", {}, ""}};
  c.subcommands.push_back(command(
      "cite", "引文设置",
      {option("style", "style", 0, "STYLE", "默认引文样式"), option("locale", "locale", 0, "LOCALE", "语言"),
       with_choices(option("copy_html", "copy-html", 0, "BOOL", "复制时带 HTML"), tf),
       with_choices(option("urls", "urls", 0, "BOOL", "引文里带网址"), tf),
       flag("reset", "reset", 0, "恢复默认"), json_arg()}));
  // Another nested command, with its own required subcommand. It follows the same order: fill it
  // first, push it afterwards.
  CommandSpec csl = command("csl", "自定义 CSL 样式", {});
  csl.subcommand_required = true;
  csl.subcommands.push_back(command("list", "列出自定义样式", {json_arg()}));
  csl.subcommands.push_back(
      command("add", "加一个样式", {required(positional("path", "PATH", "CSL 文件")), json_arg()}));
  csl.subcommands.push_back(
      command("rm", "删一个样式", {required(positional("id", "ID", "样式 id")), json_arg()}));
  c.subcommands.push_back(csl);
  return c;
}

CommandSpec clip_family(CommandSpec c) {
  c.subcommand_required = true;
  // These three specs are built ahead of the `save` command only to keep its argument list
  // readable. None of them is required, so a plain save needs just the address and the HTML file.
  auto into = option("into", "into", 0, "FOLDER",
                     "进库时放进库里的这个文件夹（`docs/` 下的相对路径，同主命令的 `--into`）");
  auto output = option("output", "output", 'o', "FILE",
                       "不进库，写到这个文件（给金样与脚本用：不建条目信息、不联网；文件已在就整份覆盖）");
  auto expect =
      option("expect_library", "expect-library", 0, "ROOT",
             "只往这个库里收（库根路径）：当前账号的库不是它就不收（原因码 `library_switched`），同主命令");
  c.subcommands.push_back(command(
      "save", "把一个已经存下的页面收进本机库",
      {required(positional("url", "URL",
                           "页面的网址（浏览器地址栏里的那个；写进 `source_url`，同一网址再收按它认旧份）")),
       required(positional("html", "HTML", "页面 HTML 文件（UTF-8）")), into, output,
       json_arg("以 JSON 输出结果（一行，与转换主命令的结果行同形）；失败时最后一行带原因码"), expect}));
  auto port = option("port", "port", 0, "PORT",
                     "监听的端口（`0` 由系统挑一个空闲的，实际端口写进 `<数据根>/clip/service.json`）");
  // Zero is inside the range on purpose: it is the usual request for the system to pick a free
  // port, and the help says where the real number is then written. 65535 is the highest TCP port.
  // No default is declared, so an absent option is not the same as `--port 0`.
  port.check = check_unsigned(0, 65535);
  c.subcommands.push_back(
      command("serve",
              "本机收藏服务（arch/181 §6）：只在 127.0.0.1 上听，插件配对之后经它把页面存入本机"
              "库。单实例；端口被占就报错 退出，不换端口。桌面端起停它",
              {port}));
  c.subcommands.push_back(command("paired", "列出配好对的浏览器与撤销过的来源", {json_arg()}));
  c.subcommands.push_back(command("unpair", "撤销一个配好对的浏览器",
                                  {required(positional("id", "ID", "配对 id（见 `varo clip paired`）"))}));
  // --manifest is an option, yet it is required: the wrappers first limit it to three browsers and
  // then make it mandatory, so no browser is assumed when the user names none.
  c.subcommands.push_back(
      command("native-host", "打印一个浏览器的本机消息清单",
              {required(with_choices(option("manifest", "manifest", 0, "BROWSER", "给哪个浏览器的清单"),
                                     {{"chrome", {}, ""}, {"edge", {}, ""}, {"firefox", {}, ""}}))}));
  c.subcommands.push_back(
      command("reconnect", "恢复一个撤销过的来源",
              {required(positional("id", "ID",
                                   "撤销记录的 id（见 `varo clip paired --json` 里 `revoked` 的那一条）"))}));
  c.subcommands.push_back(command("safari-claim", "给 Safari 插件发一个配对"));
  c.subcommands.push_back(command("extension", "准备解压好的 Chromium 插件", {json_arg()}));
  return c;
}

// Fills the `siterule` command. check demands at least one path, while test may be called without
// a target, which its help defines as running all the cases.
CommandSpec siterule_family(CommandSpec c) {
  c.subcommand_required = true;
  c.subcommands.push_back(command("list", "列出内置与自己写的站点规则及其状态", {json_arg()}));
  c.subcommands.push_back(command("check", "检查规则文件",
                                  {required(many(positional("paths", "PATHS", "规则文件"))), json_arg()}));
  c.subcommands.push_back(command("schema", "列出规则能填的字段与正文段落",
                                  {json_arg(), flag("markdown", "markdown", 0, "以 Markdown 表格输出")}));
  c.subcommands.push_back(command(
      "test", "跑规则自带的测试用例",
      {positional("target", "TARGET", "规则 id（`siterules` 里的）或规则文件路径；不给就全跑"), json_arg()}));
  c.subcommands.push_back(command("run", "在一个存下的页面上逐步试一遍提取",
                                  {required(positional("page", "PAGE", "存下的 .html 页面")),
                                   option("url", "url", 0, "URL", "页面的网址（用来挑规则）"), json_arg()}));
  c.subcommands.push_back(
      command("migrate", "把第一版格式的规则文件转成第二版",
              {required(positional("path", "PATH", "第一版格式的规则文件")), json_arg()}));
  return c;
}

CommandSpec log_family(CommandSpec c) {
  c.subcommand_required = true;
  c.subcommands.push_back(command("open", "在文件管理器里打开日志目录", {json_arg()}));
  // The destination is optional and may be a file or a folder; when it is missing, the help
  // promises the download directory. No default is declared here because that directory depends on
  // the machine.
  c.subcommands.push_back(
      command("export", "把日志（隐去个人信息后）打包成 ZIP",
              {positional("output", "OUTPUT", "写到哪里（文件或文件夹；不给就放进下载目录）"), json_arg()}));
  return c;
}

// Fills the `jobs` command. Two kinds of id appear and are not interchangeable: show, resume and
// cancel take a job under the argument id "id", while follow and stop take a background run under
// "run".
CommandSpec jobs_family(CommandSpec c) {
  c.subcommand_required = true;
  auto state = option("state", "state", 0, "STATE", "只列这个状态的作业");
  // Assigning the field directly has the same effect as with_choices. There is no default, so
  // leaving --state out means that no state was asked for, and the listing is not narrowed.
  state.choices = {{"running", {}, "在跑"},  {"interrupted", {}, "中断了"}, {"succeeded", {}, "做完了"},
                   {"failed", {}, "失败了"}, {"cancelled", {}, "取消了"},   {"unreadable", {}, "记录读不懂"}};
  auto limit = with_default(option("limit", "limit", 0, "LIMIT", "最多列出几条"), "50");
  limit.convert = check_count;
  c.subcommands.push_back(command("list", "列出最近的作业（新的在前）", {state, limit, json_arg()}));
  c.subcommands.push_back(
      command("show", "查看一个作业的完整记录",
              {required(positional("id", "ID", "作业 id（见 `varo jobs list`）")), json_arg()}));
  c.subcommands.push_back(
      command("follow", "跟随一次后台运行的事件，直到它结束",
              {required(positional("run", "RUN", "`--background` 打印的 run 行里的 id")), json_arg()}));
  c.subcommands.push_back(command(
      "resume", "按当初的参数续跑一个作业",
      {required(positional("id", "ID", "作业 id")), flag("yes", "yes", 'y', "不再确认"), json_arg()}));
  c.subcommands.push_back(command("stop", "请一次后台运行停下并等它停",
                                  {required(positional("run", "RUN", "后台运行的 id")), json_arg()}));
  c.subcommands.push_back(command("cancel", "请一个在跑的作业停下并等它停",
                                  {required(positional("id", "ID", "作业 id")), json_arg()}));
  return c;
}

// A single command without subcommands, so its options go straight into c.args. They are appended,
// which keeps anything the caller has already put there.
CommandSpec postprocess_command(CommandSpec c) {
  c.args.push_back(with_default(option("input_dir", "input-dir", 0, "INPUT_DIR", "输入目录（OCR 原始输出）"),
                                "cloud-ocr-output"));
  c.args.push_back(with_default(
      option("output_dir", "output-dir", 0, "OUTPUT_DIR", "输出目录（清理后的文件）"), "cloud-ocr-clean"));
  c.args.push_back(option("pages_dir", "pages-dir", 0, "PAGES_DIR", "原始页面图片目录（LLM 校对时需要）"));
  // Because the default is "top", leaving the option out still strips page numbers. The word
  // "none" is therefore needed as the way to switch the step off.
  c.args.push_back(with_default(
      with_choices(
          option("strip_page_numbers", "strip-page-numbers", 0, "STRIP_PAGE_NUMBERS", "页码剥离位置"),
          {{"top", {}, ""}, {"bottom", {}, ""}, {"both", {}, ""}, {"none", {}, ""}}),
      "top"));
  c.args.push_back(flag("no_detect_headers", "no-detect-headers", 0, "跳过页眉自动检测"));
  c.args.push_back(flag("no_rumdl", "no-rumdl", 0, "跳过 rumdl 格式化"));
  c.args.push_back(flag("llm_proofread", "llm-proofread", 0, "启用 LLM 校对"));
  auto workers = with_default(option("workers", "workers", 0, "WORKERS", "并发数"), "8");
  workers.convert = check_count;
  c.args.push_back(workers);
  return c;
}

// The positional accepts files, addresses and identifiers alike, and nothing is checked here.
// Telling them apart is left to the command, so a mistyped path is not refused by the grammar.
CommandSpec classify_command(CommandSpec c) {
  c.args.push_back(many(positional("inputs", "INPUTS", "文件、网址，或 DOI / ISBN / arXiv 号")));
  c.args.push_back(json_arg("输出一个 JSON 对象，不逐行输出"));
  c.args.push_back(flag("recursive", "recursive", 'r', "展开文件夹时连子文件夹一起"));
  auto depth =
      option("max_depth", "max-depth", 0, "N", "展开文件夹最多往下几层（0 = 只这一层；写了就以它为准）");
  // Validated as a count but given no default, since the help lets an explicit depth take
  // precedence over --recursive. A default would look like an explicit choice on each run.
  depth.convert = check_count;
  c.args.push_back(depth);
  c.args.push_back(flag("scan", "scan", 0, "数出每个本机 PDF 有几页没有可用的文字层（只在 JSON 里）"));
  return c;
}

// Assigns the list instead of appending, so arguments already present in the spec are dropped.
// doctor_command below does the same.
CommandSpec schema_command(CommandSpec c) {
  c.args = {option("type", "type", 0, "TYPE", "只看这一种条目类型"), json_arg()};
  return c;
}

CommandSpec doctor_command(CommandSpec c) {
  c.args = {json_arg("输出一个 JSON 对象，不输出文字")};
  return c;
}

// Completes subcommands that already exist in the given spec, matching them by name and changing
// them in place. It creates none, so a branch whose name is not in the list simply has no effect.
// `cite` is passed over entirely and keeps its own arguments and its accept_extra setting.
void item_args_define(CommandSpec& item) {
  const std::string path_help = "正文 .md、条目文件夹或 item.json";
  auto path = [&] { return required(positional("path", "PATH", path_help)); };
  for (auto& s : item.subcommands) {
    if (s.name == "cite") continue;
    // Set before the branches, so it also applies to a subcommand that matches none of them; such
    // a one keeps its earlier arguments but no longer accepts extra words.
    s.accept_extra = false;
    if (s.name == "show") {
      s.about = "显示一份条目（没有 item.json 时显示按文档推出来的那份，不写盘）";
      s.args = {path(), json_arg()};
    } else if (s.name == "set") {
      s.about = "修改一份条目（没有 item.json 时先按文档推出一份再改，写下来）";
      // Apart from the path, everything is optional. An empty string is a meaningful value for
      // authors and year: `--year ""` deletes the field, whereas leaving --year out does not touch
      // it.
      s.args = {
          path(),
          option("type", "type", 0, "ITEM_TYPE",
                 "条目类型（Zotero 类型名，如 journalArticle / thesis / book / webpage）"),
          option("merge", "merge", 0, "MERGE",
                 "按 JSON merge-patch 合并进条目：给文件路径，或 `-` 从标准输入读（`null` 删掉那一项）"),
          option("authors", "authors", 0, "AUTHORS",
                 "作者，用分号隔开（如 `张三; 李四` 或 `Smith, John; Jane Doe`）；给空串删掉"),
          option("year", "year", 0, "YEAR", "出版年；给空串删掉"),
          json_arg("输出与 `item show --json` 相同的 JSON 对象")};
    } else if (s.name == "write") {
      s.about = "整份改写一份素材的正文（含开头的文档信息）：新内容从标准输入读";
      // Two digests guard two different mistakes. expect_sha256 describes the file as it was when
      // the caller read it, so a change made since then shows up as a mismatch. new_sha256
      // describes the content being sent, so input that was cut short is noticed before anything
      // is written. Both are required, and swapping them would defeat both comparisons.
      auto expect = required(option("expect_sha256", "expect-sha256", 0, "EXPECT_SHA256",
                                    "读入时整份文件原字节的 SHA-256（64 位十六进制）"));
      expect.convert = check_sha256;
      auto fresh = required(
          option("new_sha256", "new-sha256", 0, "NEW_SHA256",
                 "标准输入里新内容整份的 SHA-256（64 位十六进制，调用方先算好）：对不上就是没收全，不写"));
      fresh.convert = check_sha256;
      s.args = {required(positional("path", "PATH", "素材正文 .md")), expect, fresh, json_arg()};
    } else if (s.name == "fill") {
      s.about =
          "按 DOI / arXiv 号 / ISBN（或网址里带着的）联网查文献信息，补齐这份条目：只填空着的，不覆盖已填的 "
          "（类型只在还是「文档」「网页」这种泛类型时换成查到的）。网址里认不出标识时什么也不做、照常退出 0";
      s.args = {path(), required(positional("source", "标识或网址", "DOI、arXiv 号、ISBN，或带着它们的网址")),
                json_arg()};
    } else if (s.name == "check") {
      s.about =
          "按总 schema 检查条目：这种类型必备的有没有、建议的缺了哪些、值对不对、有没有不属于这种类型的项";
      // Paths and --library refer to each other by id: the paths may be left out when the library
      // is given, and the library conflicts with paths. `item check a.md` and `item check
      // --library DIR` fit; combining them does not.
      auto paths = many(positional("paths", "PATHS", path_help));
      paths.required_unless = "library";
      auto library =
          option("library", "library", 0, "库目录", "检查整个库：库目录里每一份有 item.json 的条目");
      library.conflicts = {"paths"};
      s.args = {paths, library, json_arg()};
    } else if (s.name == "locate") {
      // The ids "engine" and "engines" differ by one letter and do different things. The path may
      // be omitted only for the flag --engines, which lists what is available; --engine narrows
      // the search and still needs a path. The description set earlier is kept, as this branch
      // assigns only the arguments.
      auto p = positional("path", "PATH", "正文 .md、条目文件夹或 item.json（带 --engines 时不写）");
      p.required_unless = "engines";
      s.args = {p,
                many(option("engine", "engine", 0, "ENGINE",
                            "只用这几个引擎（名字照 --engines 列出的，可写多次；不写用全部）")),
                flag("engines", "engines", 0, "不拼网址，列出能用的检索引擎"), json_arg()};
    } else if (s.name == "types") {
      s.about = "列出全部条目类型（类型名与中文名）";
      s.args = {json_arg()};
    }
  }
}

// Completes the existing subcommands of `library` in place, in the manner of item_args_define. The
// lambdas at the top produce the arguments that recur, so paging, sorting and search options keep
// the same ids and rules across list, cards and topics. Only saved-search has its children rebuilt
// from nothing.
void library_args_define(CommandSpec& library) {
  auto dir = [] { return required(positional("dir", "DIR", "库目录（如 `~/varo/vault001`）")); };
  auto topic_dir = [] { return required(positional("dir", "DIR", "专题文件夹（库的 `topics/` 下）")); };
  // ndjson is the only accepted word, so the option works as a switch that leaves room for other
  // formats. Without it no progress format has been chosen.
  auto progress = [] {
    return with_choices(option("progress", "progress", 0, "格式", "进度输出格式"),
                        {{"ndjson", {}, "每行一个 JSON 事件（result / warning / progress）"}});
  };
  auto page = [] {
    auto a =
        with_default(option("page", "page", 0, "PAGE", "第几页（从 1 数；超过最后一页给最后一页）"), "1");
    a.convert = check_count;
    return a;
  };
  // The flag decides whether an absent option means 50 or nothing. topics passes false because its
  // help promises all entries on one page when no size is given; a default would make that case
  // impossible to recognise.
  auto per_page = [](bool with_default_value, std::string help) {
    auto a = option("per_page", "per-page", 0, "PER_PAGE", std::move(help));
    if (with_default_value) a.defaults = {"50"};
    a.convert = check_count;
    return a;
  };
  // The default is a plain string that is not compared with the choices here, so a caller must
  // pass a word from its own list, such as "imported" for list or "recent" for cards.
  auto sort = [](std::vector<Choice> c, std::string def) {
    return with_default(with_choices(option("sort", "sort", 0, "SORT", "排序"), std::move(c)),
                        std::move(def));
  };
  auto group = [](std::vector<Choice> c) {
    return with_default(with_choices(option("group", "group", 0, "GROUP", "分组"), std::move(c)), "none");
  };
  auto search = [](std::string help) { return option("search", "search", 0, "词", std::move(help)); };
  auto where = [] {
    return option("where", "where", 0, "文件", "条件树（JSON），从这个文件读，`-` 从标准输入读");
  };
  // The accepted forms are a single year, a closed range and a range open at either end.
  // Interpreting them is left to check_year, which both list and saved-search save use through
  // this lambda.
  auto year = [] {
    auto a = option("year", "year", 0, "年", "出版年份范围（2019、2019..2021、..2010、2020..）");
    a.convert = check_year;
    return a;
  };
  auto added = [] {
    auto a = option("added", "added", 0, "多久", "最近多久加进来的（7d、2w、3m、1y）");
    a.convert = check_added;
    return a;
  };
  auto cached = [] { return flag("cached", "cached", 0, "照索引现在的样子读，不先和文件夹对账"); };
  auto key = [] { return required(positional("key", "KEY", "保存的搜索的键")); };
  auto name = [] { return required(option("name", "name", 0, "NAME", "名字")); };

  // Each subcommand is matched by name. The name is held below as a reference into the spec, so no
  // branch may rename the command or add to library.subcommands while the chain is running.
  for (auto& s : library.subcommands) {
    s.accept_extra = false;
    const std::string& n = s.name;
    if (n == "list") {
      auto source = option("source", "source", 0, "来源",
                           "只列这种来源的：pdf / scan / document / web / clip / audio / markdown");
      source.convert = check_source;
      auto type =
          option("type", "type", 0, "类型", "只列这种条目类型（Zotero 类型名，如 book / journalArticle）");
      type.convert = check_type_name;
      auto day = option("day", "day", 0, "日期",
                        "只列这些日期文件夹（2026-10-30、2026-10-01..2026-10-30、2026-10、none）");
      day.convert = check_day;
      auto pp = per_page(true, "每页几份（1 到 2000）");
      pp.long_aliases = {"limit"};
      // per_page() has attached check_count as the converter. It is removed here so that the range
      // check is the only rule: 1 and 2000 pass, 0 and 2001 are refused. `--limit 20` is the same
      // as `--per-page 20`, since the alias shares the id.
      pp.convert = nullptr;
      pp.check = check_unsigned(1, 2000);
      s.args = {
          dir(),
          search("搜索词（库的搜索语法）"),
          year(),
          added(),
          where(),
          option("saved", "saved", 0, "键", "套用这间库里一条保存的搜索"),
          source,
          type,
          day,
          option("folder", "folder", 0, "文件夹", "只列这个文件夹（`docs/` 下的相对路径）及其子文件夹里的"),
          sort({{"imported", {}, "最近导入的在前"},
                {"opened", {}, "最近打开的在前"},
                {"title", {}, "按标题"},
                {"size", {}, "按大小"},
                {"relevance", {}, "按相关度（要配 --search）"}},
               "imported"),
          flag("asc", "asc", 0, "倒过来排"),
          group({{"none", {}, "不分组"},
                 {"type", {}, "按来源"},
                 {"item-type", {}, "按条目类型"},
                 {"folder", {}, "按文件夹"},
                 {"month", {}, "按导入月份"}}),
          page(),
          pp,
          cached(),
          flag("biblio_card", "biblio-card", 0, "每份素材带上书目卡片（配 --json）"),
          json_arg()};
    } else if (n == "index") {
      // --no-bodies and --bodies-only are the two halves of one job: the first stops before the
      // texts are read, and the second fills in what was left. Their help texts refer to each
      // other, so a change to one needs a look at the other.
      s.args = {
          dir(),
          flag("rebuild", "rebuild", 0, "清空重建（「最近打开」保留）"),
          flag("bodies_only", "bodies-only", 0,
               "只补正文：首建或整库重读时先让标题、作者等可搜，正文在这一步补齐（可中断，下次接着来）"),
          flag("no_bodies", "no-bodies", 0,
               "对完账就停，欠着的正文留给之后的 `--bodies-only`（桌面端在后台补）"),
          progress(),
          json_arg()};
    } else if (n == "opened") {
      s.args = {dir(), required(positional("doc", "DOC", "打开的素材")), json_arg()};
    } else if (n == "add") {
      s.args = {
          dir(),
          required(many(positional("files", "FILES", "Markdown / 纯文本文件，或 DOI、ISBN、arXiv 号"))),
          flag("no_fetch", "no-fetch", 0, "标识不上网查，只按标识建一条最简的条目"),
          json_arg(),
          progress(),
          option("into", "into", 0, "库内文件夹", "放进库里的这个文件夹（`docs/` 下的相对路径，没有就建）")};
    } else if (n == "where") {
      s.about = "当前账号的库在哪";
      s.args = {json_arg()};
    } else if (n == "move-to") {
      // The meaning of this positional depends on a flag: normally it is the folder that will
      // contain the library, but with --repoint it is the library folder itself. It is not
      // required, because --default and --recover work without it.
      auto parent = positional("parent", "PARENT",
                               "新位置的上一级文件夹（已存在、绝对路径）；带 --repoint 时是库文件夹本身");
      auto def = flag("default", "default", 0, "搬回默认位置");
      // Refers to the positional by its id. Moving back to the default place and naming a new
      // place contradict each other, so they cannot be given together.
      def.conflicts = {"parent"};
      s.args = {parent,
                def,
                flag("dry_run", "dry-run", 0, "只检查并报计划，什么都不动"),
                flag("recover", "recover", 0, "只收拾上次没搬完的，然后停"),
                flag("repoint", "repoint", 0, "只改记下的位置，不搬文件"),
                json_arg("输出 JSON 行，不输出文字")};
    } else if (n == "tidy") {
      s.args = {dir(), flag("dry_run", "dry-run", 0, "列出要做的，什么都不动"),
                flag("check", "check", 0, "只看库要不要整理、有没有没整理完的"),
                flag("moves", "moves", 0, "只列出整理挪动过的路径"), json_arg()};
    } else if (n == "trash") {
      s.args = {dir(),
                required(many(positional("docs", "DOCS", "素材正文 .md、条目文件夹、卡片或专题文件夹"))),
                json_arg()};
    } else if (n == "move") {
      // --to must be present but may be empty: `--to ""` selects `docs/` itself. A missing option
      // and an empty one therefore have to be kept apart.
      s.args = {
          dir(), required(many(positional("docs", "DOCS", "素材正文 .md 或条目文件夹"))),
          required(option("to", "to", 0, "TO", "目标文件夹（`docs/` 下的相对路径；空串是 `docs/` 本身）")),
          json_arg()};
    } else if (n == "reconvert") {
      s.args = {dir(), required(many(positional("docs", "DOCS", "素材正文 .md，或转换失败的条目文件夹"))),
                hidden(flag("estimate", "estimate", 0, "只估价（桌面端确认费用用）")), json_arg()};
    } else if (n == "replace") {
      // The order of the positionals carries the meaning, the old document first and the new
      // conversion second. Swapping them would name the wrong one as the document to be replaced.
      s.args = {dir(), required(positional("old", "OLD", "旧素材的正文 .md")),
                required(positional("new", "NEW", "重新转换出的那份的正文 .md")), json_arg()};
    } else if (n == "mkdir") {
      // The id is "parent" while the user types --in, so the value has to be looked up under
      // "parent". Without it the folder is created at the top level.
      s.args = {dir(), required(positional("name", "NAME", "新文件夹名（只一层）")),
                option("parent", "in", 0, "FOLDER",
                       "建在这个已有的文件夹里（`docs/` 下的相对路径；不给就建在最上层）"),
                json_arg()};
    } else if (n == "folder-rename") {
      s.args = {dir(), required(positional("folder", "FOLDER", "文件夹（`docs/` 下的相对路径）")),
                required(option("name", "name", 0, "NAME", "新名字（只一层）")), json_arg()};
    } else if (n == "folder-trash") {
      s.args = {dir(), required(positional("folder", "FOLDER", "文件夹（`docs/` 下的相对路径）")),
                flag("dry_run", "dry-run", 0, "只数里面有几份素材，不删"), json_arg()};
    } else if (n == "card") {
      s.args = {dir(), required(positional("card", "CARD", "卡片文件（库的 `cards/` 下）")), json_arg()};
    } else if (n == "cards") {
      // Shares the --limit alias with list but keeps check_count as its validator, so the 2000
      // limit of list does not apply here.
      auto pp = per_page(true, "每页几张");
      pp.long_aliases = {"limit"};
      s.args = {dir(),
                search("卡片标题或正文里的词（同 `library list --search`）"),
                option("source", "source", 0, "素材", "出自这份素材的卡片（库内相对路径或完整路径）"),
                option("kind", "kind", 0, "卡法", "只看这一种卡片"),
                sort({{"recent", {}, "最近改过的在前"}, {"title", {}, "按标题"}}, "recent"),
                group({{"none", {}, "不分组"}, {"kind", {}, "按卡法"}, {"source", {}, "按来源素材"}}),
                page(),
                pp,
                json_arg()};
    } else if (n == "home") {
      s.args = {dir(), cached(), json_arg()};
    } else if (n == "topics") {
      s.args = {dir(),
                search("专题标题、副标题或导言里的词（同 `library list --search`）"),
                sort({{"recent", {}, "最近改过的在前"}, {"title", {}, "按标题"}}, "recent"),
                group({{"none", {}, "不分组"}, {"month", {}, "按修改月份"}}),
                page(),
                per_page(false, "每页几个（不给就全列在一页）"),
                json_arg()};
    } else if (n == "export-topic") {
      auto out = option("output", "output", 'o', "OUTPUT",
                        "产物写到这里（默认放进导出目录，按专题标题和导出时间命名）");
      auto out_dir = option("out_dir", "out-dir", 0, "文件夹", "产物放进这个文件夹（不和 -o 同用）");
      // Written on one side only, naming the other option by id. A file path and a folder would
      // each decide where the result goes.
      out_dir.conflicts = {"output"};
      s.args = {
          topic_dir(),
          required(with_choices(option("to", "to", 0, "TO", "导出成什么"),
                                {{"pdf", {}, ""}, {"epub", {}, ""}, {"docx", {}, "Word"}, {"html", {}, ""}})),
          option("style", "style", 0, "STYLE",
                 "样式名（同 md2pdf / md2epub / md2html 的 --style；Word 没有样式）"),
          out,
          out_dir,
          flag("replace", "replace", 0, "替换 -o 处已有的文件（旧的移到回收站）"),
          json_arg("每个产物输出一行 JSON 结果")};
    } else if (n == "topic") {
      s.args = {topic_dir(), json_arg()};
    } else if (n == "topic-rename") {
      s.args = {topic_dir(), required(option("title", "title", 0, "名字", "新标题")), json_arg()};
    } else if (n == "policy") {
      s.args = {dir(),
                with_choices(option("set", "set", 0, "方式", "设成哪种处理方式；不给就只看"),
                             {{"local-only", {}, "只在这台电脑上处理"}, {"allow-cloud", {}, "可以交给云端"}}),
                json_arg()};
    } else if (n == "saved-search") {
      // Discards whatever arguments and children the incoming spec had, so the result depends only
      // on the code below and running it again gives the same list.
      s.args.clear();
      s.subcommand_required = true;
      s.subcommands.clear();
      // First creates empty commands from the names, then the next loop fills them in. A name
      // added here without a matching branch would stay without description and arguments.
      for (const char* sub : {"list", "show", "save", "rename", "trash", "restore"})
        s.subcommands.push_back(command(sub, ""));
      for (auto& a : s.subcommands) {
        // Needed again at this level, because the outer loop only reaches the direct subcommands
        // of `library` and not their children.
        a.accept_extra = false;
        if (a.name == "list") {
          a.about = "列出保存的搜索";
          a.args = {dir(), flag("trashed", "trashed", 0, "只列回收站里的"), cached(), json_arg()};
        } else if (a.name == "show") {
          a.about = "查看一条保存的搜索";
          a.args = {dir(), key(), json_arg()};
        } else if (a.name == "save") {
          a.about = "保存一条搜索（带 --key 就替换那一条）";
          // The id "key" is an optional --key here, unlike the required positional that show,
          // rename, trash and restore use. Leaving it out stores a new search; giving it replaces
          // the existing one.
          a.args = {dir(),
                    name(),
                    search("搜索词（库的搜索语法）"),
                    where(),
                    year(),
                    added(),
                    option("key", "key", 0, "KEY", "替换这一条"),
                    json_arg()};
        } else if (a.name == "rename") {
          a.about = "给一条保存的搜索改名";
          a.args = {dir(), key(), name(), json_arg()};
        } else if (a.name == "trash") {
          a.about = "把一条保存的搜索移进回收站";
          a.args = {dir(), key(), json_arg()};
        } else if (a.name == "restore") {
          a.about = "把一条保存的搜索从回收站拿回来";
          a.args = {dir(), key(), json_arg()};
        }
      }
    }
  }
}

}  // namespace varo::cli::grammar
