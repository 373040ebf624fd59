/*
 * Works out what a queue of recognition and transcription work will cost and lays out the dialog
 * that asks for consent. ask_from_consent turns a feeder request into an Ask, pairing entries with
 * estimate lines by path; ask_view then derives the whole dialog from it, with no state kept
 * between calls. Inside, ask_kinds finds which kinds of file the user has a say in, billed picks
 * the lines that cost points, and line_cost prices them in ten-thousandths of a point. An amount
 * that cannot be priced blocks the start instead of counting as free.
 */
#include "desktop/shell/import/ask_dialog.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include "desktop/shell/view/small_views.h"

namespace varo_desktop::shell::ask {

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

enum class Engine : uint8_t { None, Ask, Cloud, Kestrel };

// A missing or unknown engine name gives None, which billed treats like the cloud: work is never
// shown as free on a guess.
Engine engine_of(const Line& l) {
  if (!l.engine) return Engine::None;
  if (*l.engine == "ask") return Engine::Ask;
  if (*l.engine == "cloud") return Engine::Cloud;
  if (*l.engine == "kestrel") return Engine::Kestrel;
  return Engine::None;
}

const Line* line_for(const Ask& a, const std::string& path) {
  for (const auto& l : a.lines)
    if (l.key == path) return &l;
  return nullptr;
}

const Entry* entry_for(const Ask& a, const std::string& key) {
  for (const auto& e : a.entries)
    if (e.path == key) return &e;
  return nullptr;
}

// `kind` is 1 for audio and 0 for the rest, and doubles as the index into Ask::choice. `forced`
// means the local engine is the only one possible.
struct KindPair {
  uint8_t kind;
  bool forced;
};

// Lists the kinds with at least one line left to the user or bound to the local engine. One
// kestrel line forces its whole kind: a PDF set to `ask` beside one set to `kestrel` gives a
// single pair {0, true}. Entries without a line, and those with a cloud or unknown engine, add
// nothing.
std::vector<KindPair> ask_kinds(const Ask& a) {
  bool present[2] = {false, false}, forced[2] = {false, false};
  for (const auto& e : a.entries) {
    const Line* l = line_for(a, e.path);
    if (!l) continue;
    Engine g = engine_of(*l);
    if (g != Engine::Ask && g != Engine::Kestrel) continue;
    present[e.audio] = true;
    if (g == Engine::Kestrel) forced[e.audio] = true;
  }
  std::vector<KindPair> out;
  for (uint8_t k = 0; k < 2; ++k)
    if (present[k]) out.push_back({k, forced[k]});
  return out;
}

// 0 local, 1 cloud, 2 unset.
uint8_t effective(const Ask& a, const std::vector<KindPair>& kinds, uint8_t kind) {
  // A forced kind overrides whatever choice is stored for it.
  for (const auto& p : kinds)
    if (p.kind == kind && p.forced) return 0;
  return a.choice[kind];
}

bool billed(const Ask& a, const std::vector<KindPair>& kinds, const Entry& e, const Line& l) {
  switch (engine_of(l)) {
    case Engine::None:
    case Engine::Cloud:
      return true;
    case Engine::Ask:
      // An unset choice (2) is not billed, so the cost appears only once the cloud is picked.
      return effective(a, kinds, e.audio) == 1;
    case Engine::Kestrel:
      return false;
  }
  return false;
}

// The pointers lead into `a.lines` and hold only while that vector is unchanged. The order is that
// of the entries.
std::vector<const Line*> billed_lines(const Ask& a, const std::vector<KindPair>& kinds) {
  std::vector<const Line*> out;
  for (const auto& e : a.entries)
    if (const Line* l = line_for(a, e.path); l && billed(a, kinds, e, *l)) out.push_back(l);
  return out;
}

// The quantity rounded up to a whole number, saturating; none when it is
// not a finite, non-negative number.
std::optional<uint64_t> whole(std::optional<double> q) {
  if (!q || !std::isfinite(*q) || *q < 0) return std::nullopt;
  double c = std::ceil(*q);
  // As a double this constant is 2^64, the first value the cast below could not hold.
  if (c >= 18446744073709551615.0) return kMax;
  return static_cast<uint64_t>(c);
}

// Compares before adding, since an unsigned sum would wrap round unnoticed.
uint64_t add_sat(uint64_t a, uint64_t b) { return a > kMax - b ? kMax : a + b; }

// Ten-thousandths of a point for one line; none when it cannot be priced.
std::optional<uint64_t> line_cost(const Line& l, const Account& acc) {
  auto amount = whole(l.quantity);
  if (!amount || !l.unit) return std::nullopt;
  // Rates are units per point, hence the division below: 3 pages at 2 pages per point give 30000 /
  // 2 = 15000, that is 1.50 points. An unknown unit gets rate 0 and so no price.
  double rate = *l.unit == "audio_minutes" ? acc.minutes_rate : *l.unit == "pdf_pages" ? acc.pages_rate : 0;
  // Written as a negation so that NaN is refused along with zero and negative rates.
  if (!(rate > 0) || !std::isfinite(rate)) return std::nullopt;
  // Keeps the multiplication by 10000 from overflowing.
  if (*amount > kMax / 10000) return std::nullopt;
  long double c = std::ceil(static_cast<long double>(*amount * 10000) / rate);
  if (c >= 18446744073709551615.0L) return std::nullopt;
  return static_cast<uint64_t>(c);
}

struct Group {
  std::optional<std::string> unit;
  std::string label;
  uint64_t sum = 0;
};

// Sums by unit, audio minutes last, otherwise in first-seen order.
std::vector<Group> groups_of(const std::vector<const Line*>& lines) {
  std::vector<Group> gs;
  for (const Line* l : lines) {
    auto q = whole(l->quantity);
    // A line without an estimate is left out, while one with an unusable number still opens its
    // group and adds 0.
    if (!l->quantity) continue;
    Group* g = nullptr;
    for (auto& x : gs)
      if (x.unit == l->unit) g = &x;
    // The pointer is looked up afresh for each line, because growing the vector may move the
    // groups.
    if (!g) g = &gs.emplace_back(Group{l->unit, l->unit_label, 0});
    g->sum = add_sat(g->sum, q.value_or(0));
  }
  std::vector<Group> out;
  for (const auto& g : gs)
    if (g.unit != "audio_minutes") out.push_back(g);
  for (const auto& g : gs)
    if (g.unit == "audio_minutes") out.push_back(g);
  return out;
}

// With the kind, 5 pages and 3 minutes read "5 页识别、3 分钟转录"; without it, "5 页、3 分钟".
std::string groups_text(const std::vector<Group>& gs, bool with_kind) {
  std::string out;
  for (const auto& g : gs) {
    if (!out.empty()) out += "、";
    out += std::to_string(g.sum) + " " + g.label;
    if (with_kind) out += g.unit == "audio_minutes" ? "转录" : "识别";
  }
  return out;
}

std::string file_name(const std::string& path) {
  // Accepts both separators, so Windows paths and slash paths are cut alike.
  auto p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string hundredths(uint64_t h) {
  // Pads the fraction to two digits: 105 becomes 1.05, not 1.5.
  std::string frac = std::to_string(h % 100);
  return std::to_string(h / 100) + "." + (frac.size() < 2 ? "0" : "") + frac;
}

// Adds the remainder's 1 after dividing, which cannot overflow as adding 99 first could.
uint64_t up_to_hundredths(uint64_t credits) { return credits / 100 + (credits % 100 ? 1 : 0); }

}  // namespace

// Costs are rounded up and balances cut, so the dialog never promises too much: 15001 is 1.51 as a
// cost and 1.50 as a balance.
std::string points_up(uint64_t credits) { return hundredths(up_to_hundredths(credits)); }
std::string points_cut(uint64_t credits) { return hundredths(credits / 100); }

ListRow cost_item_row(const Ask& a, const Line& l) {
  const Entry* e = entry_for(a, l.key);
  Engine g = engine_of(l);
  std::string right;
  // Free only where the local engine does the work: the line is set to it,
  // or it is left to the user and that kind goes to the local engine.
  if ((g == Engine::Ask || g == Engine::Kestrel) && e && effective(a, ask_kinds(a), e->audio) == 0)
    right = "不计费";
  else if (auto q = whole(l.quantity))
    right = std::to_string(*q) + " " + l.unit_label;
  else
    right = "无法确认";  // no estimate, or one that is no amount at all
  return {file_name(l.key), right};
}

// Fills the view from top to bottom, and the order matters: the rows, the offer of a smaller batch
// and the start button read the warnings and flags set by the summary before them.
View ask_view(const Ask& a, bool local_only, bool in_flight) {
  View v;
  auto kinds = ask_kinds(a);
  bool audio = false, other = false;
  // The conditional picks which of the two flags is set.
  for (const auto& e : a.entries) (e.audio ? audio : other) = true;
  v.title_word = audio && other ? "识别 / 转录" : audio ? "转录" : "识别";
  v.header = a.entries.size() == 1 ? v.title_word + "「" + file_name(a.entries[0].path) + "」"
                                   : v.title_word + " " + std::to_string(a.entries.size()) + " 份文件";

  auto bill = billed_lines(a, kinds);
  if (a.pages) {
    std::string pages;
    for (char c : *a.pages) pages += c == ',' ? std::string("、") : std::string(1, c);
    v.notes += "只识别上次没认出的第 " + pages + " 页，结果另存为一份素材。";
  }
  for (const Line* l : bill)
    if (l->unit != "audio_minutes") {
      v.notes += "失败的页也会计入。";
      // The note is given once, however many lines are not audio.
      break;
    }
  if (!bill.empty()) {
    v.notes += "中途可以停止，云端还没做完的会退回点数。";
    if (a.recharge_note) v.notes += "重试会重新计费。";
  }

  // The summary: cost, balance and what stands in the way.
  std::vector<std::string> warnings;
  // Takes back anything already said about cost and replaces the summary's warnings, so an unknown
  // price never stands beside a shortage. It touches only the local list; `v.warnings` is filled
  // later.
  auto unknown = [&] {
    v.cost_line.reset();
    v.balance_line.reset();
    v.short_of_points = false;
    warnings = {"暂时无法确认所需点数，可以重新估算"};
    v.reestimate = true;
  };
  bool priced = false;
  uint64_t cost = 0;
  if (!bill.empty()) {
    bool all_known = true;
    for (const Line* l : bill) all_known = all_known && l->quantity.has_value();
    std::string amounts = groups_text(groups_of(bill), true);
    if (!all_known) {
      unknown();
    } else if (!a.account) {
      // Without an account the amounts are shown but no points, and no warning is raised, so this
      // alone does not block the start.
      v.cost_line = "预计消耗 " + amounts + "。";
    } else {
      bool ok = true;
      for (const Line* l : bill) {
        auto c = line_cost(*l, *a.account);
        // The overflow test comes before the sum; a total too large to hold counts as unknown.
        if (!c || cost > kMax - *c) {
          ok = false;
          break;
        }
        cost += *c;
      }
      if (!ok) {
        unknown();
      } else {
        priced = true;
        v.cost_line = "预计消耗 " + amounts + "，约 " + points_up(cost) + " 点。";
        v.balance_line = "当前可用 " + points_cut(a.account->balance) + " 点";
        // A balance equal to the cost is enough. With 12000 available and 15001 needed, 3001 is
        // missing and shown as 0.31.
        if (a.account->balance < cost) {
          v.short_of_points = true;
          warnings.push_back("AI 点数还差 " + points_up(cost - a.account->balance) + " 点");
        }
      }
    }
  }
  for (const auto& p : kinds)
    if (!p.forced && a.choice[p.kind] == 2) v.needs_choice = true;
  // Goes in ahead of the cost warnings, so it is read first.
  if (local_only && !bill.empty())
    v.warnings.push_back("已设为仅本地处理，此项需云端。可在设置中关闭「仅本地处理」。");
  for (auto& w : warnings) v.warnings.push_back(std::move(w));

  // One row of engine chips per kind the user may be asked about.
  for (const auto& p : kinds) {
    EngineRow r;
    r.kind = p.kind;
    r.forced = p.forced;
    r.name = p.kind == 1 ? "录音" : "扫描件与图片";
    std::string stem = p.kind == 1 ? "ask-transcribe-" : "ask-recognize-";
    uint8_t eff = effective(a, kinds, p.kind);
    // The last value marks the engine in effect; with an unset choice neither chip has it.
    r.local = {stem + "local", "本地引擎  不计费", "", 0, true, eff == 0};
    r.cloud = {stem + "cloud", "云端引擎", "", 1, true, eff == 1};
    if (p.forced) {
      r.cloud.tooltip = "太大，云端收不下";
      r.cloud.clickable = false;
    } else {
      // Gathers the lines left to the user whatever is chosen now, so the cloud chip shows its
      // amount before it is picked. One missing estimate makes the whole amount unknown.
      std::vector<const Line*> asked;
      bool unknown_q = false;
      for (const auto& e : a.entries)
        if (const Line* l = line_for(a, e.path);
            l && e.audio == (p.kind == 1) && engine_of(*l) == Engine::Ask) {
          asked.push_back(l);
          if (!l->quantity) unknown_q = true;
        }
      r.cloud.text +=
          "  " + (unknown_q ? std::string("无法确认") : "预计 " + groups_text(groups_of(asked), false));
      if (local_only) {
        r.cloud.clickable = false;
        r.cloud.tooltip = view::tooltip_local_only();
      }
    }
    v.rows.push_back(std::move(r));
  }
  // The hint's row is kept even when every choice is made and the hint is empty; only forced kinds
  // do without it.
  for (const auto& p : kinds)
    if (!p.forced) v.choice_hint_row = true;
  if (v.choice_hint_row && v.needs_choice) v.choice_hint = "每一类都选好，才能开始。";

  if (a.lines.size() > 1)
    for (const auto& l : a.lines) v.list.push_back(cost_item_row(a, l));

  // The first few the balance pays for, in queue order.
  bool all_forced = true;
  // Also true when no kinds are listed, as when all lines go to the cloud. The offer below is
  // meant for a shortage that no switch to the local engine could lift, and that is the only
  // warning.
  for (const auto& p : kinds) all_forced = all_forced && p.forced;
  if (priced && v.warnings.size() == 1 && v.short_of_points && !v.needs_choice && all_forced) {
    uint64_t total = 0;
    std::optional<size_t> n;
    bool cancelled = false;
    for (size_t i = 0; i < a.entries.size(); ++i) {
      const Line* l = line_for(a, a.entries[i].path);
      if (!l) {
        cancelled = true;
        break;
      }
      // Work that costs nothing here adds nothing to the total.
      if (!billed(a, kinds, a.entries[i], *l)) continue;
      auto c = line_cost(*l, *a.account);
      if (!c || total > kMax - *c) {
        cancelled = true;
        break;
      }
      total += *c;
      if (total > a.account->balance) {
        // The index of the first entry over the balance is also the number before it. Costs of
        // 10000, free and 10000 against 15000 stop at index 2, so the offer is 2 files, the free
        // one included.
        n = i;
        break;
      }
    }
    // No offer when even the first paid entry at the head of the queue is too dear, or when some
    // entry could not be priced.
    if (!cancelled && n && *n > 0) {
      v.fit = n;
      v.fit_label = "只做够用的 " + std::to_string(*n) + " 份";
    }
  }

  v.reestimate_enabled = v.reestimate && !in_flight;
  v.cancel_label = v.short_of_points ? "先放着" : "取消";
  // A mixed queue gets the bare 开始, since the title would name both kinds.
  v.ok_label = std::string("开始") + (audio && other ? "" : v.title_word);
  // Any warning blocks the start: a shortage, an unknown price or the local-only setting.
  v.ok_enabled = v.warnings.empty() && !v.needs_choice;
  return v;
}

// Lines follow the order of the items, not of the estimates. An item without an estimate stays an
// entry but has no line, so it counts in the header and not in the bill.
Ask ask_from_consent(const feeder::ConsentRequest& r, const std::optional<feeder::AccountSnapshot>& account) {
  Ask a;
  for (const auto& it : r.items) a.entries.push_back({it.path, it.paid_kind == 2});
  for (const auto& it : r.items)
    for (const auto& e : r.estimates)
      if (e.input == it.path) {
        Line l;
        l.key = e.input;
        l.quantity = e.units;
        // A unit other than the two known codes is used as the label as it stands.
        l.unit_label = e.unit == "pdf_pages" ? "页" : e.unit == "audio_minutes" ? "分钟" : e.unit;
        // The quota's code names what is counted; older answers put the code in `unit`.
        l.unit = e.quota ? e.quota : std::optional<std::string>(e.unit);
        l.engine = e.engine;
        a.lines.push_back(std::move(l));
        // Only the first estimate of a path counts, which keeps one line per item.
        break;
      }
  // With no snapshot the account stays empty, and ask_view shows amounts without points.
  if (account) a.account = Account{account->available, account->pages_per_point, account->minutes_per_point};
  a.choice[0] = r.choices[0];
  a.choice[1] = r.choices[1];
  a.pages = r.passthrough;
  return a;
}

}  // namespace varo_desktop::shell::ask
