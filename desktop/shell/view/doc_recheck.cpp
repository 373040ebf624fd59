/*
 * Decides whether an open material without a body should be opened again. The caller lists the
 * material's folder with the arguments built here, reads the rows from the answer and lets the
 * pick compare them with the material as opened. A returned row is the fresh state to open from;
 * none means nothing changed.
 */
#include "desktop/shell/view/doc_recheck.h"

#include <nlohmann/json.hpp>

namespace varo_desktop::shell::view {

namespace {

// No failure, a failure without a reason, a failure with this reason.
bool same_failure(const std::optional<records::Failed>& a, const std::optional<records::Failed>& b) {
  // With at least one side absent, they are the same only when both are.
  if (!a || !b) return !a && !b;
  return a->reason == b->reason;
}

}  // namespace

bool doc_recheck_wanted(const std::optional<records::Doc>& opened) {
  return opened && !opened->has_body && !opened->path.empty();
}

std::vector<std::string> doc_recheck_args(const std::string& library, const std::string& folder) {
  std::vector<std::string> args{"library", "list",   library, "--sort",     "imported", "--group",
                                "none",    "--page", "1",     "--per-page", "500",      "--cached"};
  if (!folder.empty()) {
    args.push_back("--folder");
    args.push_back(folder);
  }
  args.push_back("--json");
  return args;
}

std::string doc_recheck_folder(const records::Doc& opened) {
  if (!opened.folder.empty()) return opened.folder;
  auto parent = opened.path.parent_path();
  // An absolute parent is no folder of the listing, so it gives the empty name, which lists the
  // whole library.
  return parent.is_absolute() ? std::string() : parent.generic_string();
}

std::optional<records::Doc> doc_recheck_pick(const records::Doc& opened,
                                             const std::vector<records::Doc>& rows) {
  if (!doc_recheck_wanted(opened)) return std::nullopt;
  for (const auto& r : rows) {
    // Paths must match character for character in their native form; no normalizing is done.
    if (r.path.native() != opened.path.native()) continue;
    // The opened material is known to have no body here, so a row with one is already a change.
    if (r.has_body || r.converting != opened.converting ||
        !same_failure(r.convert_failed, opened.convert_failed))
      return r;
  }
  return std::nullopt;
}

std::vector<records::Doc> doc_recheck_rows(const std::string& answer) {
  auto j = nlohmann::json::parse(answer, nullptr, false);
  // Malformed JSON parses to a discarded value, so it raises the same error as an answer without
  // `docs`.
  if (!j.is_object() || !j.contains("docs")) throw records::ReadError("missing field `docs`");
  return records::doc_list_from_value(j["docs"]);
}

}  // namespace varo_desktop::shell::view
