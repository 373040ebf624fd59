/*
 * Decides which one thing the bottom bar shows and writes the text, buttons and list for it.
 * panel_choose looks only at the page, the pick mode and the records; the view functions then turn
 * one record into a PanelView, without checking that the choice was theirs. The make record has
 * two displays: the bar, through make_job_panel_view, and the dialog for its steps before the run.
 * All functions here are free of shared state, so equal input gives equal output.
 */
#include "desktop/shell/shelf/panel.h"

#include <algorithm>
#include <filesystem>

#include "desktop/feeder/feeder.h"
#include "libs/textkit/utf8.h"

namespace varo_desktop::shell::shelf {

using make::BatchPhase;
using make::MakeKind;
using make::MakeState;

namespace {

// Every page but Materials and Cards maps to 2, so this only makes sense once panel_choose has
// narrowed the page to its three.
uint8_t pick_kind_of(Page p) { return p == Page::Materials ? 0 : p == Page::Cards ? 1 : 2; }

// A failure counts as before the run only if the run had not started; a later failure is an
// outcome.
bool make_pre_run(const make::MakeRecord& r) {
  return r.state == MakeState::Estimating || r.state == MakeState::Confirming ||
         (r.state == MakeState::Failed && !r.run_started);
}

// Rounds ten-thousandths of a point up to hundredths, so any nonzero price shows at least 0.01.
// 34501 becomes 346 and prints 3.46; 10000 becomes 100 and prints 1.00, with the second digit
// padded.
std::string hundredths(uint64_t total) {
  uint64_t h = (total + 99) / 100;
  std::string cents = std::to_string(h % 100);
  return std::to_string(h / 100) + "." + (cents.size() < 2 ? "0" + cents : cents);
}

// Cuts at the last dot only, so 报告.final.md gives 报告.final. A leading dot is part of the name, and
// ".." is returned early because cutting it would leave a single dot.
std::string stem_of(const std::string& path) {
  std::filesystem::path p(path);
  std::string name = p.filename().string();
  if (name == "..") return name;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

// The rules run in order of precedence: the page, then a batch on Materials, then a make that
// belongs here, then the pick bar, then a synthesis.
PanelContent panel_choose(Page page, uint8_t pick_kind, const make::MakeRecord* make, const BatchPanel* batch,
                          const SynthesisPanel* synth) {
  if (page != Page::Materials && page != Page::Cards && page != Page::Topics) return PanelContent::None;
  bool own_pick = pick_kind == pick_kind_of(page);
  // A topic make shows on Materials and Topics, other kinds on Materials only. On Cards this is
  // therefore false, which is what lets a synthesis be reached there.
  bool make_here = make && make->placement == 1 &&
                   (make->kind == MakeKind::Topic ? page == Page::Materials || page == Page::Topics
                                                  : page == Page::Materials);
  // Reads make, so it may be called only where make_here holds. In pick mode a make still before
  // its run keeps the bar, while one that is running or over yields to the pick bar.
  auto with_make = [&] {
    if (!own_pick) return PanelContent::MakeJob;
    return make_pre_run(*make) ? PanelContent::MakeJob : PanelContent::PickBar;
  };
  // With a batch on Materials the answer is settled inside this block. Outside pick mode the batch
  // hides a make even when it is done; in pick mode only an unfinished batch holds the place.
  if (page == Page::Materials && batch) {
    if (pick_kind != 0)
      return batch->phase == BatchPhase::Done ? PanelContent::BatchWithList : PanelContent::Batch;
    if (batch->phase != BatchPhase::Done) return PanelContent::Batch;
    return make_here ? with_make() : PanelContent::PickBar;
  }
  if (!make_here) {
    if (own_pick) return PanelContent::PickBar;
    // States below 3 show nothing, and a failure (5) shows only when show_failure is set.
    if (page == Page::Cards && synth && synth->state >= 3 && (synth->state != 5 || synth->show_failure))
      return PanelContent::Synthesis;
    return PanelContent::None;
  }
  return with_make();
}

std::string titles_preview(const std::vector<std::string>& titles) {
  std::string out;
  for (size_t i = 0; i < titles.size() && i < 3; ++i) out += "《" + titles[i] + "》";
  // The count is of all titles, not of those cut: four titles give three names and 等 4 份.
  if (titles.size() >= 4) out += "等 " + std::to_string(titles.size()) + " 份";
  return out;
}

// Each note brings its own leading ；, so the result can be appended to any text, and empty groups
// add nothing. The price and the report both use it.
std::string batch_skip_notes(const BatchPanel& b) {
  std::string s;
  if (b.already) s += "；" + std::to_string(b.already) + " 份已有一份，没再做";
  if (!b.left_in_cloud.empty())
    s += "；" + std::to_string(b.left_in_cloud.size()) + " 份有一单做好了还没取回，先去取回，没再做";
  if (!b.busy.empty()) s += "；" + std::to_string(b.busy.size()) + " 份正在做别的加工，没交";
  if (!b.over_limit.empty())
    s += "；一次最多 " + std::to_string(kBatchLimit) + " 份，另 " + std::to_string(b.over_limit.size()) +
         " 份这次没交";
  if (!b.unpriced.empty()) s += "；" + std::to_string(b.unpriced.size()) + " 份报不了价，没做";
  return s;
}

// A listed title is returned even when it is empty; the file stem serves only paths that match no
// item.
std::string batch_item_title(const std::vector<BatchItem>& items, const std::string& path) {
  for (const auto& i : items)
    if (feeder::path_equal(i.path, path)) return i.title;
  return stem_of(path);
}

PanelView batch_panel_view(const BatchPanel& b, bool with_list) {
  PanelView v;
  std::string label = ai_kind_label(b.kind, b.lang);
  switch (b.phase) {
    case BatchPhase::Estimating:
      v.text = "正在问" + label + "要用多少点数…";
      v.buttons = {{"batch-dismiss", "取消"}};
      break;
    case BatchPhase::Confirming: {
      // A local entry counts as priced too, since it will run. One Priced, one Local and one
      // Unpriced give 2 份, of which 1 is local, and 1 left out.
      size_t priced = 0, local = 0, unpriced = 0;
      for (const auto& e : b.entries) {
        if (e.kind == BatchEntry::Kind::Unpriced)
          ++unpriced;
        else
          ++priced;
        if (e.kind == BatchEntry::Kind::Local) ++local;
      }
      // A total of 0 means nothing is charged, so the text speaks of local work and the button
      // below says 开始 instead of 确认.
      if (b.total > 0) {
        v.text = label + " " + std::to_string(priced) + " 份，预计用 " + hundredths(b.total) +
                 " 点（按实际用量多退少补）";
        if (local) v.text += "（其中 " + std::to_string(local) + " 份在本机做）";
      } else {
        v.text = label + " " + std::to_string(priced) + " 份，在本机做";
      }
      if (unpriced) v.text += "；另有 " + std::to_string(unpriced) + " 份报不了价，不做";
      v.text += batch_skip_notes(b);
      // With no entry to run the button stays visible but disabled.
      v.buttons = {{"batch-go", b.total > 0 ? "确认" : "开始", true, priced > 0}, {"batch-dismiss", "取消"}};
      break;
    }
    case BatchPhase::Running:
      v.text = ai_running_label(b.kind, b.lang) + " " + std::to_string(b.items.size()) + " 份…";
      v.buttons = {{"batch-stop", "停止"}};
      break;
    // No buttons are set here: a stop already asked for can be neither repeated nor dismissed.
    case BatchPhase::Stopping:
      v.text = "正在停：云端在做的那份照回执退扣…";
      break;
    case BatchPhase::Done: {
      size_t ok = 0, not_fetched = 0;
      for (const auto& o : b.outcomes) {
        if (o.kind == BatchOutcome::Kind::Succeeded) ++ok;
        if (o.kind == BatchOutcome::Kind::NotFetched) ++not_fetched;
      }
      // Failures are what remains of the items, so an item without an outcome counts as failed.
      // Three items with one success and one not fetched leave 1. The min keeps the unsigned
      // subtraction from wrapping when there are fewer items than outcomes, as when the items were
      // cleared.
      size_t failed = b.items.size() - std::min(b.items.size(), ok + not_fetched);
      v.text = "成了 " + std::to_string(ok) + " 份";
      if (failed) v.text += "，没成 " + std::to_string(failed) + " 份";
      if (not_fetched) v.text += "，" + std::to_string(not_fetched) + " 份没取回（不另扣，可取回）";
      v.text += batch_skip_notes(b);
      switch (b.stop) {
        case BatchPanel::Stop::StoppedMidItem:
          v.text += "；已停下，在做的那份可能照常扣";
          break;
        case BatchPanel::Stop::Stopped:
          v.text += "；已停下";
          break;
        case BatchPanel::Stop::Refunded:
          v.text +=
              b.refunded ? "；已停下，退回 " + feeder::points_text(b.refunded) : std::string("；已停下");
          break;
        case BatchPanel::Stop::No:
          break;
      }
      if (b.unfinished) v.text += "；没跑完：" + *b.unfinished;
      // Retry depends on an outcome marked Failed, not on the remainder counted above.
      bool any_failed = std::any_of(b.outcomes.begin(), b.outcomes.end(), [](const BatchOutcome& o) {
        return o.kind == BatchOutcome::Kind::Failed;
      });
      if (any_failed) v.buttons.push_back({"batch-retry", "重试失败项"});
      v.buttons.push_back({"batch-dismiss", "收起"});
      if (!with_list) break;
      // Lines are gathered in full first, outcomes before the documents that were left out,
      // because the cut below needs their total number.
      std::vector<std::string> lines;
      for (const auto& o : b.outcomes) {
        if (o.kind == BatchOutcome::Kind::NotFetched)
          lines.push_back("《" + batch_item_title(b.items, o.path) +
                          "》：云端已做好、这次没取回：打开这份素材，在加工面板里点「取回」");
        if (o.kind == BatchOutcome::Kind::Failed)
          lines.push_back("《" + batch_item_title(b.items, o.path) + "》：" + o.message);
      }
      for (const auto& t : b.left_in_cloud)
        lines.push_back("《" + t +
                        "》：已在云端做好、尚未取回，这次没再做。打开素材点「取回」即可，不另扣点数");
      for (const auto& t : b.busy) lines.push_back("《" + t + "》：正在做别的加工，这次没交；做完再勾选它");
      for (const auto& u : b.unpriced)
        lines.push_back("《" + u.title + "》：报不了价，没做（" + u.reason + "）");
      // All documents over the limit share one line.
      if (!b.over_limit.empty())
        lines.push_back(titles_preview(b.over_limit) + "：一次最多 " + std::to_string(kBatchLimit) +
                        " 份，这次没交；做完这一批再勾选它们");
      // Six lines are kept and a seventh gives the rest: with 7 gathered, the last reads 还有 1 份.
      for (size_t i = 0; i < lines.size() && i < 6; ++i) v.list.push_back(lines[i]);
      if (lines.size() >= 7) v.list.push_back("还有 " + std::to_string(lines.size() - 6) + " 份");
      break;
    }
  }
  return v;
}

PanelView synthesis_panel_view(const SynthesisPanel& s) {
  PanelView v;
  v.buttons = {{"synth-close", "知道了"}};
  // Summaries among the picked are not counted as cards: 5 picked with 2 summaries give 3. More
  // summaries than picked gives 0 instead of wrapping.
  uint64_t cards = s.picked > s.summaries ? s.picked - s.summaries : 0;
  if (s.state == 3) {
    v.text = "正在写综述「" + s.title + "」（" + std::to_string(cards) + " 张卡片），可能要一两分钟…";
  } else if (s.state == 4) {
    // The stem comes from a path, whose bytes need not be valid UTF-8, so it is converted before
    // it joins the text.
    v.text = "综述卡「" + textkit::utf8_lossy(stem_of(s.path)) + "」已写好";
    v.buttons.push_back({"synth-open", "打开"});
  } else if (s.state == 5) {
    v.text = s.message;
    v.danger = true;
    if (s.retry) v.buttons.push_back({"synth-retry", "重试"});
  }
  return v;
}

namespace {

// For a topic the finished cards are a by-product, so the text first says that the topic itself
// did not come about. The last return serves the remaining kind, the topic update.
std::string stopped_text(MakeKind kind, uint64_t n) {
  std::string c = std::to_string(n);
  if (kind == MakeKind::Cards) return "已停下：做好的 " + c + " 张已放进卡片页，只扣这 " + c + " 张";
  if (kind == MakeKind::Topic) return "已停下：专题没做成，顺带做好的 " + c + " 张卡片已放进卡片页";
  return "已停下：专题没更新，顺带做好的 " + c + " 张卡片已放进卡片页";
}

}  // namespace

// A stopped make leads to Cards if it left any there, even when a topic was asked for; with none
// there is nothing to view.
std::optional<Page> make_view_target(const make::MakeRecord& r) {
  if (r.state != MakeState::Finished || !r.result) return std::nullopt;
  if (r.result->kind == make::MakeResult::Kind::Stopped)
    return r.result->cards ? std::optional<Page>(Page::Cards) : std::nullopt;
  return r.kind == MakeKind::Cards ? Page::Cards : Page::Topics;
}

PanelView make_job_panel_view(const make::MakeRecord& r, std::optional<bool> local_only) {
  PanelView v;
  // An unknown setting counts as not local only, so buttons stay enabled until it is known.
  const bool local = local_only && *local_only;
  // Works on its own copy and can only disable a button. Just the start and retry buttons pass
  // through it; cancelling, stopping and fetching stay available.
  auto billed = [&](PanelButton b) {
    if (local) b.enabled = false;
    return b;
  };
  PanelButton cancel{"make-cancel", "取消"};
  switch (r.state) {
    case MakeState::Estimating:
      v.text = "正在估算点数…（素材会先传到云端，再用 AI 生成）";
      v.buttons = {cancel};
      break;
    case MakeState::Confirming:
      v.text = r.estimate;
      v.buttons = {billed({"make-start", "开始", true}), cancel};
      break;
    case MakeState::Running:
      if (r.kind == MakeKind::Cards)
        v.text = "正在生成卡片，可能要几分钟…";
      else if (r.kind == MakeKind::Topic)
        v.text = "正在做成专题（" + std::to_string(r.materials.size()) + " 份素材），可能要几分钟…";
      else
        v.text = "正在按全部素材重做专题，可能要几分钟…";
      v.buttons = {{"make-stop", "停止"}};
      break;
    case MakeState::Stopping:
      v.text = r.kind == MakeKind::Cards ? "正在停：做完手上这一篇就停" : "正在停…";
      break;
    // Without a message the built-in hint is shown with 取回 alone; once there is a message, setting
    // the job aside is offered too.
    case MakeState::StoppedLeft:
      v.text = r.message.empty() ? "已停下：做好的几张还在云端，点「取回」放进卡片页，不另扣（提交后 7 天内）"
                                 : r.message;
      v.buttons = {{"make-fetch", "取回"}};
      if (!r.message.empty()) v.buttons.push_back({"make-set-aside", "先不管"});
      break;
    case MakeState::Finished: {
      // A stopped result is handled first and its message ignored; next comes the result's own
      // message, and the fixed text serves a missing result or an empty message.
      const auto* res = r.result ? &*r.result : nullptr;
      if (res && res->kind == make::MakeResult::Kind::Stopped)
        v.text = res->cards ? stopped_text(r.kind, res->cards) : "已停下，点数已退回";
      else if (res && !res->message.empty())
        v.text = res->message;
      else
        v.text = r.kind == MakeKind::Cards ? "卡片已做好" : "专题已做好，放进了库里";
      // The label is drawn from the same function that gives the destination, so the two cannot
      // disagree.
      auto to = make_view_target(r);
      v.buttons = {{"make-view", !to ? "知道了" : *to == Page::Cards ? "查看卡片" : "查看专题"}};
      break;
    }
    case MakeState::Failed:
      v.text = r.message;
      v.danger = true;
      if (r.retryable)
        v.buttons = {billed({"make-retry", "重试", true}), cancel};
      else
        v.buttons = {cancel};
      break;
  }
  // The tip appears only when a button was really disabled; a running make under local only has
  // none.
  if (local)
    for (auto& b : v.buttons)
      if (!b.enabled) v.tip = kLocalOnlyTip;
  return v;
}

// Holds the same conditions as make_pre_run, limited to cards. Placement is not looked at.
bool make_cards_dialog_shown(const make::MakeRecord& r) {
  return r.kind == MakeKind::Cards && (r.state == MakeState::Estimating || r.state == MakeState::Confirming ||
                                       (r.state == MakeState::Failed && !r.run_started));
}

std::optional<MakeCardsDialog> make_cards_dialog(const make::MakeRecord& r, std::optional<bool> local_only) {
  if (!make_cards_dialog_shown(r)) return std::nullopt;
  MakeCardsDialog d;
  d.body = "从这份素材里提取术语、人物等卡片，写进库里。";
  // The failure goes to its own field and the body keeps just the introduction. Unlike the bar,
  // which drops the retry button when a retry is not possible, the dialog keeps it disabled.
  if (r.state == MakeState::Failed) {
    d.error = r.message;
    d.cancel = {"make-close", "关闭"};
    d.ok = {"make-retry", "重试", true, r.retryable};
  } else {
    d.body += "\n" + (r.state == MakeState::Estimating
                          ? std::string("正在估算点数…（素材会先传到云端，再用 AI 生成）")
                          : r.estimate);
    d.cancel = {"make-cancel", "取消"};
    d.ok = {"make-start", "开始", true, r.state == MakeState::Confirming};
  }
  // Local-only processing: the cloud step cannot run; the button says why.
  if (local_only && *local_only) {
    // Comes after both branches so that it overrides either one's enabled flag; the tip is set
    // even if the button was disabled already.
    d.ok.enabled = false;
    d.tip = kLocalOnlyTip;
  }
  return d;
}

}  // namespace varo_desktop::shell::shelf
