#include "cli/convert/audio_task.h"

#include <algorithm>
#include <cstdio>

#include "cli/dispatch/media_facts.h"
#include "core/cloud/replies.h"
#include "core/convert/front_matter.h"
#include "core/error/error.h"
#include "core/input/input_kind.h"
#include "core/media/cloud_audio.h"
#include "core/pdf/recognize_run.h"
#include "core/run/events.h"

namespace varo::cli::convert {

std::string audio_transcript_document(const std::string& service_markdown, const std::string& title,
                                      const std::string& source, std::optional<uint64_t> duration_ms) {
  DocFrontMatter fm;
  fm.title = title;
  fm.source = source;
  fm.engine = "cloud";
  if (duration_ms) fm.duration = static_cast<double>(*duration_ms) / 1000.0;
  std::string body(front_matter_body(service_markdown));
  while (!body.empty() && (body.front() == '\n' || body.front() == '\r')) body.erase(body.begin());
  return front_matter_join(body, fm);
}

std::string transcribed_line(const std::filesystem::path& landed, std::optional<uint64_t> duration_ms) {
  std::string what = "已完成";
  if (duration_ms && *duration_ms > 0) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.1fs 音频", static_cast<double>(*duration_ms) / 1000.0);
    what = buf;
  }
  return "  转录完成 → " + landed.string() + " (" + what + ")";
}

ConvertedDocument audio_convert(const ConvertContext& ctx) {
  if (static_cast<AudioFormat>(ctx.sub_kind) == AudioFormat::Video)
    throw Error("视频转写还不可用：这一版不能从视频里取出声音，请先导出音频（WAV 或 MP3）再转：" +
                ctx.input.filename().string());
  if (!ctx.cloud)
    throw Error("本机转写还不可用：这一版的录音只能走云端转写，请加 `--engine cloud` 重跑：" +
                ctx.input.filename().string());
  const std::string label = ctx.label.empty() ? ctx.input.string() : ctx.label;
  CurrentInputScope scope(label);
  auto account = signed_in_account();
  if (!account) throw Error::of(AiCredentialsMissing{"音频转录"});
  CloudAudioSettings settings;
  settings.base_url = account->base_url;
  settings.api_key = account->api_key;
  const std::string markdown = cloud_audio_transcribe(ctx.input, settings);

  ConvertedDocument out;
  out.markdown = audio_transcript_document(markdown, ctx.input.stem().string(), label,
                                           cli::media_duration_ms(ctx.input));
  out.engine = "cloud";
  out.outcome.char_count =
      static_cast<uint64_t>(std::count_if(out.markdown.begin(), out.markdown.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      }));
  return out;
}

}  // namespace varo::cli::convert
