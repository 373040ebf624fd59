/*
 * Decides whether content may leave the computer, going by the `processing` value in a library's
 * policy.json, and words the refusal when it may not. Both checks first gather the local-only
 * libraries among the active one and those holding the inputs; with none gathered, the step
 * passes. A cloud step is then refused in the name of the first, while a local engine address
 * still passes if this process found that very address on this computer. Policy files are read
 * again on each check, so an edit counts from the next call.
 */
#include "core/engine/policy.h"

#include <nlohmann/json.hpp>

#include <system_error>

#include "core/config/config_file.h"
#include "core/engine/discovery.h"
#include "core/paths/paths.h"
#include "libs/platform/env.h"
#include "libs/platform/files.h"

namespace varo::engine {
namespace fs = std::filesystem;
namespace {

// Texts of the refusal, indexed by the purpose and by the address source.
constexpr const char* kPurposeText[] = {"云端识别",         "云端转录",       "云端生成",
                                        "从文档里提取热词", "联网查文献信息", "备份到云端"};
// Both source tables are indexed by the numeric value of AddressSource without a bounds check, so
// their order must follow the enum and a new enumerator needs an entry in each.
constexpr const char* kSourceText[] = {"环境变量 ORAV_LOCAL_ENGINE_URL", "config 里的 [local_engine] url",
                                       "`varo engine use kestrel --url`，不在这台电脑上"};
constexpr const char* kSourceHint[] = {
    "去掉环境变量 ORAV_LOCAL_ENGINE_URL 就能继续。之后会自动发现这台电脑上的kestrel",
    "去掉 config 里的 [local_engine] url 就能继续。命令是 `varo engine use kestrel "
    "--auto`。之后会自动发现这台电脑上的"
    "kestrel",
    "先把kestrel装在这台电脑上。再运行 `varo engine use kestrel --auto`，就能继续"};

// A path inside single quotes for a shell command line.
std::string single_quoted(const std::string& s) {
  // A shell takes everything between single quotes literally except the quote itself, so each
  // quote closes the string, adds an escaped quote and reopens it: /data/Bob's becomes
  // '/data/Bob'\''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// The active library and the libraries of the inputs, each once, with their
// policies; only the local-only ones are kept.
std::vector<LibraryPolicy> local_only_libraries(const std::vector<fs::path>& inputs) {
  std::vector<LibraryPolicy> out;
  std::vector<fs::path> seen;
  auto consider = [&](const fs::path& library) {
    for (const auto& s : seen)
      if (s == library) return;
    seen.push_back(library);
    LibraryPolicy p = library_policy_read(library);
    if (p.local_only) out.push_back(std::move(p));
  };
  if (auto active = active_library_dir()) {
    std::error_code ec;
    // library_root_of returns canonical paths, so the active folder is brought to the same form;
    // otherwise a link to it and an input inside it would count as two libraries. On an error the
    // configured path is used as it stands.
    fs::path canonical = fs::weakly_canonical(*active, ec);
    consider(ec ? *active : canonical);
  }
  // An input that does not exist or lies in no library adds nothing, so it cannot cause a refusal
  // by itself.
  for (const auto& in : inputs)
    if (auto root = library_root_of(in)) consider(*root);
  return out;
}

}  // namespace

// The cast needs the values of Target to match the first three of Purpose; renumbering either enum
// would name the wrong step in the refusal.
Purpose purpose_of(Target t) { return static_cast<Purpose>(static_cast<uint8_t>(t)); }

LibraryPolicy library_policy_read(const fs::path& library) {
  LibraryPolicy p;
  p.library = library;
  const fs::path file = library / ".varo" / "policy.json";
  const std::string shown = file.string();
  std::error_code ec;
  // Only a certain absence gives the open default. If exists() itself fails, ec is set and the
  // code goes on to the read, where an exception makes the library local only.
  if (!fs::exists(file, ec) && !ec) return p;
  auto unusable = [&](std::string note) {
    p.note = std::move(note);
    p.local_only = true;
    return p;
  };
  std::string text;
  try {
    text = platform::read_file(file);
  } catch (const std::exception& e) {
    return unusable("读不出 " + shown + "：" + e.what());
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    return unusable(shown + " 读不懂：" + e.what());
  }
  if (!j.is_object()) return unusable(shown + " 读不懂：不是一个对象");
  // An absent format is accepted, but a present one must be the unsigned integer 1. This comes
  // before `processing`, so a file with format 2 and allow_cloud still ends up local only.
  if (auto f = j.find("format"); f != j.end()) {
    if (!(f->is_number_unsigned() && f->get<uint64_t>() == 1))
      return unusable(shown + " 是新版 varo 写的（格式 " + f->dump() + "），请升级 varo");
  }
  auto pr = j.find("processing");
  if (pr == j.end()) return p;
  if (pr->is_string() && pr->get<std::string>() == "allow_cloud") return p;
  if (pr->is_string() && pr->get<std::string>() == "local_only") {
    p.local_only = true;
    return p;
  }
  // The two words are matched exactly, so Local_Only lands here and closes the library just as a
  // non-string value does.
  return unusable(shown + " 里的 processing 值不认识：" +
                  (pr->is_string() ? pr->get<std::string>() : pr->dump()));
}

std::optional<fs::path> library_root_of(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  // The walk starts at the path itself, so a library folder belongs to itself, and it ends at the
  // filesystem root, which is its own parent.
  for (fs::path dir = p;; dir = dir.parent_path()) {
    if (fs::exists(library_meta_path(dir), ec)) return dir;
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

std::optional<LibraryPolicy> active_library_policy() {
  auto dir = active_library_dir();
  if (!dir) return std::nullopt;
  return library_policy_read(*dir);
}

// Joins the library and its state, what was stopped, the caller's text and the ways out. The
// caller's text goes in unchanged, so it must bring its own closing punctuation. With
// engine_address set, source picks the wording and purpose is not shown.
std::string LocalOnlyRefusal::message() const {
  const std::string lib = library ? "这个库（" + library->string() + "）" : std::string("这个库");
  std::string out =
      note ? lib + "的处理方式无法读取（" + *note + "），暂按仅本地处理：" : lib + "设为仅本地处理，";
  if (engine_address)
    out += std::string("而现在用的本机引擎地址来自") + kSourceText[static_cast<size_t>(source)] +
           "，无法确认内容不被转发出去，已暂停。";
  else
    out += std::string("这一步要") + kPurposeText[static_cast<size_t>(purpose)] + "，已暂停。";
  if (caller_message) out += *caller_message;
  if (engine_address) out += std::string(kSourceHint[static_cast<size_t>(source)]) + "；";
  const std::string command =
      library ? "varo library policy " + single_quoted(library->string()) + " --set allow-cloud"
              : std::string("varo library policy <库> --set allow-cloud");
  out += std::string(engine_address ? "或" : "要用云端，先") + "在设置中关闭「仅本地处理」（或 `" + command +
         "`）。";
  return out;
}

std::optional<Error> local_only_refusal(Purpose purpose, const LibraryPolicy& policy,
                                        const std::optional<std::string>& caller_message) {
  if (!policy.local_only) return std::nullopt;
  LocalOnlyRefusal r;
  r.library = policy.library;
  r.note = policy.note;
  r.purpose = purpose;
  r.caller_message = caller_message;
  return Error::of(std::move(r));
}

std::optional<Error> cloud_allowed_check(Purpose purpose, const std::vector<fs::path>& inputs,
                                         const std::optional<std::string>& caller_message) {
  for (const auto& p : local_only_libraries(inputs))
    if (auto refusal = local_only_refusal(purpose, p, caller_message)) return refusal;
  return std::nullopt;
}

std::optional<Error> local_engine_egress_check(Target t, const std::string& address,
                                               const std::vector<fs::path>& inputs) {
  const auto libraries = local_only_libraries(inputs);
  if (libraries.empty()) return std::nullopt;
  const bool env = trimmed_nonempty(platform::get_env("ORAV_LOCAL_ENGINE_URL")).has_value();
  const auto process = local_engine_process_url();
  if (!env && process && process->on_this_computer && process->url == address) return std::nullopt;
  AddressSource source = AddressSource::ConfiguredUrl;
  if (env) {
    source = AddressSource::Environment;
  } else if (process) {
    source = AddressSource::EngineCommand;
  } else {
    // The configuration is loaded only when neither the variable nor a process engine explains the
    // address. url wins over engine_url, and with neither set the source stays ConfiguredUrl.
    const AppConfig config = app_config_load();
    if (trimmed_nonempty(config.local_engine.url))
      source = AddressSource::ConfiguredUrl;
    else if (trimmed_nonempty(config.local_engine.engine_url))
      source = AddressSource::EngineCommand;
  }
  LocalOnlyRefusal r;
  // One refusal names one library; the active one was considered first, so it is the one named if
  // it is local only.
  r.library = libraries.front().library;
  r.note = libraries.front().note;
  r.engine_address = true;
  r.source = source;
  r.purpose = purpose_of(t);
  return Error::of(std::move(r));
}

}  // namespace varo::engine
