#include "cli/commands/engine_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/convert/paint.h"
#include "cli/dispatch/dispatch.h"
#include "core/account/cloud.h"
#include "core/cloud/http_client.h"
#include "core/config/config_file.h"
#include "core/engine/abilities.h"
#include "core/engine/broker.h"
#include "core/engine/choice.h"
#include "core/engine/discovery.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/paths/paths.h"
#include "libs/platform/terminal.h"

namespace varo::cli {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace eng = varo::engine;

constexpr std::string_view kAbilityList = "翻译 / 摘要 / OCR / 转录";

bool is_set(const std::optional<std::string>& s) { return eng::trimmed_nonempty(s).has_value(); }

std::string lower_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

const char* mode_name(eng::EngineMode m) {
  switch (m) {
    case eng::EngineMode::Local:
      return "kestrel";
    case eng::EngineMode::Cloud:
      return "cloud";
    case eng::EngineMode::Ask:
      return "ask";
    case eng::EngineMode::PreferLocal:
      return "prefer-local";
  }
  return "cloud";
}

// The word stored in config.toml for a mode.
const char* mode_word(eng::EngineMode m) { return m == eng::EngineMode::Local ? "local" : mode_name(m); }

std::string mode_label(const LocalEngineConfig& s, eng::Target t) {
  try {
    switch (eng::engine_mode_parse(s, t)) {
      case eng::EngineMode::Local:
        return "本地引擎";
      case eng::EngineMode::Cloud:
        return "云端引擎";
      case eng::EngineMode::Ask:
        return "每次问我";
      case eng::EngineMode::PreferLocal:
        return "优先本地（本地引擎就绪就用它，否则云端、先确认用量）";
    }
  } catch (const Error&) {
  }
  return "设定写法有误（`varo engine use` 重设一次）";
}

const char* target_label(EngineUseTarget t) {
  switch (t) {
    case EngineUseTarget::Scan:
      return "扫描件与图片的引擎";
    case EngineUseTarget::Audio:
      return "录音的引擎";
    case EngineUseTarget::Ai:
      return "AI 生成的引擎";
    case EngineUseTarget::Default:
      break;
  }
  return "默认引擎";
}

eng::Target core_target(EngineUseTarget t) {
  return t == EngineUseTarget::Scan    ? eng::Target::Scans
         : t == EngineUseTarget::Audio ? eng::Target::Recordings
                                       : eng::Target::Generation;
}

// The error and its causes, each cause on its own line indented by two blanks.
std::string with_causes(const Error& e) {
  std::string out;
  for (const auto& el : e.chain()) {
    if (el.message.empty()) continue;
    if (!out.empty()) out += "\n  ";
    out += el.message;
  }
  return out;
}

std::string indented(const std::string& text) {
  std::string out = "  ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

// The category labels of the engine's model list.
std::string category_label(const std::string& category) {
  const std::string c = lower_ascii(category);
  if (c == "ocr") return "识别（OCR）";
  if (c == "asr") return "语音转写（ASR）";
  if (c == "llm" || c == "chat") return "文本生成（LLM）";
  if (c == "embedding") return "向量（Embedding）";
  return category;
}

struct Out {
  std::ostream& out;
  bool colors = false;
  std::string paint(std::string_view code, std::string_view text) const {
    return cli::paint(code, text, colors);
  }
};

Out out_of(const DispatchEnv& env) {
  return Out{*env.out, env.real_process && platform::colors_enabled(platform::Stream::Out)};
}

// 0 connected, 1 disconnected, 2 stopped (installed), 3 missing, 4 key refused.
int engine_local_state() {
  std::optional<eng::EngineEndpoint> ep;
  try {
    ep = eng::engine_endpoint_resolve();
  } catch (const Error&) {
    return 4;
  }
  if (!ep) return eng::engine_program_find() ? 2 : 3;
  try {
    eng::engine_models_fetch(ep->url, "/v1/models", ep->key);
    return 0;
  } catch (const Error& e) {
    return e.find<eng::LocalEngineKeyRejected>() ? 4 : 1;
  }
}

const char* state_name(int s) {
  static const char* names[] = {"connected", "disconnected", "stopped", "missing", "disconnected"};
  return names[s];
}

std::string state_line(const Out& o, bool cloud, int state) {
  const std::string who = cloud ? "云端引擎" : "本地引擎";
  const std::string off = o.paint("33", "未连接");
  switch (state) {
    case 0:
      return who + "：" + o.paint("32", "已连接");
    case 1:
      return who + "：" + off +
             (cloud ? "（检查网络后再试一次）"
                    : "（重新打开kestrel，并允许本机接入：`kestrel engine allow on`）");
    case 2:
      return who + "：kestrel已安装，还没打开（打开kestrel，并允许本机接入：`kestrel engine allow on`）";
    case 3:
      return who + "：没装kestrel（前往" + eng::kEngineDownloadPage + "下载）";
    default:
      return who + "：" + off + "。" + eng::LocalEngineKeyRejected{}.message();
  }
}

int cloud_state() {
  const std::string base = api_base_default();
  try {
    const CloudHttpClient client = cloud_http_client_builder(base).connect_timeout(5s).timeout(10s).build();
    const HttpResult r = client.send("GET", base + "/health/ready", {});
    if (!r.reply) return 1;
    return r.reply->status >= 200 && r.reply->status <= 299 ? 0 : 1;
  } catch (const std::exception&) {
    return 1;
  }
}

int check_command(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const bool cloud = a.get("engine").value_or("kestrel") == "cloud";
  const int state = cloud ? cloud_state() : engine_local_state();
  const Out o = out_of(env);
  if (cli.json_anywhere || a.flag("json"))
    o.out << json{{"engine", cloud ? "cloud" : "kestrel"}, {"state", state_name(state)}}.dump() << "\n";
  else
    o.out << state_line(o, cloud, state) << "\n";
  return 0;
}

int start_command(Cli& cli, const DispatchEnv& env) {
  AppConfig cfg;
  try {
    cfg = app_config_load();
  } catch (const Error& e) {
    throw e.with("读取配置失败");
  }
  const bool by_hand = local_engine_url_env().has_value() || is_set(cfg.local_engine.engine_url);
  std::optional<std::string> warning;
  try {
    eng::local_engine_ensure(eng::Choice::Local, eng::Target::Generation);
  } catch (const Error& e) {
    warning = with_causes(e);
  }
  int state = 1;
  bool ready = false;
  try {
    if (auto addr = eng::engine_mode_from_config(eng::Target::Generation, eng::Choice::Local)) {
      eng::abilities_cached(*addr);
      ready = true;
    }
  } catch (const Error&) {
  }
  if (ready) {
    state = 0;
  } else if (!by_hand) {
    const int local = engine_local_state();
    if (local != 0) state = local;
  }
  if (state == 4) warning.reset();
  const Out o = out_of(env);
  if (cli.json_anywhere || cli.command->args.flag("json")) {
    o.out << json{{"engine", "kestrel"},
                  {"state", state_name(state)},
                  {"warning", warning ? json(*warning) : json(nullptr)}}
                 .dump()
          << "\n";
  } else {
    o.out << state_line(o, false, state) << "\n";
    if (warning) o.out << indented(*warning) << "\n";
  }
  return 0;
}

std::string installed_not_started() {
  return "  kestrel已安装但未启动：用本地引擎转换时 varo 会自动启动它；也可以先手动运行 `kestrel "
         "serve`。启动后仍连不上，请允许本机接入（`kestrel engine allow on`）。";
}

int list_command(Cli&, const DispatchEnv& env) {
  const Out o = out_of(env);
  LocalEngineConfig section;
  try {
    section = app_config_load().local_engine;
  } catch (const std::exception&) {
  }
  o.out << o.paint("1", "检测到的本地引擎") << "\n";
  bool listed = false;
  if (auto h = eng::handshake_fresh()) {
    o.out << "· kestrel（kestrel）· " << h->base_url << "\n";
    o.out << "    自动发现 · " << (h->expose_lan ? "允许局域网设备访问" : "仅本机可用") << "\n";
    listed = true;
  }
  if (auto u = eng::trimmed_nonempty(section.engine_url)) {
    o.out << "· 手动指定的本地引擎 · " << *u << "\n    来源：配置文件指定的地址\n";
    listed = true;
  }
  if (auto u = eng::trimmed_nonempty(section.url)) {
    o.out << "· 手动指定的本地引擎 · " << *u << "\n    来源：配置文件\n";
    listed = true;
  }
  const auto env_url = local_engine_url_env();
  if (env_url)
    o.out << "· 手动指定的本地引擎 · " << *env_url << "\n    来源：环境变量 ORAV_LOCAL_ENGINE_URL\n";
  if (env_url || listed) {
    o.out << "\n指定某个地址：varo engine use kestrel --url <地址>\n";
    return 0;
  }
  o.out << "（未连上）\n";
  if (eng::engine_program_find())
    o.out << installed_not_started() << "\n";
  else
    o.out << "  前往" << eng::kEngineDownloadPage << "下载kestrel。\n";
  return 0;
}

int models_command(Cli& cli, const DispatchEnv& env) {
  const auto ep = eng::engine_endpoint_resolve();
  if (!ep)
    throw Error(
        "没连上本地引擎（kestrel）。请先启动它（`kestrel serve`，并允许本机接入：`kestrel engine allow "
        "on`），再运行 `varo engine models`。");
  const auto models = eng::engine_models_fetch(ep->url, "/v1/models", ep->key);
  const Out o = out_of(env);
  if (cli.json_anywhere || cli.command->args.flag("json")) {
    json list = json::array();
    for (const auto& m : models)
      list.push_back({{"id", m.id},
                      {"name", m.name ? json(*m.name) : json(nullptr)},
                      {"category", m.category ? json(*m.category) : json(nullptr)},
                      {"tasks", m.tasks}});
    o.out << json{{"models", list}}.dump() << "\n";
    return 0;
  }
  if (models.empty()) {
    o.out << "本地引擎（kestrel）里还没有装模型。请在kestrel中下载后再来。\n";
    return 0;
  }
  std::map<std::string, std::vector<const eng::LocalModel*>> groups;
  for (const auto& m : models) groups[m.category.value_or("其它")].push_back(&m);
  o.out << o.paint("1", "本机可用模型") << "\n";
  for (const auto& [category, list] : groups) {
    o.out << o.paint("1", category_label(category)) << "\n";
    for (const auto* m : list) {
      o.out << "  " << m->id;
      if (m->name && *m->name != m->id) o.out << "  " << o.paint("2", *m->name);
      o.out << "\n";
    }
    o.out << "\n";
  }
  const auto serves = [&](const char* task) {
    return std::any_of(models.begin(), models.end(),
                       [&](const auto& m) { return eng::model_serves(m, task); });
  };
  if (serves("ocr"))
    o.out << o.paint("2", "识别用法：varo scan.pdf --ocr --engine local --ocr-model <识别栏里的 id>") << "\n";
  if (serves("asr"))
    o.out << o.paint("2", "转写用法：varo 录音.m4a --engine local --asr-model <语音转写栏里的 id>") << "\n";
  return 0;
}

// ---- status ----

int status_json(const DispatchEnv& env) {
  AppConfig cfg;
  std::optional<std::string> config_error;
  bool readable = true;
  try {
    cfg = app_config_load();
  } catch (const std::exception& e) {
    const auto* err = dynamic_cast<const Error*>(&e);
    config_error = err ? err->message() : std::string(e.what());
    readable = false;
  }
  const LocalEngineConfig& s = cfg.local_engine;
  std::map<int, std::optional<eng::EngineMode>> modes;
  for (eng::Target t : {eng::Target::Scans, eng::Target::Recordings, eng::Target::Generation}) {
    if (!readable) continue;
    try {
      modes[int(t)] = eng::engine_mode_parse(s, t);
    } catch (const Error& e) {
      if (!config_error) config_error = e.message();
    }
  }
  const auto mode_json = [&](eng::Target t) {
    auto it = modes.find(int(t));
    return it != modes.end() && it->second ? json(mode_name(*it->second)) : json(nullptr);
  };
  json def = nullptr;
  if (auto d = eng::trimmed_nonempty(s.default_choice)) {
    if (lower_ascii(*d) == "local") def = "kestrel";
    if (lower_ascii(*d) == "cloud") def = "cloud";
  }
  json o{{"config_error", config_error ? json(*config_error) : json(nullptr)},
         {"default", def},
         {"local_found", is_set(s.engine_url) || eng::handshake_fresh().has_value()},
         {"local_installed", eng::engine_program_find().has_value()},
         {"recognize", mode_json(eng::Target::Scans)},
         {"recognize_set", is_set(s.recognize)},
         {"transcribe", mode_json(eng::Target::Recordings)},
         {"transcribe_set", is_set(s.transcribe)}};
  *env.out << o.dump() << "\n";
  return 0;
}

enum class Speaker : uint8_t { NotConnected, WithAsr, WithoutAsr, NotConsulted };

std::string speaker_line(Speaker s) {
  const std::string cloud_way =
      "本次会走云端（2 小时以内的录音云端会尽量标出谁在说，消耗 AI 点数，按分钟折算）。";
  switch (s) {
    case Speaker::NotConnected:
      return "说话人分离（--speaker）：本机引擎未连上 → " + cloud_way +
             "接上本地引擎（kestrel）后，转录与「谁在说」都在本机跑、零计费。";
    case Speaker::WithAsr:
      return "说话人分离（--speaker）：本机引擎已连上且有语音模型 → "
             "转录与「谁在说」都在本机跑、零计费，默认自动判断人数，也可写 --speaker=N 指定。";
    case Speaker::WithoutAsr:
      return "说话人分离（--speaker）：本机引擎已连上，但还没有可用的语音模型 → " + cloud_way +
             "在kestrel里装一个 ASR 模型（带说话人分离要「增强版一键包」）即可全程本机、零计费。";
    case Speaker::NotConsulted:
      break;
  }
  return "说话人分离（--speaker）：本机引擎已连上 → 装了语音模型就全程本机、零计费，默认自动判断人数，也可写 "
         "--speaker=N 指定；没装则本次走云端（2 小时以内的录音云端会尽量标出谁在说，消耗 AI "
         "点数，按分钟折算）。";
}

int status_human(const DispatchEnv& env) {
  const Out o = out_of(env);
  std::optional<std::string> config_error;
  AppConfig cfg;
  try {
    cfg = app_config_load();
  } catch (const std::exception& e) {
    const auto* err = dynamic_cast<const Error*>(&e);
    config_error = err ? err->message() : std::string(e.what());
  }
  const LocalEngineConfig& s = cfg.local_engine;
  o.out << o.paint("1", "本地引擎状态") << "\n";
  bool local_only = false;
  if (!config_error) {
    o.out << "扫描件与图片 → " << mode_label(s, eng::Target::Scans) << "\n";
    o.out << "录音 → " << mode_label(s, eng::Target::Recordings) << "\n";
    o.out << "AI 生成（翻译、摘要、优化）→ " << mode_label(s, eng::Target::Generation) << "\n";
    try {
      if (auto p = eng::active_library_policy(); p && p->local_only) {
        local_only = true;
        o.out << o.paint("33", "已设为仅本地处理，下面标「云端」的会暂停")
              << fmt::format("（改：`varo library policy '{}' --set allow-cloud`）", p->library.string())
              << "\n";
      }
    } catch (const std::exception&) {
    }
  }
  Speaker speaker = Speaker::NotConnected;
  const auto env_url = local_engine_url_env();
  std::optional<std::string> broker = env_url ? env_url : eng::trimmed_nonempty(s.url);
  if (broker) {
    const std::string source = env_url ? "环境变量 ORAV_LOCAL_ENGINE_URL" : "配置文件指定的本地引擎地址";
    try {
      const auto matrix = eng::abilities_cached(*broker);
      o.out << "本地引擎：" << *broker << "（" << o.paint("32", "已连上") << "）\n";
      o.out << "  来源：" << source << "\n";
      if (local_only)
        o.out << o.paint("33", "这是自填的地址：库设为仅本地处理时，用它的任务会暂停")
              << "（改用自动发现：`varo engine use kestrel --auto`）\n";
      const auto entry = [&](const char* key) -> const eng::Ability* {
        for (const auto& a : matrix)
          if (a.ability == key && a.available) return &a;
        return nullptr;
      };
      o.out << "各文本任务现在走：\n";
      const auto task_line = [&](const char* label, const char* key) {
        if (const auto* a = entry(key))
          o.out << "  " << label << "：本地" << (a->model ? "（" + *a->model + "）" : "")
                << "，不消耗云端点数\n";
        else
          o.out << "  " << label << "：云端（按千字计费；本地暂无对应模型）\n";
      };
      task_line("翻译", "translate");
      o.out << "  优化：云端（自定义模板本地暂不支持，按千字计费）\n";
      task_line("摘要", "chat");
      o.out << "  （优化恒按模板走云端；带自定义提示词的摘要也走云端：本地引擎暂不支持模板。）\n";
      speaker = entry("asr") ? Speaker::WithAsr : Speaker::WithoutAsr;
    } catch (const Error& e) {
      o.out << "本地引擎：" << *broker << "（" << o.paint("33", "未就绪") << "）\n";
      o.out << "  来源：" << source << "\n";
      o.out << indented(with_causes(e)) << "\n";
      o.out << "  未就绪时本地命令会提示如何开启，不会偷偷改用计费云端（要走云端需加 --engine cloud）。\n";
    }
  } else {
    if (config_error) {
      o.out << o.paint("33", "配置读取失败：") << *config_error << "\n";
      o.out << "  （下方按默认值展示；请修复或删除 config.toml 后重试）\n";
    }
    bool default_local = false;
    try {
      default_local = eng::engine_mode_parse(s, eng::Target::Generation) == eng::EngineMode::Local;
    } catch (const Error&) {
    }
    o.out << "默认文本引擎："
          << (default_local ? o.paint("32", "本地（kestrel）") : o.paint("36", "云端（按千字计费）")) << "\n";
    std::optional<std::pair<std::string, std::string>> known;  // label, source
    std::string address;
    if (auto u = eng::trimmed_nonempty(s.engine_url)) {
      known = {"配置文件指定", "config 指定"};
      address = *u;
    } else if (auto h = eng::handshake_fresh()) {
      known = {"自动发现", "握手（自动检测）"};
      address = h->base_url;
    }
    if (known) {
      speaker = Speaker::NotConsulted;
      o.out << "本地引擎：kestrel（" << o.paint("32", "已连上") << "）· " << known->first << "\n";
      o.out << "  来源：" << known->second << "\n";
      if (is_set(s.engine_key)) o.out << "  kestrel密钥：已设\n";
      const auto prefer = [&](eng::Target t) {
        try {
          return eng::engine_mode_parse(s, t) == eng::EngineMode::PreferLocal;
        } catch (const Error&) {
          return false;
        }
      };
      if (default_local)
        o.out << "  " << kAbilityList << "会自动用它，本地零计费。\n";
      else if (prefer(eng::Target::Scans) || prefer(eng::Target::Recordings))
        o.out << "  扫描件与图片、录音设为优先本地，会先用它（零计费）；AI 生成默认走云端，要也用本地：varo "
                 "engine "
                 "use kestrel --for ai。\n";
      else
        o.out << "  已连上，但当前默认走云端。设为默认走本地：varo engine use kestrel（或本次加 --engine "
                 "local）。\n";
    } else {
      o.out << "本地引擎：" << o.paint("33", "未连上") << "\n";
      if (eng::engine_program_find())
        o.out << installed_not_started() << "\n";
      else
        o.out << "  前往" << eng::kEngineDownloadPage
              << "下载kestrel；开启并允许本机接入后，设为默认（varo engine use kestrel）或本次加 --engine "
                 "local "
                 "即可用本地零计费。\n";
      if (default_local)
        o.out << "  注意：已设默认本地但未连上——本地命令会提示如何开启，不会偷偷改用计费云端（要走云端需加 "
                 "--engine "
                 "cloud）。\n";
    }
  }
  o.out << "\n说明：\n";
  o.out << "  · kestrel（kestrel）免费下载：" << eng::kEngineDownloadPage << "\n";
  o.out << "  · 其他 AI 处理暂由云端完成（不影响转换 / 排版等本地功能）。\n";
  o.out << "  · " << speaker_line(speaker) << "\n";
  o.out << "  · 切换默认引擎：varo engine use kestrel（本机·零计费）/ varo engine use "
           "cloud（云端·按用量计费）\n";
  o.out << "  · 单次临时切换：varo tools <工具> <文件> --engine local|cloud\n";
  return 0;
}

// ---- use ----

int use_command(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  const bool as_json = cli.json_anywhere || a.flag("json");
  // With --json the human lines go to standard error.
  Out o = out_of(env);
  Out human{as_json ? *env.err : *env.out, as_json ? stderr_colors(env) : o.colors};
  std::string value = a.get("engine").value_or("");
  if (value == "local") {
    *env.err << paint("33", "提示：", stderr_colors(env))
             << "`engine use local` 已弃用，请改用 `engine use kestrel`。\n";
    value = "kestrel";
  }
  const std::string word = value == "kestrel" ? "local" : value;
  const auto for_arg = a.get("for");
  const EngineUseTarget target = !for_arg              ? EngineUseTarget::Default
                                 : *for_arg == "scan"  ? EngineUseTarget::Scan
                                 : *for_arg == "audio" ? EngineUseTarget::Audio
                                                       : EngineUseTarget::Ai;
  std::optional<std::optional<std::string>> key;  // outer: --key given
  if (auto k = a.get("key")) key = engine_key_checked(*k);
  std::optional<std::string> url;
  if (auto u = a.get("url")) url = eng::trimmed_nonempty(*u);
  const bool auto_flag = a.flag("auto");
  // Refused before anything is written.
  if (target == EngineUseTarget::Ai && (word == "ask" || word == "prefer-local")) {
    LocalEngineConfig probe;
    engine_use_apply(probe, target, word);
  }
  bool cleared_address = false;
  AppConfig written;
  try {
    written = config_update(active_profile_name(), [&](AppConfig& c) {
      LocalEngineConfig& s = c.local_engine;
      if (word == "local" && key) s.engine_key = *key;
      engine_use_apply(s, target, word);
      if (word != "local") return;
      if (auto_flag) {
        cleared_address = is_set(s.url) || is_set(s.engine_url);
        s.url.reset();
        s.engine_url.reset();
      } else if (url) {
        s.url.reset();
        s.engine_url = *url;
      }
    });
  } catch (const Error& e) {
    throw e.with("写入配置失败");
  }
  std::optional<std::string> warning;
  if (word != "local") {
    const bool group = (word == "ask" || word == "prefer-local") && target == EngineUseTarget::Default;
    const std::string label = group ? "扫描件与图片、录音的引擎" : target_label(target);
    std::string shown = word == "cloud" ? human.paint("36", "云端") + "（按用量计费）"
                        : word == "ask" ? human.paint("36", "每次问我") + "（开转前问一次走本地还是云端）"
                                        : human.paint("36", "优先本地") +
                                              "（本机引擎就绪就用它、零计费；没就绪走云端，先确认用量）";
    human.out << "已将" << label << "设为" << shown << "。\n";
    human.out << "切回本机（kestrel）：varo engine use kestrel\n";
  } else {
    human.out << "已将" << target_label(target) << "设为" << human.paint("32", "本地（kestrel kestrel）")
              << "。\n";
    if (url && !auto_flag) human.out << "  引擎端点：" << *url << "（已指定）。\n";
    if (key) human.out << (*key ? "  kestrel密钥：已记下。\n" : "  kestrel密钥：已清掉，改回自动读取。\n");
    if (auto_flag && cleared_address) human.out << "  （已清除原手动指定的本地引擎地址，改走自动发现。）\n";
    if (!a.flag("no_start")) {
      const eng::Target t = core_target(target);
      try {
        eng::local_engine_ensure(eng::Choice::Local, t);
        try {
          auto addr = eng::engine_mode_from_config(t, eng::Choice::Local);
          if (!addr) throw Error("没有地址");
          eng::abilities_cached(*addr);
          human.out << "  " << human.paint("32", "✓ kestrel已就绪：") << kAbilityList
                    << "会自动用它，本地零计费。\n";
        } catch (const Error&) {
          warning =
              "偏好已保存；本地引擎地址已配置但暂时无法访问（如设过 "
              "ORAV_LOCAL_ENGINE_URL，请确认地址有效）。运行 "
              "`varo engine status` 查看。";
        }
      } catch (const Error& e) {
        warning = "偏好已保存，但本地引擎暂未就绪：" + with_causes(e);
      }
      if (warning) human.out << indented(*warning) << "\n";
    }
    human.out << "切回云端：varo engine use cloud\n";
  }
  if (as_json) {
    json def = nullptr;
    if (auto d = eng::trimmed_nonempty(written.local_engine.default_choice)) {
      if (*d == "local") def = "kestrel";
      if (*d == "cloud") def = "cloud";
    }
    o.out << json{{"default", def},
                  {"for", for_arg ? json(*for_arg) : json(nullptr)},
                  {"set", value},
                  {"warning", warning ? json(*warning) : json(nullptr)}}
                 .dump()
          << "\n";
  }
  return 0;
}

// ---- reset ----

int reset_command(Cli&, const DispatchEnv& env) {
  auto& seams = eng::broker_seams();
  ResetTally tally;
  for (uint32_t p = seams.first_port; p <= seams.last_port; ++p) {
    const auto port = static_cast<uint16_t>(p);
    const eng::BrokerHealth h = eng::broker_health(port, 800ms);
    if (h.kind != eng::BrokerHealth::Kind::Broker || !h.pid) continue;
    const int pid = *h.pid;
    if (!seams.pid_is_varo || !seams.pid_is_varo(pid)) {
      if (eng::port_is_free(port))
        ++tally.exited;
      else
        tally.foreign.push_back(port);
      continue;
    }
    if (!eng::broker_kill(pid)) {
      if (eng::port_is_free(port))
        ++tally.exited;
      else
        tally.stuck.push_back(port);
      continue;
    }
    if (!eng::port_wait_free(port)) {
      if (eng::broker_health(port, 800ms).pid == pid) {
        eng::broker_kill(pid);
        eng::port_wait_free(port);
      }
      if (!eng::port_is_free(port)) {
        tally.stuck.push_back(port);
        continue;
      }
    }
    ++tally.stopped;
  }
  *env.out << engine_reset_report(tally);
  return 0;
}

std::string ports_text(const std::vector<uint16_t>& ports) {
  std::string s;
  for (auto p : ports) s += (s.empty() ? "" : "、") + std::to_string(p);
  return s;
}

int status_command(Cli& cli, const DispatchEnv& env) {
  return cli.json_anywhere || cli.command->args.flag("json") ? status_json(env) : status_human(env);
}

}  // namespace

std::string engine_reset_report(const ResetTally& t) {
  std::string out;
  if (t.exited) out += fmt::format("有 {} 个本地引擎 broker 在清理期间已经自己退出了。\n", t.exited);
  if (!t.stuck.empty())
    out += fmt::format(
        "有 {} 个本地引擎 broker 没能停下，端口 {} 仍被占用；可以手动结束占着这些端口的 varo serve "
        "进程后再运行一次。\n",
        t.stuck.size(), ports_text(t.stuck));
  if (!t.foreign.empty())
    out += fmt::format("端口 {} 被别的程序占着（不是 varo 起的），没有去动它。\n", ports_text(t.foreign));
  if (t.stopped)
    out += fmt::format("已停止 {} 个本地引擎 broker（若有正在用本地引擎的 varo 任务会被一并中断）。\n",
                       t.stopped);
  if (out.empty()) out = "未发现运行中的本地引擎 broker，无需清理。\n";
  return out + "下次运行本地任务会自动重建（`varo engine use kestrel` 或直接跑转换即可）。\n";
}

std::optional<std::string> engine_key_checked(const std::string& raw) {
  const auto k = eng::trimmed_nonempty(raw);
  if (!k || *k == "none") return std::nullopt;
  for (unsigned char c : *k)
    if (c < 33 || c > 126)
      throw Error(
          "密钥只能含英文字母、数字和符号，不能有空格或中文。请照 `kestrel config show` 里 `api_key` "
          "那一行原样填。");
  return k;
}

void engine_use_apply(LocalEngineConfig& s, EngineUseTarget target, const std::string& word) {
  const bool group_only = word == "ask" || word == "prefer-local";
  switch (target) {
    case EngineUseTarget::Scan:
      s.recognize = word;
      return;
    case EngineUseTarget::Audio:
      s.transcribe = word;
      return;
    case EngineUseTarget::Ai:
      if (group_only)
        throw Error(
            "AI "
            "生成（翻译、摘要、优化）不收「每次问我」「优先本地」：它本来就每次要你点开始、先确认用量。可选 "
            "kestrel 或 cloud。");
      // Scans and recordings keep behaving as before the default moves.
      for (auto [field, t] :
           {std::pair{&s.recognize, eng::Target::Scans}, {&s.transcribe, eng::Target::Recordings}}) {
        if (is_set(*field)) continue;
        try {
          *field = mode_word(eng::engine_mode_parse(s, t));
        } catch (const Error&) {
        }
      }
      s.default_choice = word;
      return;
    case EngineUseTarget::Default:
      if (group_only) {
        s.recognize = word;
        s.transcribe = word;
        return;
      }
      s.default_choice = word;
      s.recognize.reset();
      s.transcribe.reset();
      return;
  }
}

void engine_install() {
  set_subcommand_handler(CommandKind::Engine, "status", status_command);
  set_subcommand_handler(CommandKind::Engine, "check", check_command);
  set_subcommand_handler(CommandKind::Engine, "start", start_command);
  set_subcommand_handler(CommandKind::Engine, "list", list_command);
  set_subcommand_handler(CommandKind::Engine, "models", models_command);
  set_subcommand_handler(CommandKind::Engine, "use", use_command);
  set_subcommand_handler(CommandKind::Engine, "reset", reset_command);
}

}  // namespace varo::cli
