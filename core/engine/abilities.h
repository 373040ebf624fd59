// The local engine's ability matrix (which abilities it can run right now),
// kept per engine address for the life of the process, and the decision for
// one ability: run locally, fall back to the cloud with a notice, or stop.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/choice.h"

namespace varo::engine {

struct Ability {
  std::string ability;  // matrix key: ocr, asr, translate, chat, ...
  bool available = false;
  std::optional<std::string> model;
  std::optional<std::string> label;
  bool operator==(const Ability&) const = default;
};

// Reads the matrix from an answer: the array at "/data/abilities", else the
// top-level `abilities`. Throws "本地引擎能力矩阵格式异常（缺 abilities 数组）"
// or "本地引擎能力矩阵某项格式异常".
std::vector<Ability> ability_matrix_read(const std::string& json_text);
// GET {address}/api/abilities without any proxy (2 s to connect, 3 s in all).
std::vector<Ability> abilities_fetch(const std::string& address);
// The cached matrix of an address (trailing "/" ignored); concurrent first
// askers share one request, a failure leaves nothing cached.
std::vector<Ability> abilities_cached(const std::string& address);
// Forgets every cached matrix (tests only).
void abilities_cache_clear();

// The decision for one ability.
struct EngineDecision {
  enum class Kind : uint8_t { Local, Cloud };
  Kind kind = Kind::Cloud;
  std::string url;                    // local: the engine address
  std::optional<std::string> notice;  // cloud: why the local engine was not used
  bool local() const { return kind == Kind::Local; }
};

// The decision for one ability of a run. `inputs` are the files the step
// sends (their libraries' policies are checked as well as the active
// library's). Throws varo::Error: the engine-choice-required error, a
// forced local engine that cannot do the ability, a local-only refusal.
EngineDecision engine_for_ability(const std::string& ability, Choice explicit_choice, bool custom_template,
                                  const std::vector<std::filesystem::path>& inputs = {});

// The engine for recognising a PDF (ability "ocr"): as engine_for_ability,
// and a local decision stands only when this program's own PDF recognition
// component loads on this computer.
EngineDecision pdf_recognition_engine(Choice explicit_choice,
                                      const std::vector<std::filesystem::path>& inputs = {});

// Whether this program's PDF recognition component loads here; the recorded
// failure text when it does not. Checked once per process.
struct ComponentState {
  bool usable = true;
  std::optional<std::string> reason;
};
ComponentState pdf_recognition_usable();
// Replaces the component check (tests only; an empty function restores it).
void pdf_recognition_usable_override(std::function<ComponentState()> check);

}  // namespace varo::engine
