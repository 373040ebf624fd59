/*
 * Turns a recording into a Markdown transcript, through the cloud service or a local engine, as
 * `ctx.cloud` decides. Hot words are parsed from the option value or taken from the configured
 * default list; for the cloud they then pass one filter that applies its limits on count, length
 * and bytes. The local path resolves its hot words itself, while the cloud path sends
 * `ctx.hotwords` as it finds them, so the caller has to prepare and cut them first. Both paths
 * return a document for the caller to land and write no output file themselves.
 */
#include "cli/convert/audio_task.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <set>

#include "cli/convert/transcribe_progress.h"
#include "cli/dispatch/media_facts.h"
#include "core/cloud/replies.h"
#include "core/config/config_file.h"
#include "core/convert/front_matter.h"
#include "core/engine/choice.h"
#include "core/error/error.h"
#include "core/input/input_kind.h"
#include "core/items/text_util.h"
#include "core/media/cloud_audio.h"
#include "core/media/local_asr.h"
#include "core/paths/paths.h"
#include "core/pdf/ocr_segment_cache.h"
#include "core/pdf/recognize_run.h"
#include "core/prefs/hotword_pick.h"
#include "core/text/utf8.h"
#include "core/work/events.h"
#include "libs/platform/clock.h"
#include "libs/platform/files.h"
#include "libs/platform/folders.h"
#include "libs/platform/terminal.h"
#include "libs/textkit/utf8.h"

namespace varo::cli::convert {

std::string audio_transcript_document(const std::string& service_markdown, const std::string& title,
                                      const std::string& source, std::optional<uint64_t> duration_ms) {
  DocFrontMatter fm;
  fm.title = title;
  fm.source = source;
  fm.engine = "cloud";
  // The field is in seconds, so 61000 ms becomes 61.0; with an unknown length it stays unset and
  // no duration is written.
  if (duration_ms) fm.duration = static_cast<double>(*duration_ms) / 1000.0;
  // The service's own front matter goes first, then the blank lines that followed it, so that the
  // join alone decides the spacing between header and text.
  std::string body(front_matter_body(service_markdown));
  while (!body.empty() && (body.front() == '\n' || body.front() == '\r')) body.erase(body.begin());
  return front_matter_join(body, fm);
}

namespace {

constexpr size_t kCloudHotwordsMax = 100;
constexpr size_t kCloudHotwordChars = 50;
constexpr size_t kCloudHotwordBytes = 4096;
// The check against this is a strict "greater than", so a file of exactly 1048576 bytes is still
// read.
constexpr uint64_t kHotwordFileMax = 1048576;

// Splits at every byte of `seps` and at "，"; trimmed, empty and repeated
// pieces dropped, first occurrence kept.
std::vector<std::string> split_words(const std::string& text, bool comments) {
  // `comments` selects the file rules: lines are the only separators, commas stay inside a word,
  // and "#" lines are skipped. Without it, the text is an option value in which commas separate
  // too. The full-width comma takes three UTF-8 bytes and cannot go in a byte set, so it is first
  // turned into a newline.
  std::string t = text;
  if (!comments)
    for (size_t at = t.find("，"); at != std::string::npos; at = t.find("，", at)) t.replace(at, 3, "\n");
  std::vector<std::string> out;
  std::set<std::string> seen;
  size_t pos = 0;
  const char* seps = comments ? "\r\n" : "\r\n,";
  // The bound includes the end of the text: after a trailing separator `pos` equals the size, the
  // search finds nothing, and the loop leaves through the break with an empty last piece.
  while (pos <= t.size()) {
    const size_t end = t.find_first_of(seps, pos);
    const std::string w = trim_ws(t.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    // "#" opens a comment when it stands alone or is followed by "#", a space or a tab. "# 注释" is
    // skipped, but "#号词" is kept as a word.
    const bool comment = comments && !w.empty() && w[0] == '#' &&
                         (w.size() == 1 || w[1] == '#' || w[1] == ' ' || w[1] == '\t');
    if (!w.empty() && !comment && seen.insert(w).second) out.push_back(w);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

size_t utf16_units(const std::string& s) { return textkit::utf16_length(s); }

}  // namespace

std::vector<std::string> hotwords_arg_parse(const std::string& value) {
  // The offsets are byte counts: 名 takes three, the ASCII colon one and the full-width colon
  // three, hence 4 here and 6 on the next line.
  if (value.rfind("名:", 0) == 0) return prefs::saved_hotword_list_words(value.substr(4), std::cerr);
  if (value.rfind("名：", 0) == 0) return prefs::saved_hotword_list_words(value.substr(6), std::cerr);
  std::vector<std::string> words;
  if (!value.empty() && value[0] == '@') {
    std::string path = value.substr(1);
    if (path.rfind("~", 0) == 0) path = platform::home_dir().string() + path.substr(1);
    std::error_code ec;
    // The size is asked for before reading, so a mistaken path to a huge file is refused without
    // loading it.
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec) throw Error("读取热词文件失败（" + path + "）：" + ec.message());
    if (size > kHotwordFileMax) {
      char mb[32];
      std::snprintf(mb, sizeof mb, "%.1f", static_cast<double>(size) / 1048576.0);
      throw Error(std::string("热词文件过大（") + mb + "MB，上限 1MB）：" + path +
                  "\n  热词表是几十到几百个专名，不是词典——确认一下这个路径是不是指错了。");
    }
    std::string text;
    try {
      text = platform::read_file(path);
    } catch (const std::exception& e) {
      throw Error("读取热词文件失败（" + path + "）：" + e.what());
    }
    words = split_words(text, true);
  } else {
    words = split_words(value, false);
  }
  // Separators alone, as in " ,，", or a file of comments end up here; an explicit option that
  // yields nothing is an error and not a run without hot words.
  if (words.empty())
    throw Error("`--hotwords " + value + "` 没解析出任何词（每行一词，`#` 开头为注释）。\n" +
                "  可用 `varo tools hotwords --export words.txt` 从云端热词库导出一份。");
  return words;
}

// The default list is a convenience, so an unreadable configuration or a missing list gives no
// words, whereas an explicit option throws.
std::optional<prefs::HotwordRunChoice> default_hotwords() {
  std::optional<std::string> slug;
  try {
    slug = app_config_load().transcribe.hotwords;
  } catch (const Error&) {
    return std::nullopt;  // an unreadable configuration names no list
  }
  auto list = prefs::hotword_list_for_run(slug);
  if (!list) return std::nullopt;
  return prefs::hotword_list_pick(*list);
}

namespace {

// Keeps words in the order given until a limit is met. `given` counts the incoming words before
// filtering, so the notice can compare it with what was kept.
CloudHotwords cloud_keep(const std::vector<std::string>& given) {
  CloudHotwords out;
  out.given = given.size();
  std::set<std::string> kept;
  size_t bytes = 0;
  for (const auto& raw : given) {
    const std::string w = trim_ws(raw);
    // An overlong word is skipped and the walk goes on, but the word that would pass the byte
    // total ends it, even if a shorter one follows. With 46-byte words, 89 make 4094 bytes and the
    // next would make 4140.
    if (w.empty() || utf16_units(w) > kCloudHotwordChars || kept.count(w)) continue;
    if (bytes + w.size() > kCloudHotwordBytes) break;
    bytes += w.size();
    kept.insert(w);
    out.words.push_back(w);
    if (out.words.size() == kCloudHotwordsMax) break;
  }
  return out;
}

}  // namespace

std::optional<CloudHotwords> cloud_hotwords(const std::optional<std::string>& arg) {
  if (!arg) return std::nullopt;
  CloudHotwords out = cloud_keep(hotwords_arg_parse(*arg));
  if (out.words.empty())
    throw Error("`--hotwords` 里的词云端一个都用不上：每个词最多 " + std::to_string(kCloudHotwordChars) +
                " 字。");
  return out;
}

// Unlike `cloud_hotwords`, this does not throw when no word survives; the result is then empty.
std::vector<std::string> cloud_default_words(const std::vector<std::string>& words) {
  return cloud_keep(words).words;
}

std::string cloud_hotwords_notice(const CloudHotwords& h) {
  return "热词共 " + std::to_string(h.given) + " 个，云端转写带上了前 " + std::to_string(h.words.size()) +
         " 个（每次最多 " + std::to_string(kCloudHotwordsMax) + " 个、每个不超过 " +
         std::to_string(kCloudHotwordChars) + " 字，重复的只算一次）";
}

std::string transcribed_line(const std::filesystem::path& landed, std::optional<uint64_t> duration_ms) {
  std::string what = "已完成";
  // A length of 0 is treated like an unknown one, so the line does not claim "0.0s".
  if (duration_ms && *duration_ms > 0) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1fs 音频", static_cast<double>(*duration_ms) / 1000.0);
    what = buf;
  }
  return "  转录完成 → " + landed.string() + " (" + what + ")";
}

namespace {

ConvertedDocument audio_convert_local(const ConvertContext& ctx) {
  const std::string label = ctx.label.empty() ? ctx.input.string() : ctx.label;
  auto base = engine::engine_url_for_ability(engine::Target::Recordings, engine::Choice::Local);
  if (!base) throw Error("没有本地引擎地址：请先启动本地引擎（`varo serve --local-engine <地址>`）");
  LocalRunInputs in;
  in.path = ctx.input;
  in.name = ctx.input.stem().string();
  in.base = *base;
  // An explicit option wins over the default list. The cloud's limits are not applied to either
  // here.
  if (ctx.hotwords_arg) {
    in.options.hotwords = hotwords_arg_parse(*ctx.hotwords_arg);
  } else if (auto pick = default_hotwords()) {
    if (pick->notice) std::fprintf(stderr, "  %s\n", pick->notice->c_str());
    in.options.hotwords = std::move(pick->words);
  }
  in.options.language = ctx.language;
  in.options.model = ctx.asr_model;
  in.options.speakers = ctx.speakers;
  in.options.word_stamps = ctx.word_stamps;
  in.options.punctuate = ctx.punctuate;
  in.speaker_step = ctx.speaker_step;
  in.resume_root = cache_dir() / kAsrLocalRoot;
  // The bar, the plain lines and the warnings the result line and record carry.
  platform::Clock& clock = ctx.clock ? *ctx.clock : platform::system_clock();
  const bool terminal = platform::is_terminal(platform::Stream::Err);
  TranscribeProgress progress(label, stderr_progress_surface(terminal), clock, !terminal);
  if (ctx.asr_model && !trim_ws(*ctx.asr_model).empty())
    progress.set_asr_model(std::string(trim_ws(*ctx.asr_model)));
  // The callback holds references to `progress` and `ctx`, so it must not be called after this
  // function returns. Only chunk progress goes on to the caller's own callback.
  in.sink = [&](const AsrRunEvent& e) {
    progress(e);
    if (e.kind == AsrRunEvent::Kind::ChunkProgress && ctx.progress) ctx.progress(e.done, e.total);
  };
  in.clock = ctx.clock;
  in.rerun_arg = label;
  Transcript t = transcribe_local(in);
  ConvertedDocument out;
  out.markdown = std::move(t.markdown);
  out.engine = "local";
  // Warnings gather in `progress` while events arrive, so they are collected after the run has
  // returned.
  for (const auto& w : progress.warnings()) out.warnings.emplace_back(w.code, w.message);
  // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "你好" is six bytes and
  // counts as 2.
  out.outcome.char_count =
      static_cast<uint64_t>(std::count_if(out.markdown.begin(), out.markdown.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }));
  return out;
}

}  // namespace

ConvertedDocument audio_convert(const ConvertContext& ctx) {
  if (!ctx.cloud) return audio_convert_local(ctx);
  const std::string label = ctx.label.empty() ? ctx.input.string() : ctx.label;
  CurrentInputScope scope(label);
  auto account = signed_in_account();
  if (!account) throw Error::of(AiCredentialsMissing{"音频转录"});
  CloudAudioSettings settings;
  settings.base_url = account->base_url;
  settings.api_key = account->api_key;
  // These words go out unfiltered from here, so they must already be within the cloud's limits.
  settings.hotwords = ctx.hotwords;
  CloudAudioTranscript got;
  try {
    got = cloud_audio_transcribe_task(ctx.input, settings);
  } catch (const Error&) {
    // The hint is printed first and the same exception then rethrown, so callers still see the
    // original error with its type.
    if (ctx.hotwords_hint) std::fprintf(stderr, "  %s\n", ctx.hotwords_hint->c_str());
    throw;
  }

  ConvertedDocument out;
  out.cloud_task_id = got.task_id;
  out.markdown = audio_transcript_document(got.markdown, ctx.input.stem().string(), label,
                                           cli::media_duration_ms(ctx.input));
  out.engine = "cloud";
  out.outcome.char_count =
      static_cast<uint64_t>(std::count_if(out.markdown.begin(), out.markdown.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }));
  return out;
}

}  // namespace varo::cli::convert
