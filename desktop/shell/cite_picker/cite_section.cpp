/*
 * Builds the JSON that the citation card is drawn from and turns a change of a setting into
 * command-line arguments. cite_section_view combines the settings with the card's own state and
 * leaves a control null when it does not apply. The remaining functions map GB/T choices and
 * locales to ids and labels, drop a removal question that no longer fits, and read the example's
 * text.
 */
#include "desktop/shell/cite_picker/cite_section.h"

#include <nlohmann/json.hpp>

#include "desktop/records/records.h"

namespace varo_desktop::shell::cite_picker {

using nlohmann::json;

namespace {

const char* kNumeric = "gbt7714-2025";
const char* kWestern = "gbt7714-2025-en";
const char* kAuthorDate = "gbt7714-2025-author-date";

bool installed(const CiteSettings& s, const std::string& id) {
  for (const auto& f : s.files)
    if (f.id == id) return true;
  return false;
}

}  // namespace

std::string cite_gbt_variant_set(bool author_date, bool western) {
  // author_date is tested first, so western has no effect when both are true.
  if (author_date) return kAuthorDate;
  return western ? kWestern : kNumeric;
}

json cite_section_view(const CiteSettings& s, const CiteSectionState& st) {
  const std::string& id = s.style_id;
  json v{{"busy", st.busy}, {"note", st.note}};
  bool gbt = (id == kNumeric || id == kWestern || id == kAuthorDate) && !s.files.empty();
  bool author_date = id == kAuthorDate;
  // The keys are set to null first, so the page finds them in the object even when the control is
  // not offered.
  v["sort"] = nullptr;
  v["western"] = nullptr;
  // A choice is offered only when the styles on both sides of it are installed; otherwise the user
  // could switch to one that is not there.
  if (gbt && installed(s, kNumeric) && installed(s, kAuthorDate)) v["sort"] = {{"author_date", author_date}};
  if (gbt && !author_date && installed(s, kNumeric) && installed(s, kWestern))
    v["western"] = {{"checked", id == kWestern}};
  // The example: its text once made for this style, else a wait.
  std::string preview = "正在排…";
  bool failed = false;
  // A preview made for another style counts as none, so after a style change the old example is
  // not shown under the new one.
  if (st.preview && st.preview->style_id == id) {
    if (st.preview->state == CitePreview::State::Ready) preview = st.preview->text;
    if (st.preview->state == CitePreview::State::Failed) {
      preview = st.preview->text;
      failed = true;
    }
  }
  v["preview"] = {{"text", preview}, {"failed", failed}};
  bool mine = false;
  for (const auto& f : s.files) mine = mine || (f.id == id && f.custom);
  v["remove"] = nullptr;
  // An empty remove_pending equals no id, so asking is then false.
  if (mine) v["remove"] = {{"asking", st.remove_pending == id}};
  v["urls"] = s.include_urls;
  return v;
}

const std::vector<CiteLocaleOption>& cite_locale_options() {
  // Static, so the returned reference stays valid for later callers.
  static const std::vector<CiteLocaleOption> kOptions = {{std::nullopt, "跟随素材语言"},
                                                         {"zh-CN", "中文"},
                                                         {"en-US", "English (US)"},
                                                         {"en-GB", "English (UK)"}};
  return kOptions;
}

std::string cite_locale_label(const std::optional<std::string>& code) {
  for (const auto& o : cite_locale_options())
    if (o.code == code) return o.label;
  // The dereference holds because a code without a value has already matched the first option.
  return *code;
}

std::vector<std::string> cite_change_args(const CiteChange& c) {
  std::string option;
  switch (c.kind) {
    case CiteChange::Kind::Style:
      option = "--style=" + c.text.value_or("");
      break;
    case CiteChange::Kind::Locale:
      // No text means following the material, which is written as "auto".
      option = "--locale=" + c.text.value_or("auto");
      break;
    case CiteChange::Kind::CopyHtml:
      option = std::string("--copy-html=") + (c.on ? "true" : "false");
      break;
    case CiteChange::Kind::Urls:
      option = std::string("--urls=") + (c.on ? "true" : "false");
      break;
  }
  return {"config", "cite", "--json", option};
}

bool cite_change_keeps_preview(const CiteChange& c) { return c.kind == CiteChange::Kind::CopyHtml; }

void cite_removal_follow(CiteSectionState& st, const CiteSettings& s) {
  if (!st.remove_pending) return;
  // Being listed is not enough: the style must also still be custom.
  for (const auto& f : s.files)
    if (f.custom && f.id == *st.remove_pending) return;
  st.remove_pending.reset();
}

std::string cite_preview_read(const std::string& answer) {
  json j = json::parse(answer, nullptr, false);
  if (!j.is_object() || !j.contains("text") || !j["text"].is_string()) throw records::ReadError("没有 text");
  return j["text"].get<std::string>();
}

}  // namespace varo_desktop::shell::cite_picker
