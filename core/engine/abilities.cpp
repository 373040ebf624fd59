/*
 * Decides whether an ability runs on the local engine or in the cloud. Both public deciders go
 * through decide, which asks for an engine URL, looks the ability up in that engine's cached
 * matrix and, for PDF recognition, also checks the local component. A cloud result must then pass
 * the library's egress check. An explicit local choice ends in an error rather than a cloud
 * fallback. The matrix cache and the component override are process-wide, each behind its own
 * mutex.
 */
#include "core/engine/abilities.h"

#include <spdlog/spdlog.h>

#include <map>
#include <memory>
#include <mutex>

#include "core/engine/discovery.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/pdf/engine.h"
#include "core/pdf/kestrel_client.h"
#include "core/records/json_reader.h"

namespace varo::engine {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace {

// Gives null for anything but an object, so lookups can be chained without checking the kind
// first. With duplicate keys the first one wins.
const records::JNode* member(const records::JNode& n, std::string_view key) {
  if (n.kind != records::JNode::Kind::Object) return nullptr;
  for (const auto& m : n.members)
    if (m.key == key) return &m.value;
  return nullptr;
}

Ability ability_read(const records::JNode& n) {
  using namespace varo::records;
  Ability a;
  // An explicit null counts the same as an absent key.
  auto optional_text = [](const JNode& v) -> std::optional<std::string> {
    if (v.kind == JNode::Kind::Null) return std::nullopt;
    return json_read_string(v);
  };
  json_read_record(
      n, "Ability",
      {
          {"ability", JPresence::Required, [&](const JNode& v) { a.ability = json_read_string(v); }},
          {"available", JPresence::Required, [&](const JNode& v) { a.available = json_read_bool(v); }},
          {"model", JPresence::Optional, [&](const JNode& v) { a.model = optional_text(v); }},
          {"label", JPresence::Optional, [&](const JNode& v) { a.label = optional_text(v); }},
      });
  return a;
}

// One cache slot per engine address; its own lock serialises the first fill.
struct Slot {
  std::mutex mu;
  // Unset until a fetch succeeds. An empty vector is a cached answer too and is not fetched again.
  std::optional<std::vector<Ability>> list;
};
// Guards the map only; the list inside a slot is guarded by the slot's own lock.
std::mutex g_cache_mu;
std::map<std::string, std::shared_ptr<Slot>>& g_cache() {
  static std::map<std::string, std::shared_ptr<Slot>> value;
  return value;
}

std::mutex g_component_mu;
std::function<ComponentState()>& g_component_override() {
  static std::function<ComponentState()> value;
  return value;
}

EngineDecision cloud(std::optional<std::string> notice = std::nullopt) {
  EngineDecision d;
  d.kind = EngineDecision::Kind::Cloud;
  d.notice = std::move(notice);
  return d;
}

EngineDecision decide(const std::string& ability, Choice explicit_choice, bool custom_template,
                      const std::vector<fs::path>& inputs, bool pdf) {
  const Target t = ability_target_group(ability);
  const Choice c = engine_choice_for(t, explicit_choice);
  const std::string label = ability_label(ability);
  EngineDecision d;
  if (auto url = engine_url_for_ability(t, c, inputs)) {
    std::optional<std::vector<Ability>> matrix;
    try {
      matrix = abilities_cached(*url);
    } catch (const Error& e) {
      // Only a preference for local may fall back here. The matrix then stays unset, so the
      // availability block below is skipped and this notice is kept.
      if (!prefers_local(t, explicit_choice)) throw;
      spdlog::warn("优先本地：本地引擎没答上，「{}」改走云端：{}", label, e.alternate());
      d = cloud("本地引擎这会儿没答上，本机做不了「" + label + "」。");
    }
    if (matrix) {
      const std::string key = ability_matrix_key(ability);
      bool available = false;
      // With a custom template, available stays false whatever the matrix says.
      if (!custom_template)
        for (const auto& a : *matrix) available = available || (a.ability == key && a.available);
      if (available) {
        d.kind = EngineDecision::Kind::Local;
        d.url = *url;
      } else if (c == Choice::Local) {
        if (custom_template)
          throw Error("本地引擎暂不支持「" + label +
                      "」的自定义模板或提示词（本地引擎解析不了模板）。已用 --engine "
                      "local，所以不回落计费云端。请去掉自定义模板再用本地，或改用云端。");
        throw Error("本地引擎当前没有「" + label +
                    "」能力（对应模型未安装或跑不起来）。已用 --engine "
                    "local，所以不回落计费云端。请在本地引擎装好对应"
                    "模型，或去掉 --engine local 让 varo 自动选路。");
      } else {
        d = cloud(custom_template ? "本地引擎不支持「" + label + "」的自定义模板 / 提示词，本机做不了。"
                                  : "本地引擎现在做不了「" + label + "」（对应模型没装或不能运行）。");
      }
    }
  }
  // The component matters only once the local engine has been chosen; a cloud decision made above
  // keeps its own notice.
  if (pdf && d.local()) {
    const ComponentState component = pdf_recognition_usable();
    if (!component.usable) {
      if (c == Choice::Local)
        throw Error(component.reason.value_or("本地 PDF 引擎不可用。请改用云端识别（--engine cloud）。"));
      d = cloud("这台电脑上 varo 的本机 PDF 识别组件不可用，本机做不了。");
    }
  }
  // A local address has passed the egress check already; the cloud is
  // refused for a local-only library, telling why the local engine was not used.
  if (!d.local())
    if (auto refusal = cloud_allowed_check(purpose_of(t), inputs, d.notice)) throw *refusal;
  return d;
}

}  // namespace

// Accepts the array under data.abilities first, then at the top level. One malformed item rejects
// the whole matrix, while an empty array gives an empty list.
std::vector<Ability> ability_matrix_read(const std::string& json_text) {
  records::JNode root;
  try {
    root = records::json_parse_strict(json_text);
  } catch (const std::exception& e) {
    throw Error(e.what()).with("解析本地引擎能力矩阵失败");
  }
  const records::JNode* list = nullptr;
  if (const auto* data = member(root, "data"))
    if (const auto* a = member(*data, "abilities"); a && a->kind == records::JNode::Kind::Array) list = a;
  if (!list)
    if (const auto* a = member(root, "abilities"); a && a->kind == records::JNode::Kind::Array) list = a;
  if (!list) throw Error("本地引擎能力矩阵格式异常（缺 abilities 数组）");
  std::vector<Ability> out;
  for (const auto& item : list->items) {
    try {
      out.push_back(ability_read(item));
    } catch (const std::exception& e) {
      throw Error(e.what()).with("本地引擎能力矩阵某项格式异常");
    }
  }
  return out;
}

std::vector<Ability> abilities_fetch(const std::string& address) {
  const std::string url = engine_base(address) + "/api/abilities";
  LoopbackReply r = loopback_get(url, {}, 3s, 2s);
  // No status means that no HTTP reply came at all, which is reported apart from a reply outside
  // 200 to 299.
  if (!r.status) throw Error(r.failure).with("连接本地引擎 broker 失败（" + url + "）");
  if (*r.status < 200 || *r.status > 299)
    throw Error("本地引擎 broker 能力发现返回 " + std::to_string(*r.status));
  return ability_matrix_read(r.body);
}

// The map lock is held just long enough to find or create the slot, so a slow engine does not
// block callers asking for another address. If the fetch throws, the slot stays unset and the next
// call tries again. A filled slot is kept until abilities_cache_clear.
std::vector<Ability> abilities_cached(const std::string& address) {
  const std::string key = engine_base(address);
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lk(g_cache_mu);
    auto& s = g_cache()[key];
    if (!s) s = std::make_shared<Slot>();
    slot = s;
  }
  std::lock_guard lk(slot->mu);
  if (!slot->list) slot->list = abilities_fetch(key);
  return *slot->list;
}

// A caller already holding a slot keeps it alive through its shared_ptr and finishes on it; later
// calls start with a new slot.
void abilities_cache_clear() {
  std::lock_guard lk(g_cache_mu);
  g_cache().clear();
}

EngineDecision engine_for_ability(const std::string& ability, Choice explicit_choice, bool custom_template,
                                  const std::vector<fs::path>& inputs) {
  return decide(ability, explicit_choice, custom_template, inputs, false);
}

EngineDecision pdf_recognition_engine(Choice explicit_choice, const std::vector<fs::path>& inputs) {
  return decide("ocr", explicit_choice, false, inputs, true);
}

ComponentState pdf_recognition_usable() {
  {
    std::lock_guard lk(g_component_mu);
    // The override runs with the mutex held, so it must not call back into this function or the
    // setter: the mutex is not recursive.
    if (g_component_override()) return g_component_override()();
  }
  // The real check runs once per process and its result is kept, a failure included.
  static const ComponentState state = [] {
    ComponentState s;
    try {
      pdf_engine_require();
    } catch (const Error& e) {
      s.usable = false;
      s.reason = e.message();
    } catch (const std::exception& e) {
      s.usable = false;
      s.reason = e.what();
    }
    return s;
  }();
  return state;
}

// An empty function brings the real check back.
void pdf_recognition_usable_override(std::function<ComponentState()> check) {
  std::lock_guard lk(g_component_mu);
  g_component_override() = std::move(check);
}

}  // namespace varo::engine
