// The recipes built into the program, as their YAML texts.
#include "core/recipe/catalog.h"

namespace varo::recipe {

// The first field of each row must equal the `name:` line inside its text. is_builtin_name and
// builtin_title compare the field, while local_recipes files the recipe under the parsed name; if
// the two differed, the recipe would be listed but have no title and not count as built in. A text
// that does not parse makes local_recipes throw, which costs the caller the user's recipes as
// well, so each edit here has to remain valid for parse_recipe.
const std::vector<BuiltinRecipe>& builtin_recipes() {
  // Inside the raw strings line breaks and indentation are part of the YAML, so the texts start at
  // the left margin whatever the C++ indentation is. An ASCII closing parenthesis followed by a
  // double quote ends a literal; the descriptions that close with a parenthesis use the full-width
  // one, which does not. Steps are tied together by id: renaming `extract` also means changing
  // each `steps.extract.output`. In audio2safe-notes `tidy` has to read from `redact`, since
  // feeding it from `transcribe` would carry the real names into the result.
  static const std::vector<BuiltinRecipe> table = {
      {"pdf2book", "PDF 转电子书",
       R"(# 免费 · 纯本地：PDF → 干净 EPUB 电子书
# 提取（保真）→ 版式优化 → 导出 EPUB，手机 / Kindle 阅读。
name: pdf2book
description: "PDF → 干净 EPUB 电子书（提取保真 + 版式优化 + 导出，纯本地免费）"
steps:
  - id: extract
    run: acquire
    with: ["{{ input }}"]
    produces: md
  - id: tidy
    run: tools.lint
    with: ["{{ steps.extract.output }}", "--style", "book"]
    produces: md
  - id: book
    run: tools.md2epub
    with: ["{{ steps.tidy.output }}"]
    produces: epub
output: "{{ steps.book.output }}"
)"},
      {"notes2pdf", "笔记合成 PDF 讲义",
       R"(# 免费 · 纯本地：一个目录的零散 Markdown 笔记 → 合并 + 精排导出一份 PDF
name: notes2pdf
description: "零散 Markdown 笔记目录 → 合并精排导出一份 PDF 讲义（纯本地免费）"
steps:
  - id: merge
    run: tools.merge
    with: ["{{ input }}"]
    produces: md
  - id: pdf
    run: tools.md2pdf
    with: ["{{ steps.merge.output }}"]
    produces: pdf
output: "{{ steps.pdf.output }}"
)"},
      {"doc2wechat", "文档排成公众号",
       R"(# 免费 · 纯本地：Word / PDF → 公众号排版 HTML（可直接粘贴公众号编辑器）
name: doc2wechat
description: "Word / PDF → 公众号排版 HTML（提取 + 版式优化 + 公众号样式，纯本地免费）"
steps:
  - id: extract
    run: acquire
    with: ["{{ input }}"]
    produces: md
  - id: tidy
    run: tools.lint
    with: ["{{ steps.extract.output }}", "--style", "wechat"]
    produces: md
  - id: wechat
    run: tools.md2wechat
    with: ["{{ steps.tidy.output }}"]
    produces: html
output: "{{ steps.wechat.output }}"
)"},
      {"web2zh", "外文网页笔记",
       R"(# 计费：外文网页正文 → 中文 Markdown 笔记（抓取 + 翻译）
# 本地抓网页免费；translate 按千字消耗 AI 点数。
name: web2zh
description: "外文网页正文 → 中文 Markdown 笔记（网页抓取 + 翻译）"
params:
  - name: lang
    description: "目标语言"
    default: "中文"
steps:
  - id: fetch
    run: acquire
    with: ["{{ input }}"]
    produces: md
  - id: translate
    run: tools.translate
    with: ["{{ steps.fetch.output }}", "--target", "{{ params.lang }}"]
    billed: true
output: "{{ steps.translate.output }}"
)"},
      {"pdf2zh", "外文 PDF 速读",
       R"(# 计费：外文 PDF（论文 / 书） → 中文 Markdown 速读
# 本地提取免费；translate 按千字消耗 AI 点数。
name: pdf2zh
description: "外文 PDF（论文 / 书） → 中文 Markdown 速读（本地提取 + 翻译）"
params:
  - name: lang
    description: "目标语言"
    default: "中文"
steps:
  - id: extract
    run: acquire
    with: ["{{ input }}"]
    produces: md
  - id: translate
    run: tools.translate
    with: ["{{ steps.extract.output }}", "--target", "{{ params.lang }}"]
    billed: true
output: "{{ steps.translate.output }}"
)"},
      {"pdf2digest", "外文论文要点摘要",
       R"(# 计费：外文 PDF（论文）→ 中文译文 + 要点摘要。
# 本地提取免费；translate 与 summarize 各按千字消耗 AI 点数（失败不扣费 / 多退少补）。
# digest 步零 flag → summarize 自动判型（论文判 academic）+ 默认「简要 + 详细」合并一份。
name: pdf2digest
description: "外文 PDF（论文）→ 中文要点摘要（提取 + 翻译 + 摘要）"
# 三个产物（英文原文 / 中文译文 / 中文摘要）都值得保留 → 整个 _output/<时间戳>/ 目录交付。
deliver: all
params:
  - name: lang
    description: "目标语言"
    default: "中文"
steps:
  - id: extract
    run: acquire
    with: ["{{ input }}"]
    produces: md
  - id: translate
    run: tools.translate
    with: ["{{ steps.extract.output }}", "--target", "{{ params.lang }}"]
    produces: md
    billed: true
  - id: digest
    run: tools.summarize
    with: ["{{ steps.translate.output }}"]
    produces: md
    billed: true
output: "{{ steps.digest.output }}"
)"},
      {"audio2notes", "录音整理成纪要",
       R"(# 计费：录音 / 播客 → 转写稿 + AI 精修录音稿 + 会议纪要。
# 转写按音频时长消耗点数；录音稿精修与会议纪要各按千字消耗 AI 点数（失败不扣费 / 多退少补）。
# 三份产物（原始转写稿 / 精修录音稿 / 会议纪要）都值得保留 → 整个 _output/<时间戳>/ 目录交付。
name: audio2notes
description: "录音 / 播客 → 转写稿 + 精修录音稿 + 会议纪要（转写 + AI 精修 + 纪要）"
deliver: all
steps:
  - id: transcribe
    run: acquire
    with: ["{{ input }}"]
    produces: md
    billed: true
  - id: article
    run: tools.improve
    with: ["{{ steps.transcribe.output }}", "--prompt", "improve_subtitle_to_article"]
    produces: md
    billed: true
  - id: notes
    run: tools.improve
    with: ["{{ steps.transcribe.output }}", "--prompt", "improve_meeting_notes"]
    produces: md
    billed: true
# 主产物取精修录音稿；deliver: all 会把三份文件一起交付到输出目录。
output: "{{ steps.article.output }}"
)"},
      {"audio2safe-notes", "录音整理（去掉隐私信息）",
       R"(# 计费：录音 → 转写 → 本地脱敏 → 版式清洗。隐私敏感场景（咨询 / 医疗 / 律所 / HR）。
# 转写按音频时长消耗点数；脱敏与版式清洗均免费、纯本地。
# 用法：varo recipe run audio2safe-notes 录音.m4a --set map=/绝对路径/脱敏映射表.md
#   --set map=<映射表>（desensitize-map.md / YAML）必填——确定性替换真名 + 反查残留。
#   ⚠ map 须用**绝对路径**或 `~/…`：recipe 各步在临时目录运行，相对路径找不到映射表。
#   --on-miss fail：转写若出现「映射未覆盖的 PII」即中止不产出，逼显式补 map（含真名中间产物不外流）。
name: audio2safe-notes
description: "录音 → 转写 → 脱敏 → 版式清洗（隐私敏感场景：确定性脱敏 + 强制反查）"
params:
  - name: map
    description: "脱敏映射表（desensitize-map.md / 等价 YAML）：真名 / 别名 → 代号"
    required: true
steps:
  - id: transcribe
    run: acquire
    with: ["{{ input }}", "--speaker"]
    produces: md
    billed: true
  - id: redact
    run: tools.redact
    with:
      - "{{ steps.transcribe.output }}"
      - "--apply"
      - "--map"
      - "{{ params.map }}"
      - "--on-miss"
      - "fail"
    produces: md
  - id: tidy
    run: tools.lint
    with: ["{{ steps.redact.output }}"]
    produces: md
output: "{{ steps.tidy.output }}"
)"},
  };
  // The table is built on the first call, once even with several threads, and lives until the
  // program exits. Callers can therefore hold the reference or pointers into it without copying
  // the texts.
  return table;
}

}  // namespace varo::recipe
