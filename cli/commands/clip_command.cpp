#include "cli/commands/clip_command.h"

#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "core/clip/clip_files.h"
#include "core/clip/pairing.h"

namespace varo::cli {
namespace {

// Members come out in sorted order: the plain json object keeps its keys so.
using json = nlohmann::json;

template <class T>
json or_null(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

int clip_paired(Cli& cli, const DispatchEnv& env) {
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const auto file = clip::paired_load(clip::clip_dir_create());
  if (cli.json_anywhere || cli.command->args.flag("json")) {
    out << clip_paired_json(file) << "\n";
    return 0;
  }
  if (file.browsers.empty() && file.revoked.empty()) {
    err << "还没有连上浏览器\n";
    return 0;
  }
  out << clip_paired_text(file);
  return 0;
}

}  // namespace

std::string clip_paired_json(const clip::PairedFile& file) {
  json list = json::array();
  for (const auto& b : file.browsers)
    list.push_back(json{{"id", b.id},
                        {"browser", b.browser},
                        {"origin", b.origin},
                        {"via", or_null(b.via)},
                        {"protocol", b.protocol},
                        {"paired_at", b.paired_at},
                        {"last_used", or_null(b.last_used)}});
  for (const auto& r : file.revoked)
    list.push_back(json{{"id", r.id},
                        {"browser", r.browser},
                        {"origin", r.origin},
                        {"source", r.source},
                        {"via", or_null(r.via)},
                        {"revoked", true},
                        {"revoked_at", r.revoked_at}});
  return json{{"browsers", list}}.dump();
}

std::string clip_paired_text(const clip::PairedFile& file) {
  std::string text;
  for (const auto& b : file.browsers) text += fmt::format("{}  {}  {}\n", b.id, b.browser, b.origin);
  for (const auto& r : file.revoked)
    text +=
        fmt::format("{}  {}  {}  已撤销（`varo clip reconnect {}` 恢复）\n", r.id, r.browser, r.source, r.id);
  return text;
}

void clip_command_install() { set_subcommand_handler(CommandKind::Clip, "paired", clip_paired); }

}  // namespace varo::cli
