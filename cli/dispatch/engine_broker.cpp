#include "cli/dispatch/engine_broker.h"

#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "core/engine/abilities.h"
#include "core/engine/broker.h"
#include "core/engine/choice.h"
#include "core/error/error.h"

namespace varo::cli {
namespace {

engine::Target target_of(BillingGroup g) {
  return g == BillingGroup::Scans ? engine::Target::Scans : engine::Target::Recordings;
}

engine::Choice choice_of(EngineChoice c) {
  switch (c) {
    case EngineChoice::Local:
      return engine::Choice::Local;
    case EngineChoice::Cloud:
      return engine::Choice::Cloud;
    case EngineChoice::None:
      break;
  }
  return engine::Choice::None;
}

class CoreEngineBroker : public EngineBroker {
 public:
  EngineDecision decide(const std::string& stage, const std::filesystem::path& input,
                        const Cli& cli) override {
    const auto group = billing_group_of(stage);
    if (!group) return EngineDecision::None;
    const engine::Target t = target_of(*group);
    const engine::Choice c = choice_of(cli.engine);
    // The broker is made ready before the first step that may run locally.
    ensure(engine::engine_choice_for(t, c), t);
    const std::vector<std::filesystem::path> inputs = {input};
    engine::EngineDecision d;
    if (stage == "convert.pdf-cloud")
      d = engine::pdf_recognition_engine(c, inputs);
    else
      d = engine::engine_for_ability(t == engine::Target::Scans ? "ocr" : "asr", c, false, inputs);
    if (d.notice) tell_once(*d.notice);
    return d.local() ? EngineDecision::Local : EngineDecision::Cloud;
  }

  std::optional<std::string> local_reason(BillingGroup g, bool any_local_pdf) override {
    const engine::Target t = target_of(g);
    const std::string ability = t == engine::Target::Scans ? "ocr" : "asr";
    try {
      ensure(engine::Choice::Local, t);
      auto url = engine::engine_url_for_ability(t, engine::Choice::Local);
      if (!url) return "没有本地引擎地址";
      bool available = false;
      for (const auto& a : engine::abilities_cached(*url))
        available = available || (a.ability == engine::ability_matrix_key(ability) && a.available);
      if (!available)
        return "本地引擎现在做不了「" + engine::ability_label(ability) + "」（对应模型没装或不能运行）";
      if (any_local_pdf) {
        const auto component = engine::pdf_recognition_usable();
        if (!component.usable) return component.reason.value_or("这台电脑上 varo 的本机 PDF 识别组件不可用");
      }
      return std::nullopt;
    } catch (const Error& e) {
      return e.message();
    }
  }

  void override_set(BillingGroup g, EngineDecision e) override {
    if (e == EngineDecision::None) return;
    engine::engine_answer_record(target_of(g),
                                 e == EngineDecision::Local ? engine::Choice::Local : engine::Choice::Cloud);
  }

 private:
  // A failed takeover (which may have waited for the engine to start) is not
  // tried again for every input of the batch: its error stands for the run.
  void ensure(engine::Choice c, engine::Target t) {
    const auto key = std::make_pair(c, t);
    {
      std::lock_guard lk(mu_);
      if (auto it = failed_.find(key); it != failed_.end()) throw it->second;
    }
    try {
      engine::local_engine_ensure(c, t);
    } catch (const Error& e) {
      std::lock_guard lk(mu_);
      failed_.emplace(key, e);
      throw;
    }
  }
  // A notice is the same for every input of a group; say it once.
  void tell_once(const std::string& notice) {
    std::lock_guard lk(mu_);
    if (told_.insert(notice).second) std::cerr << notice << "\n";
  }
  std::mutex mu_;
  std::set<std::string> told_;
  std::map<std::pair<engine::Choice, engine::Target>, Error> failed_;
};

}  // namespace

std::shared_ptr<EngineBroker> engine_broker_make() { return std::make_shared<CoreEngineBroker>(); }

void engine_broker_install() { set_engine_broker(engine_broker_make()); }

}  // namespace varo::cli
