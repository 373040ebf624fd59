/*
 * Converts the note about a stopped run's points between JSON, a tagged value and the user's
 * status text. A receipt from the cloud side is condensed into one such value by
 * `stop_receipt_read`; the value is then saved by `saved_note_write`, restored by
 * `saved_note_read` and shown through `stopped_status`. The tag decides which of the other fields
 * carry meaning, and fields outside it stay at their defaults. Saved notes are read strictly and
 * throw, while most gaps in a receipt fall back to zero amounts or an unknown outcome.
 */
#include "desktop/records/feeder_note.h"

#include <nlohmann/json.hpp>

#include "desktop/records/json_read.h"
#include "desktop/records/records.h"
#include "desktop/texts.h"

using json = nlohmann::json;

namespace varo_desktop::records {
namespace {

// Indexed by the tag's numeric value for both reading and writing, so the words must stay in the
// enum's order.
constexpr const char* kTags[] = {"none",        "refunded",  "charged", "unknown", "nothing_in_flight",
                                 "interrupted", "unfinished"};

[[noreturn]] void feeder_note_fail(const std::string& s) { throw ReadError(s); }

uint64_t feeder_note_u64(const json& v) {
  // Fractions and strings stop here as a wrong type; a negative integer passes on to the next
  // check and is named a wrong value.
  if (!v.is_number_integer()) feeder_note_fail("invalid type: " + rd::found(v) + ", expected u64");
  if (!v.is_number_unsigned() && v.get<int64_t>() < 0)
    feeder_note_fail("invalid value: " + rd::found(v) + ", expected u64");
  return v.get<uint64_t>();
}

bool note_boolean(const json& v) {
  if (!v.is_boolean()) feeder_note_fail("invalid type: " + rd::found(v) + ", expected a boolean");
  return v.get<bool>();
}

// Accepts the word or its index: `"charged"` and 2 give the same tag.
SavedNoteValue::Tag tag_of(const json& t) {
  if (t.is_number_integer()) {
    // The parser stores non-negative integers as unsigned, so the first test catches the negative
    // ones.
    if (!t.is_number_unsigned() || t.get<uint64_t>() > 6)
      feeder_note_fail("invalid value: " + rd::found(t) + ", expected variant index 0 <= i < 7");
    return static_cast<SavedNoteValue::Tag>(t.get<uint64_t>());
  }
  if (!t.is_string()) feeder_note_fail("invalid type: " + rd::found(t) + ", expected variant identifier");
  std::string w = t.get<std::string>();
  for (size_t i = 0; i < 7; ++i)
    if (w == kTags[i]) return static_cast<SavedNoteValue::Tag>(i);
  feeder_note_fail(
      "unknown variant `" + w +
      "`, expected one of `none`, `refunded`, `charged`, `unknown`, `nothing_in_flight`, `interrupted`, "
      "`unfinished`");
}

}  // namespace

// Accepts `{"note":"charged","retry_free":true}` and `["charged",true]` alike. Keys or elements
// the tag does not use are ignored, not refused.
SavedNoteValue saved_note_read(const json& v) {
  using T = SavedNoteValue::Tag;
  SavedNoteValue n;
  if (v.is_object()) {
    auto t = v.find("note");
    if (t == v.end()) feeder_note_fail("missing field `note`");
    n.tag = tag_of(*t);
    if (n.tag == T::Refunded) {
      auto p = v.find("pages"), m = v.find("minutes"), pt = v.find("points");
      // Presence of both amounts is checked before either is read, so a missing `minutes` is
      // reported ahead of a malformed `pages`.
      if (p == v.end()) feeder_note_fail("missing field `pages`");
      if (m == v.end()) feeder_note_fail("missing field `minutes`");
      n.pages = feeder_note_u64(*p);
      n.minutes = feeder_note_u64(*m);
      // `points` may be absent and then stays 0, but a present null is refused.
      if (pt != v.end()) n.points = feeder_note_u64(*pt);
    } else if (n.tag == T::Charged) {
      auto r = v.find("retry_free");
      if (r == v.end()) feeder_note_fail("missing field `retry_free`");
      n.retry_free = note_boolean(*r);
    }
    return n;
  }
  if (v.is_array()) {
    if (v.empty()) feeder_note_fail("invalid length 0, expected tuple of 2 elements");
    n.tag = tag_of(v[0]);
    if (n.tag == T::Refunded) {
      // The tag is left out of the reported count: `["refunded",1]` is named as length 1. Two
      // amounts are enough; the third, points, is optional.
      if (v.size() < 3)
        feeder_note_fail("invalid length " + std::to_string(v.size() - 1) +
                         ", expected struct variant SavedNote::refunded with 3 elements");
      n.pages = feeder_note_u64(v[1]);
      n.minutes = feeder_note_u64(v[2]);
      if (v.size() > 3) n.points = feeder_note_u64(v[3]);
    } else if (n.tag == T::Charged) {
      if (v.size() < 2)
        feeder_note_fail("invalid length 0, expected struct variant SavedNote::charged with 1 element");
      n.retry_free = note_boolean(v[1]);
    }
    return n;
  }
  feeder_note_fail("invalid type: " + rd::found(v) + ", expected internally tagged enum SavedNote");
}

std::string saved_note_write(const SavedNoteValue& n) {
  // No escaping is needed, because the tag words are plain and the rest is numbers and booleans.
  std::string s = std::string("{\"note\":\"") + kTags[static_cast<size_t>(n.tag)] + "\"";
  if (n.tag == SavedNoteValue::Tag::Refunded)
    s += ",\"pages\":" + std::to_string(n.pages) + ",\"minutes\":" + std::to_string(n.minutes) +
         ",\"points\":" + std::to_string(n.points);
  if (n.tag == SavedNoteValue::Tag::Charged)
    s += std::string(",\"retry_free\":") + (n.retry_free ? "true" : "false");
  return s + "}";
}

std::optional<SavedNoteValue> stop_receipt_read(const json& e) {
  using NT = SavedNoteValue::Tag;
  // None means the line holds no task list, which differs from an empty list: that one says
  // nothing was in flight.
  if (!e.is_object() || !e.contains("tasks") || !e["tasks"].is_array()) return std::nullopt;
  SavedNoteValue n;
  if (e["tasks"].empty()) {
    n.tag = NT::NothingInFlight;
    return n;
  }
  // Sums stop at UINT64_MAX instead of wrapping round to a small refund.
  auto add = [](uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
  // Anything but a non-negative integer counts as 0, including a missing key or a negative amount.
  auto count = [](const json& o, const char* k) -> uint64_t {
    return o.is_object() && o.contains(k) && o[k].is_number_unsigned() ? o[k].get<uint64_t>() : 0;
  };
  bool unknown = false, charged = false, all_free = true;
  for (const auto& t : e["tasks"]) {
    // A task that is not an object, or has no outcome string, gets the empty outcome and ends up
    // as unknown. The branches for a named outcome can therefore rely on `t` being an object.
    std::string outcome = t.is_object() && t.contains("outcome") && t["outcome"].is_string()
                              ? t["outcome"].get<std::string>()
                              : "";
    if (outcome == "charged") {
      charged = true;
      // One charged task without a free retry is enough to clear the flag for the whole run.
      all_free = all_free && t.value("retryFree", false);
    } else if (outcome == "cancelled") {
      // The conditional yields a temporary, which the reference keeps alive to the end of this
      // block.
      const json& r = t.contains("refunded") ? t["refunded"] : json();
      n.pages = add(n.pages, count(r, "pdfPages"));
      n.minutes = add(n.minutes, count(r, "audioMinutes"));
      n.points = add(n.points, count(r, "points"));
    } else {
      unknown = true;
    }
  }
  // Unknown outranks charged, and charged outranks refunded, so the least certain outcome is what
  // gets reported.
  if (unknown) {
    n = {};
    n.tag = NT::Unknown;
  } else if (charged) {
    // Drops the refunds summed so far: a cancelled task with 3 pages beside a charged one gives
    // Charged with 0 pages.
    n = {};
    n.tag = NT::Charged;
    n.retry_free = all_free;
  } else {
    n.tag = NT::Refunded;
  }
  return n;
}

std::pair<std::string, std::optional<std::string>> stopped_status(const SavedNoteValue& n) {
  using T = SavedNoteValue::Tag;
  switch (n.tag) {
    case T::Refunded: {
      // A points amount takes precedence; pages and minutes merely decide whether a refund without
      // points happened at all.
      if (n.points > 0) {
        auto label = credit_amount_label(n.points);  // "x.yy 点"
        return {"已停止，退回 " + *label, std::nullopt};
      }
      if (n.pages == 0 && n.minutes == 0) return {"已停止，没有扣点数", std::nullopt};
      return {"已停止，预扣的已退回", std::nullopt};
    }
    case T::Charged:
      return {"已停止", n.retry_free
                            ? "停止前云端已经做完，点数已扣；提交后 7 天内重新转换会直接取回结果，不另扣费"
                            : "停止前云端已经做完，点数已扣；重新转换会再扣一次"};
    case T::Unknown:
      return {"已停止", "没能取消云端任务，可能仍会扣点数"};
    case T::Interrupted:
      return {"已停止", "可能已扣费，重新转换会再扣一次"};
    case T::Unfinished:
      return {"已停止", "转换没有完成，可以重新转换"};
    // Covers None and NothingInFlight, which have no second line.
    default:
      return {"已停止", std::nullopt};
  }
}

}  // namespace varo_desktop::records
