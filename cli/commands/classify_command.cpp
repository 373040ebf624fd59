// The hidden `classify` command the desktop runs on dropped inputs: the lane
// of each, folders expanded, and with --scan the pages of each local PDF
// that have no usable text layer.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>

#include "cli/commands/classify_command.h"
#include "cli/dispatch/dispatch.h"
#include "core/error/error.h"
#include "core/input/input_kind.h"
#include "core/library/classify_inputs.h"
#include "core/library/text.h"
#include "core/pdf/cloud_pages.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr uint64_t kScanLimit = 524'288'000;  // 500 MiB

// Returns no value for anything that is not a local PDF file within the size limit, so the caller
// simply omits the counts for that input.
std::optional<json> scan_pdf(const std::string& input) {
  try {
    std::error_code ec;
    const fs::path p(input);
    if (!fs::is_regular_file(p, ec) || detect_input_kind(input).code != InputKindCode::Pdf)
      return std::nullopt;
    const auto size = fs::file_size(p, ec);
    // Checked before read_file loads the file into memory. A file of exactly the limit is still
    // scanned.
    if (ec || size > kScanLimit) return std::nullopt;
    const NeededPagesPlan plan = needed_pages_plan(platform::read_file(p), std::nullopt);
    // Each true flag marks a page needing recognition: flags of true, false, true give ocr_pages
    // 2.
    const auto ocr = std::count(plan.needs.begin(), plan.needs.end(), true);
    return json{{"ocr_pages", ocr}, {"pages", plan.pages.size()}};
  } catch (...) {
    return std::nullopt;  // whatever fails only leaves the count out
  }
}

int classify_command(Cli& cli, const DispatchEnv& env) {
  const auto& args = cli.command->args;
  const bool as_json = cli.json_anywhere || args.flag("json");
  const bool scan = args.flag("scan");
  // Refused before any input is looked at, because the plain listing has no column for page
  // counts.
  if (scan && !as_json) throw Error("--scan 的页数只放在 JSON 里，请同时写 --json");
  // Zero is the default, an explicit depth wins over `recursive`, and an empty value means no
  // limit. A depth of 2 together with `recursive` stays 2.
  std::optional<uint64_t> depth = 0;
  if (auto d = args.get("max_depth"))
    depth = std::stoull(*d);
  else if (args.flag("recursive"))
    depth = std::nullopt;
  const auto found = library::classify_inputs(args.all("inputs"), depth);
  std::ostream& out = env.out ? *env.out : std::cout;
  if (!as_json) {
    for (const auto& e : found.entries)
      out << library::classify_lane(e.input) << "\t" << library::utf8_lossy(e.input) << "\n";
    return 0;
  }
  json inputs = json::array();
  for (const auto& e : found.entries) {
    // The JSON library throws when asked to dump invalid UTF-8, so names are converted first.
    // scan_pdf below gets the original bytes, which are needed to open the file.
    json o{{"input", library::utf8_lossy(e.input)}, {"kind", library::classify_lane(e.input)}};
    // Once any input was a folder, every entry carries this key, with null for those that came
    // from none.
    if (found.any_folder) o["folder"] = e.folder ? json(library::utf8_lossy(*e.folder)) : json(nullptr);
    if (scan)
      if (auto s = scan_pdf(e.input)) o["scan"] = *s;
    inputs.push_back(std::move(o));
  }
  json top{{"inputs", std::move(inputs)}};
  // A total above the entries listed means the list was cut; both keys appear only then.
  if (found.total > found.entries.size()) {
    top["total"] = found.total;
    top["limit"] = library::kClassifyLimit;
  }
  // Left out when nothing was unreadable, so their presence alone signals a partial result.
  if (found.unreadable_names) top["unreadable_names"] = found.unreadable_names;
  if (found.unreadable_dirs) top["unreadable_dirs"] = found.unreadable_dirs;
  out << top.dump() << "\n";
  return 0;
}

}  // namespace

void classify_install() { set_command_handler(CommandKind::Classify, classify_command); }

}  // namespace varo::cli
