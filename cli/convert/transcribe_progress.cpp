/*
 * Turns the events of a local transcription into texts and warning records, and hands the texts to
 * a surface of callbacks. An event enters through operator(), which holds mu_ throughout, passes
 * on a chunk event if there is one, then chooses the output by kind. The private helpers take no
 * lock and rely on that hold, so a callback that called warnings() on the same object would
 * deadlock. Elapsed times count from started_, which is reset when chunks are planned, a resume is
 * discarded or separation starts.
 */
#include "cli/convert/transcribe_progress.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

#include "core/pdf/recognize.h"
#include "core/work/events.h"
#include "libs/platform/clock.h"

namespace varo::cli::convert {

// Division drops the remainder, so 3599 seconds gives 59 minutes and 3661 gives 1 hour 1 minute.
std::string duration_words(uint64_t s) {
  if (s < 60) return "1 分钟内";
  if (s < 3600) return fmt::format("{} 分钟", s / 60);
  return fmt::format("{} 小时 {} 分", s / 3600, (s % 3600) / 60);
}

std::string clock_text(uint64_t s) {
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

std::string progress_line_text(uint64_t done, uint64_t total, uint64_t elapsed) {
  std::string t = fmt::format("本地转录 {}/{} 段 · 已用 {}", done, total, duration_words(elapsed));
  // The estimate assumes the remaining segments go at the average pace so far: 3 of 240 done in 30
  // s gives 30 * 237 / 3 = 2370 s, shown as 39 minutes. The condition also keeps the division from
  // a zero done and the unsigned subtraction from wrapping.
  if (done > 0 && done < total)
    t += fmt::format(" · 约还需 {}", duration_words(elapsed * (total - done) / done));
  return t;
}

std::string separation_progress_text(const std::optional<SeparationSnapshot>& snap, uint64_t elapsed) {
  std::string t = "说话人分离";
  // Each part appears only when both of its values are present. A done count above the total is
  // capped, so 12 of 10 reads 10/10.
  if (snap && snap->done && snap->total)
    t += fmt::format(" · 已完成 {}/{} 段", std::min(*snap->done, *snap->total), *snap->total);
  if (snap && snap->audio_done_s && snap->audio_total_s)
    t += fmt::format(" · 音频约 {} / {}", duration_words(*snap->audio_done_s),
                     duration_words(*snap->audio_total_s));
  t += " · 已用 " + duration_words(elapsed);
  if (snap && snap->stage_eta_s) t += " · 约还需 " + duration_words(*snap->stage_eta_s);
  return t;
}

std::string separation_partial_text(const std::vector<std::pair<double, double>>& ranges, uint64_t untimed) {
  std::string spans;
  for (const auto& [a, b] : ranges) {
    // The start rounds down and the end up, so the printed span covers the whole stretch: 59.2 to
    // 61.0 becomes 0:00:59–0:01:01. Negative values become 0 before the cast, because a negative
    // double such as -5.0 has no defined conversion to an unsigned integer.
    const auto down = static_cast<uint64_t>(std::max(0.0, std::floor(a)));
    const auto up = static_cast<uint64_t>(std::max(0.0, std::ceil(b)));
    if (!spans.empty()) spans += "、";
    spans += clock_text(down) + "–" + clock_text(up);
  }
  if (!ranges.empty() && untimed > 0)
    return fmt::format("以下时段没分离出说话人：{}；另有 {} 段，引擎没给出有效时间", spans, untimed);
  if (!ranges.empty()) return "以下时段没分离出说话人：" + spans;
  // Reached only with no ranges, so the count of untimed stretches is all there is to report.
  return fmt::format("有 {} 段没分离出说话人（引擎没给出有效时间）", untimed);
}

ProgressSurface stderr_progress_surface(bool terminal) {
  struct Bar {
    std::mutex mu;
    bool shown = false;
    std::string text;
  };
  // The callbacks share this state through the pointer, so it lives as long as any copy of them,
  // and its mutex keeps their writes to standard error from interleaving.
  auto b = std::make_shared<Bar>();
  ProgressSurface s;
  s.bar = [b, terminal](const std::string& text, bool create) {
    std::lock_guard g(b->mu);
    // An update without create is dropped while no bar is shown, so a late progress text cannot
    // bring back a bar that was removed.
    if (!b->shown && !create) return;
    b->shown = true;
    b->text = text;
    if (terminal) std::cerr << "\r\033[K   " << text << std::flush;
  };
  s.bar_remove = [b, terminal] {
    std::lock_guard g(b->mu);
    if (b->shown && terminal) std::cerr << "\r\033[K" << std::flush;
    b->shown = false;
  };
  s.line = [b, terminal](const std::string& line) {
    std::lock_guard g(b->mu);
    if (b->shown && terminal) {
      // Erases the bar, prints the line in its place and redraws the bar's last text below it.
      std::cerr << "\r\033[K" << line << "\n   " << b->text << std::flush;
    } else {
      std::cerr << line << "\n" << std::flush;
    }
  };
  s.event_line = [](const std::string& json) {
    // Event lines go out only in Ndjson mode and only until the summary is closed.
    if (events_mode() == EventMode::Ndjson && !summary_closed()) event_write_line(json);
  };
  s.chunk = [](const StageEvent& chunk) { chunk_event_emit(chunk); };
  return s;
}

// Passes index and total through for the three chunk kinds; only a finished chunk carries its
// elapsed time and cached flag, only a failed one its text.
std::optional<StageEvent> chunk_stage_event(const AsrRunEvent& e) {
  using K = AsrRunEvent::Kind;
  switch (e.kind) {
    case K::ChunkStarted:
      return StageEvent::of_chunk("chunk_started", "segment", e.index, e.total);
    case K::ChunkDone:
      return StageEvent::of_chunk("chunk_done", "segment", e.index, e.total, {}, e.elapsed_ms, e.cached);
    case K::ChunkFailed:
      return StageEvent::of_chunk("chunk_failed", "segment", e.index, e.total, e.text);
    default:
      return std::nullopt;
  }
}

TranscribeProgress::TranscribeProgress(std::string input, ProgressSurface surface, platform::Clock& clock,
                                       bool plain_lines)
    : input_(std::move(input)),
      out_(std::move(surface)),
      clock_(clock),
      plain_lines_(plain_lines),
      started_(clock.steady_now()) {}

std::vector<WarningRecord> TranscribeProgress::warnings() const {
  std::lock_guard g(mu_);
  return warnings_;
}

// Clearing last_plain_ lets the first plain line of the new stage through at once, even if one was
// printed a second earlier.
void TranscribeProgress::restart() {
  started_ = clock_.steady_now();
  last_plain_.reset();
}

uint64_t TranscribeProgress::elapsed_s() const {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(clock_.steady_now() - started_).count());
}

void TranscribeProgress::plain_line(const std::string& text) {
  if (!plain_lines_) return;
  const auto now = clock_.steady_now();
  // The gap is cut to whole seconds, so 29.9 s counts as 29 and is suppressed while 30 s passes. A
  // suppressed line is dropped, not queued, and leaves last_plain_ alone.
  if (last_plain_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_plain_).count() <= 29)
    return;
  last_plain_ = now;
  if (out_.line) out_.line(fmt::format("  [转录] {}", text));
}

// The first message of a code is kept; a later one with the same code is discarded even if its
// wording differs.
void TranscribeProgress::warn(const char* code, std::string message) {
  // Each kind once per input.
  for (const auto& w : warnings_)
    if (w.code == code) return;
  warnings_.push_back({code, std::move(message)});
}

// Matters only to a DiarizeFailed event handled afterwards, so it has to be set before the run
// gets that far.
void TranscribeProgress::set_asr_model(std::optional<std::string> model) {
  std::lock_guard g(mu_);
  asr_model_ = std::move(model);
}

void TranscribeProgress::bar(const std::string& text, bool create) {
  if (out_.bar) out_.bar(text, create);
}
void TranscribeProgress::bar_remove() {
  if (out_.bar_remove) out_.bar_remove();
}
void TranscribeProgress::line(const std::string& text) {
  if (out_.line) out_.line(text);
}

void TranscribeProgress::operator()(const AsrRunEvent& e) {
  using K = AsrRunEvent::Kind;
  std::lock_guard g(mu_);
  if (auto chunk = chunk_stage_event(e); chunk && out_.chunk) out_.chunk(*chunk);
  switch (e.kind) {
    case K::DecodeStarted:
      bar("🎧 解码音频中…", true);
      break;
    case K::ChunksPlanned:
      // Comes before the plain line so that decoding time is left out of the estimate and the
      // 0/total line is not throttled.
      restart();
      done_ = 0;
      total_ = e.total;
      plain_line(progress_line_text(0, e.total, 0));
      bar(fmt::format("🔤 本地转录 0/{} 段…", e.total), true);
      break;
    case K::ChunkProgress: {
      done_ = e.done;
      total_ = e.total;
      const std::string text = progress_line_text(e.done, e.total, elapsed_s());
      bar("🔤 " + text);
      // The final update still sets the bar's text before removing it, but prints no plain line.
      if (e.done < e.total)
        plain_line(text);
      else
        bar_remove();
      break;
    }
    case K::EngineNotice: {
      // The ordered type keeps the keys in insertion order, so type and input come first in the
      // written line.
      nlohmann::ordered_json j{{"type", "waiting"}, {"input", input_}};
      std::string text;
      if (e.notice == RetryNotice::Clear) {
        j["cleared"] = true;
        // These texts use the counts remembered from the last planned or progress event, not
        // counts from the notice.
        text = progress_line_text(done_, total_, elapsed_s());
      } else if (e.notice == RetryNotice::Busy) {
        j["reason"] = "engine_busy";
        text = fmt::format("本地转录 {}/{} 段 · 本地引擎正忙着别的活，空出来就接着转", done_, total_);
      } else {
        j["reason"] = "engine_retry";
        j["attempt"] = e.attempt;
        text = fmt::format("本地转录 {}/{} 段 · 本地引擎没有回应，正在重试（第 {} 次）", done_, total_,
                           e.attempt);
      }
      if (out_.event_line)
        out_.event_line(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
      bar("🔤 " + text);
      if (e.notice != RetryNotice::Clear) plain_line(text);
      break;
    }
    case K::Resumed:
      line(fmt::format("  ↻ 上次已转好 {}/{} 段，这次直接沿用，只转剩下的 {} 段", e.done, e.total,
                       e.total > e.done ? e.total - e.done : 0));
      break;
    case K::ResumeDiscarded:
      line("  ↻ 已转好的段与这次的语音模型对不上（换过模型，或认不出用的是哪个），不能拼在一起，从头转");
      restart();
      break;
    case K::ResumeKept:
      if (e.total > e.done)
        line(fmt::format("    重跑同一条命令时，转好的 {} 段直接沿用，其余 {} 段和说话人分离一起重做。",
                         e.done, e.total - e.done));
      else
        line(fmt::format(
            "    重跑同一条命令只补说话人分离，转好的段直接沿用，只重转最后一段、核对语音模型没换（共 {} "
            "段）。",
            e.total));
      break;
    case K::ChunksFailed:
      bar_remove();
      warn("segments_lost", "有几段音频没转录出来，结果不完整；再跑一次可补齐。");
      line(fmt::format("  ⚠ 有 {}/{} 段未能转录（已跳过，其余照常输出，不记入续传）", e.done, e.total));
      break;
    case K::Stopped:
      bar_remove();
      warn("segments_lost", "有几段音频没转录出来，结果不完整；再跑一次可补齐。");
      break;
    case K::WordStampsDegraded: {
      bar_remove();
      warn("word_timestamps_coarse", "时间戳没达到逐字精度，只有分段时间；再跑一次可补齐。");
      // The share is named only when some but not all segments are affected; otherwise the line
      // speaks of the whole input.
      const std::string part =
          e.done > 0 && e.done < e.total ? fmt::format("其中 {}/{} 段", e.done, e.total) : std::string();
      line(fmt::format("  ⚠ {}；{}时间戳未达 --timestamps word 的精度（转写正文不受影响，不记入续传）",
                       e.text, part));
      break;
    }
    case K::DiarizeStarted:
      restart();
      bar("🗣 说话人分离中…", true);
      break;
    case K::EngineProgress: {
      const std::string text = separation_progress_text(e.snapshot, elapsed_s());
      bar("🗣 " + text);
      plain_line(text);
      break;
    }
    case K::SpeakersFound:
      bar_remove();
      // For this event done holds the number of speakers found. No warning is recorded, even for
      // none or one.
      if (e.done == 0)
        line("  🗣 说话人分离完成：没检出说话人，未做标注。");
      else if (e.done == 1)
        line("  🗣 说话人分离完成：全程只检出 1 位说话人，未做标注。");
      else
        line(fmt::format("  🗣 说话人分离完成：检出 {} 位说话人（本机跑、零计费）",
                         e.done));
      break;
    case K::SpeakerCountIgnored:
      bar_remove();
      warn("speaker_count_ignored",
           "本机引擎版本太旧，没认指定的说话人数，人数是它自己判断的；把kestrel升级到最新版后再跑一次可补齐"
           "。");
      line(fmt::format(
          "  ⚠ 本机引擎（kestrel）版本太旧，没认 `--speaker={}` 指定的人数，上面的人数是它自己判断的。",
          e.done));
      line("    把kestrel升级到最新版后，重跑同一条命令即可。转写正文照常输出；这一篇不算转完。");
      break;
    case K::DiarizeFailed:
      bar_remove();
      warn("diarize_failed", "没能分出说话人，结果里不标谁在说；再跑一次可补齐。");
      line("  ⚠ 说话人分离未完成：" + e.text);
      line("    转写正文照常输出，只是没有「谁在说」的标注。这一篇不算转完，重跑同一条命令会补上。");
      if (asr_model_)
        line(
            fmt::format("    本次用 `--asr-model {}` "
                        "指定了模型，分离也用它；它若不支持说话人分离，原样重跑也补不齐——去掉 "
                        "`--asr-model`（用kestrel当前选中的），或换一个支持的模型。",
                        *asr_model_));
      break;
    case K::Undiarized: {
      bar_remove();
      // Here index carries the number of stretches without a valid time, not a position.
      const std::string partial = separation_partial_text(e.ranges, e.index);
      warn("diarize_partial", partial + "；这几段不标谁在说，再跑一次可能补齐。");
      line("  ⚠ " + partial);
      line("    这几段正文照常输出，只是不标谁在说。这一篇不算转完，重跑同一条命令会补上。");
      break;
    }
    case K::ChunkFailed:
      line(fmt::format("  第 {}/{} 段失败：{}", e.index, e.total, e.text));
      break;
    default:
      break;
  }
}

}  // namespace varo::cli::convert
