/*
 * Resolves a group of work to a local engine address, or to none, which means the cloud. An
 * explicit choice is looked at first, then the environment variable, then the configured mode,
 * which may in turn need the user's answer or the address this process found. A local mode without
 * an address throws instead of falling back to the cloud; prefer-local does fall back. Answers and
 * the process address are process-wide, each behind its own mutex, and must be recorded before the
 * resolution that is to see them.
 */
#include "core/engine/choice.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/config/config_file.h"
#include "core/engine/discovery.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "libs/platform/env.h"

namespace varo::engine {
namespace {

// Folds A to Z alone, independent of the locale; other bytes must match exactly. The size test
// comes first because std::equal would otherwise read past the end of a shorter `b`.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Holds at most one entry per group, which engine_answer_record keeps true, so a linear search
// finds the current answer.
std::mutex g_answers_mu;
std::vector<std::pair<Target, Choice>> g_answers;

std::mutex g_process_mu;
std::optional<ProcessEngine> g_process;

// The context becomes the message of the error, so the caller can tell which of the two lookups
// failed.
AppConfig config_load_with(const char* context) {
  return with_context(context, [] { return app_config_load(); });
}

// An unanswered "ask" resolves to local for a local-only active library.
bool active_library_local_only() {
  // A policy that cannot be read counts as not local-only. The unanswered question then stays open
  // and the user is asked, rather than the work going to the cloud.
  try {
    auto p = active_library_policy();
    return p && p->local_only;
  } catch (const std::exception&) {
    return false;
  }
}

// Returns an address or throws, never none. The address found by this process goes before the
// configured one.
std::optional<std::string> local_address(Target t, const LocalEngineConfig& section) {
  if (auto p = local_engine_process_url()) return p->url;
  if (auto u = trimmed_nonempty(section.url)) return u;
  throw Error(
      "本地引擎已设为" + std::string(target_name(t)) +
      "的引擎，但还没连上（没有本地引擎地址）。先运行 `varo engine status` 看看。也可以设置 "
      "[local_engine].url，指向本地的 `varo serve`。设环境变量 ORAV_LOCAL_ENGINE_URL 也行。要改回云端，"
      "运行 `varo engine use cloud`。");
}

std::optional<std::string> address_by_mode(Target t, EngineMode mode, const LocalEngineConfig& section) {
  switch (mode) {
    case EngineMode::Local:
      return local_address(t, section);
    case EngineMode::Cloud:
      return std::nullopt;
    case EngineMode::Ask: {
      // Order matters: the user's answer overrides the library policy, and the policy is consulted
      // just to avoid asking.
      auto answer = engine_answer_for(t);
      if (answer == Choice::Local) return local_address(t, section);
      if (answer == Choice::Cloud) return std::nullopt;
      if (active_library_local_only()) return local_address(t, section);
      throw Error::of(EngineChoiceRequired{t});
    }
    // The configured `url` is deliberately not looked at: without an address found by this process
    // the work goes to the cloud.
    case EngineMode::PreferLocal:
      if (auto p = local_engine_process_url()) return p->url;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

const char* target_name(Target t) {
  switch (t) {
    case Target::Scans:
      return "扫描件与图片";
    case Target::Recordings:
      return "录音";
    case Target::Generation:
      break;
  }
  return "AI 生成";
}

// Unknown ids fall into generation, whose mode is cloud while nothing is configured.
Target ability_target_group(std::string_view ability) {
  if (ability == "ocr") return Target::Scans;
  if (ability == "asr") return Target::Recordings;
  return Target::Generation;
}

std::string ability_label(std::string_view ability) {
  static const std::pair<std::string_view, std::string_view> labels[] = {
      {"ocr", "图片 / 文档识别"}, {"asr", "语音转写"},         {"tools.translate", "翻译"},
      {"tools.improve", "优化"},  {"tools.summarize", "摘要"}, {"kb.synthesize", "综述"},
  };
  for (const auto& [id, label] : labels)
    if (id == ability) return std::string(label);
  return std::string(ability);
}

std::string ability_matrix_key(std::string_view ability) {
  if (ability == "tools.translate") return "translate";
  if (ability == "tools.improve" || ability == "tools.summarize" || ability == "kb.synthesize") return "chat";
  return std::string(ability);
}

std::string EngineChoiceRequired::message() const {
  return std::string(target_name(target)) +
         "的引擎设成了「每次问我」，这次还没选。请用 `--engine local` 或 `--engine cloud` 指定，或用 `varo "
         "engine use` 改设置";
}

// None as a result means still undecided; engine_mode_from_config then goes by environment and
// configuration.
Choice engine_choice_for(Target t, Choice explicit_choice) {
  if (explicit_choice != Choice::None) return explicit_choice;
  return engine_answer_for(t).value_or(Choice::None);
}

// Removing and adding happen under one lock, so no reader sees the group without an answer or with
// two.
void engine_answer_record(Target t, Choice c) {
  std::lock_guard lk(g_answers_mu);
  std::erase_if(g_answers, [t](const auto& e) { return e.first == t; });
  g_answers.emplace_back(t, c);
}

std::optional<Choice> engine_answer_for(Target t) {
  std::lock_guard lk(g_answers_mu);
  for (const auto& [group, choice] : g_answers)
    if (group == t) return choice;
  return std::nullopt;
}

void engine_answers_clear() {
  std::lock_guard lk(g_answers_mu);
  g_answers.clear();
}

EngineMode engine_mode_parse(const LocalEngineConfig& section, Target t) {
  // Generation has no key of its own and goes straight to `default`. A blank own value counts as
  // unset: recognize "   " with default "cloud" gives cloud.
  const std::optional<std::string>* own = t == Target::Scans        ? &section.recognize
                                          : t == Target::Recordings ? &section.transcribe
                                                                    : nullptr;
  std::string key = "default";
  const std::optional<std::string>* raw = &section.default_choice;
  if (own && trimmed_nonempty(*own)) {
    key = t == Target::Scans ? "recognize" : "transcribe";
    raw = own;
  }
  auto value = trimmed_nonempty(*raw);
  if (!value) return t == Target::Generation ? EngineMode::Cloud : EngineMode::PreferLocal;
  // `default` also covers generation and accepts two words; ask and prefer-local are valid under a
  // group's own key alone.
  const bool is_default = key == "default";
  if (ascii_iequals(*value, "cloud")) return EngineMode::Cloud;
  if (ascii_iequals(*value, "local")) return EngineMode::Local;
  if (!is_default && ascii_iequals(*value, "ask")) return EngineMode::Ask;
  if (!is_default && ascii_iequals(*value, "prefer-local")) return EngineMode::PreferLocal;
  const std::string words =
      is_default ? "\"local\" 或 \"cloud\"" : "\"local\"、\"cloud\"、\"ask\" 或 \"prefer-local\"";
  // Quotes the text as written, spaces included. Dereferencing `raw` is valid here because an
  // unset value has already returned above.
  throw Error("无效的 config [local_engine]." + key + " 值「" + **raw + "」，应为 " + words + "。");
}

bool engine_mode_is_local(const LocalEngineConfig& section, Target t) {
  try {
    // Looks at the mode, not at addresses: `local` without any address is true here although
    // engine_mode_from_config would throw, and prefer-local is false even when an address was
    // found.
    switch (engine_mode_parse(section, t)) {
      case EngineMode::Local:
        return true;
      case EngineMode::Ask: {
        auto answer = engine_answer_for(t);
        if (answer) return *answer == Choice::Local;
        return active_library_local_only();
      }
      default:
        return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

void local_engine_process_url_set(const std::string& url, bool on_this_computer) {
  std::lock_guard lk(g_process_mu);
  // The first address wins and later calls are ignored, so one run does not move between engines
  // halfway.
  if (!g_process) g_process = ProcessEngine{url, on_this_computer};
}

std::optional<ProcessEngine> local_engine_process_url() {
  std::lock_guard lk(g_process_mu);
  return g_process;
}

void local_engine_process_url_reset() {
  std::lock_guard lk(g_process_mu);
  g_process.reset();
}

std::optional<std::string> engine_mode_from_config(Target t, Choice c) {
  // Returns before environment and configuration are read, so the cloud can be chosen even with a
  // broken configuration file.
  if (c == Choice::Cloud) return std::nullopt;
  // The raw value is kept beside the trimmed one to tell an unset variable from a blank one, which
  // are handled differently below.
  const auto env_raw = platform::get_env("ORAV_LOCAL_ENGINE_URL");
  const auto env = trimmed_nonempty(env_raw);
  if (c == Choice::Local) {
    if (env) return env;
    if (auto p = local_engine_process_url()) return p->url;
    const AppConfig config = config_load_with("读取配置（解析本地引擎地址）失败");
    if (auto u = trimmed_nonempty(config.local_engine.url)) return u;
    throw Error(
        "已用 --engine local 强制本地，但没找到本地引擎地址。请设置环境变量 ORAV_LOCAL_ENGINE_URL，或在 "
        "config.toml 里设 [local_engine].url。地址指向本地的 `varo serve`。例如 http://127.0.0.1:3002。");
  }
  if (env) return env;
  if (env_raw) {
    // Set but blank: the defaults decide, and no configured address counts.
    const LocalEngineConfig empty;
    // For example, scans become prefer-local and still use an address found by this process, while
    // generation goes to the cloud.
    return address_by_mode(t, engine_mode_parse(empty, t), empty);
  }
  const AppConfig config = config_load_with("读取配置（判定本地/云端引擎）失败");
  return address_by_mode(t, engine_mode_parse(config.local_engine, t), config.local_engine);
}

bool prefers_local(Target t, Choice explicit_choice) {
  if (explicit_choice != Choice::None) return false;
  if (trimmed_nonempty(platform::get_env("ORAV_LOCAL_ENGINE_URL"))) return false;
  try {
    return engine_mode_parse(app_config_load().local_engine, t) == EngineMode::PreferLocal;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::string> engine_url_for_ability(Target t, Choice c,
                                                  const std::vector<std::filesystem::path>& inputs) {
  // The policy check needs an address to judge, so it runs after the resolution and is skipped for
  // the cloud.
  auto url = engine_mode_from_config(t, c);
  if (url)
    if (auto refusal = local_engine_egress_check(t, *url, inputs)) throw *refusal;
  return url;
}

}  // namespace varo::engine
