#include "desktop/shell/synth/synth.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "desktop/records/recipe_summary.h"
#include "desktop/shell/make/make.h"
#include "desktop/shell/view/account.h"
#include "desktop/texts.h"

namespace varo_desktop::shell::synth {

using json = nlohmann::json;

namespace {

constexpr size_t kMin = 2, kMax = 42;

std::vector<json> typed_events(const std::vector<std::string>& events, bool& shape_ok) {
  std::vector<json> out;
  shape_ok = true;
  for (const auto& line : events) {
    json v = json::parse(line, nullptr, false);
    if (!v.is_object() || !v.contains("type") || !v["type"].is_string()) {
      shape_ok = false;
      continue;
    }
    out.push_back(std::move(v));
  }
  return out;
}

bool is_type(const json& v, const char* t) { return v["type"].get<std::string>() == t; }

// A new run replaces the one under way: its token is told, so it stops.
uint64_t restart(Synth& s) {
  auto& p = *s.panel;
  if (p.token) p.token->cancel();
  p.token = cli::new_token();
  p.generation = s.counter;
  return s.counter;
}

}  // namespace

std::vector<std::string> synth_args(const std::vector<std::string>& cards, const std::string& theme,
                                    uint8_t mode) {
  using M = make::SynthMode;
  return make::kb_synthesize_args(cards, theme, mode == 2 ? M::Estimate : mode == 1 ? M::Cloud : M::Local);
}

QuoteRead quote_read(const std::vector<std::string>& events) {
  QuoteRead out;
  bool ok = true;
  auto typed = typed_events(events, ok);
  if (!ok) {
    out.shape = "回答里有一行读不懂";
    return out;
  }
  for (const auto& v : typed)
    if (is_type(v, "result") && v.contains("existing") && v["existing"].is_string()) {
      out.existing = v["existing"].get<std::string>();
      return out;
    }
  for (const auto& v : typed) {
    if (!is_type(v, "estimate")) continue;
    std::string text = v.contains("text") && v["text"].is_string()
                           ? records::unicode_trim(v["text"].get<std::string>())
                           : std::string();
    if (text.empty()) {
      out.shape = "问价没有给出那一句";
      return out;
    }
    SynthQuote q;
    q.text = text;
    const json data = v.contains("data") && v["data"].is_object() ? v["data"] : json::object();
    q.cloud = !(data.contains("engine") && data["engine"].is_string() && data["engine"] == "local");
    if (q.cloud && data.contains("predeductedMc") && data["predeductedMc"].is_number_unsigned())
      q.points = data["predeductedMc"].get<uint64_t>();
    out.quote = std::move(q);
    return out;
  }
  out.shape = "问价没有给出结果";
  return out;
}

WriteRead write_read(const std::vector<std::string>& events) {
  WriteRead out;
  bool ok = true;
  auto typed = typed_events(events, ok);
  if (!ok) {
    out.shape = "回答里有一行读不懂";
    return out;
  }
  auto it = std::find_if(typed.begin(), typed.end(), [](const json& v) { return is_type(v, "result"); });
  if (it == typed.end()) {
    out.shape = "没有给出结果";
    return out;
  }
  const json& r = *it;
  if (r.contains("cancelled") && r["cancelled"].is_boolean() && r["cancelled"].get<bool>()) {
    out.shape = "综述没有开始";
    return out;
  }
  if (!r.contains("path") || !r["path"].is_string() || r["path"].get<std::string>().empty()) {
    out.shape = "结果里没有综述卡的位置";
    return out;
  }
  out.path = r["path"].get<std::string>();
  out.existing = r.contains("existing") && r["existing"].is_string();
  return out;
}

std::optional<std::string> synth_start(Synth& s, const std::vector<PickedCard>& picked) {
  std::vector<std::string> cards;
  for (const auto& c : picked)
    if (!c.synthesis) cards.push_back(c.path);
  if (cards.size() > kMax) return "最多 " + std::to_string(kMax) + " 张，请少选几张";
  if (cards.size() < kMin)
    return "至少勾 " + std::to_string(kMin) + " 张卡片" +
           std::string(cards.size() != picked.size() ? "，综述卡不算" : "");
  if (s.panel && s.panel->state == State::Writing) return "上一份综述还没写完";
  if (s.panel && s.panel->token) s.panel->token->cancel();
  Panel p;
  p.picked = picked.size();
  p.summaries = picked.size() - cards.size();
  p.cards = std::move(cards);
  s.panel = std::move(p);
  return std::nullopt;
}

bool synth_theme_set(Synth& s, std::string theme) {
  if (!s.panel) return false;
  auto& p = *s.panel;
  if (p.state == State::Writing) return false;
  p.theme = std::move(theme);
  if (p.state == State::Fresh) return false;
  {
    // The price was for the theme as it was.
    ++s.counter;
    if (p.token) p.token->cancel();
    p.token.reset();
    p.quote.reset();
    p.message.clear();
    p.state = State::Fresh;
  }
  return true;
}

std::optional<uint64_t> synth_quote(Synth& s) {
  ++s.counter;
  if (!s.panel || records::unicode_trim(s.panel->theme).empty()) return std::nullopt;
  auto& p = *s.panel;
  p.theme = records::unicode_trim(p.theme);
  p.message.clear();
  p.path.clear();
  p.quote.reset();
  p.state = State::Quoting;
  return restart(s);
}

std::optional<uint64_t> synth_write(Synth& s) {
  ++s.counter;
  if (!s.panel || s.panel->state != State::Quoted || !s.panel->quote) return std::nullopt;
  auto& p = *s.panel;
  p.engine = p.quote->cloud ? 1 : 0;
  p.state = State::Writing;
  return restart(s);
}

QuoteSettle synth_quote_apply(Synth& s, uint64_t generation, const std::vector<std::string>& events,
                              const std::optional<std::string>& failure) {
  QuoteSettle out;
  if (!s.panel || s.panel->generation != generation || s.panel->state != State::Quoting) return out;
  out.applied = true;
  auto& p = *s.panel;
  p.token.reset();
  auto fail = [&](std::string m) {
    p.state = State::Failed;
    p.message = std::move(m);
    p.write_failed = false;
    p.retry = true;
  };
  if (failure) {
    fail(*failure);
    return out;
  }
  auto r = quote_read(events);
  if (r.existing) {
    out.open = *r.existing;
    s.panel.reset();
  } else if (r.quote) {
    p.quote = std::move(r.quote);
    p.state = State::Quoted;
  } else {
    fail(kShapeMessage);
  }
  return out;
}

WriteSettle synth_write_apply(Synth& s, uint64_t generation, const std::vector<std::string>& events,
                              const std::optional<std::string>& failure, bool on_cards_page) {
  WriteSettle out;
  if (!s.panel || s.panel->generation != generation || s.panel->state != State::Writing) return out;
  out.applied = true;
  auto& p = *s.panel;
  p.token.reset();
  auto r = failure ? WriteRead{} : write_read(events);
  if (failure || r.shape) {
    p.state = State::Failed;
    p.message = failure ? *failure : kShapeMessage;
    p.write_failed = true;
    p.retry = true;
    return out;
  }
  out.path = r.path;
  out.existing = r.existing;
  if (on_cards_page) {
    s.panel.reset();
  } else {
    p.state = State::Written;
    p.path = r.path;
    p.existing = r.existing;
  }
  return out;
}

bool synth_close(Synth& s) {
  if (!s.panel || s.panel->state == State::Writing) return false;
  if (s.panel->token) s.panel->token->cancel();
  s.panel.reset();
  return true;
}

Retry synth_retry(Synth& s) {
  Retry out;
  if (!s.panel || s.panel->state != State::Failed || !s.panel->retry) return out;
  auto& p = *s.panel;
  if (p.write_failed && p.quote) {
    // The price still holds: the write goes again under the same key.
    p.state = State::Quoted;
    p.message.clear();
    out.write = synth_write(s);
  } else {
    out.quote = synth_quote(s);
  }
  return out;
}

std::optional<shelf::SynthesisPanel> synth_bar(const Synth& s) {
  if (!s.panel) return std::nullopt;
  const auto& p = *s.panel;
  shelf::SynthesisPanel b;
  b.state = static_cast<uint8_t>(p.state);
  b.title = p.theme;
  b.picked = p.picked;
  b.summaries = p.summaries;
  b.path = p.path;
  b.message = p.message;
  b.retry = p.retry;
  b.show_failure = p.write_failed;
  return b;
}

bool synth_dialog_shown(const Synth& s) {
  if (!s.panel) return false;
  auto st = s.panel->state;
  return st == State::Fresh || st == State::Quoting || st == State::Quoted ||
         (st == State::Failed && !s.panel->write_failed);
}

DialogView synth_dialog_view(const Synth& s, std::optional<uint64_t> available) {
  DialogView v;
  if (!synth_dialog_shown(s)) return v;
  const auto& p = *s.panel;
  static constexpr const char* kLead = "把勾选的卡片按一个主题整理成一张综述卡，每条要点都链回原卡。";
  v.title = "知识综述";
  switch (p.state) {
    case State::Fresh:
      v.body = kLead;
      v.ok_id = "synth-next";
      v.ok_label = "下一步";
      // The box's text decides as it is typed; the window asks for it too.
      v.ok_needs_topic = true;
      v.ok_enabled = !records::unicode_trim(p.theme).empty();
      break;
    case State::Quoting:
      v.body = std::string(kLead) + "\n正在估算点数…";
      v.ok_id = "synth-start";
      v.ok_label = "开始";
      break;
    case State::Quoted: {
      // The synthesis cards among the picks are left out (never below 0).
      const uint64_t plain = p.picked > p.summaries ? p.picked - p.summaries : 0;
      v.body = "把勾选的 " + std::to_string(plain) + " 张卡片按「" + p.theme +
               "」整理成一张综述卡，每条要点都链回原卡。";
      if (p.summaries) v.body += "勾选里的 " + std::to_string(p.summaries) + " 张综述卡不再拿来综述。";
      std::string estimate = p.quote->text;
      static const std::string kStop = "。";
      if (estimate.size() < kStop.size() ||
          estimate.compare(estimate.size() - kStop.size(), kStop.size(), kStop))
        estimate += kStop;
      v.body += estimate;
      if (available) {
        if (auto short_line = credit_shortfall_text(p.quote->points.value_or(0), *available))
          v.body += *short_line;
        else
          v.body += "你现在可用 " + view::point_text(*available) + " 点。";
      }
      v.ok_id = "synth-start";
      v.ok_label = "开始";
      v.ok_enabled = true;
      break;
    }
    default:
      v.body = kLead;
      v.error = p.message;
      v.ok_id = "synth-retry";
      v.ok_label = "重试";
      v.ok_enabled = p.retry && !records::unicode_trim(p.theme).empty();
      break;
  }
  return v;
}

}  // namespace varo_desktop::shell::synth
