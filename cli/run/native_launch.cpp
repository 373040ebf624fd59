/*
 * Decides from the arguments alone whether a browser started the program, and connects such a
 * launch to the clip host. `native_launch_detect` sorts the arguments by count and shape and
 * answers only for an identity fixed in the build. The handler set by `native_host_install` turns
 * the launch into a `NativeCaller` and runs the host on standard input and output.
 */
#include "cli/run/native_launch.h"

#include <filesystem>
#include <iostream>

#include "cli/grammar/cli.h"
#include "cli/run/entry.h"
#include "core/clip/native_host.h"
#include "core/text/utf8.h"

namespace varo::cli {
namespace {

std::optional<NativeLaunch> chromium(std::string origin) {
  if (origin.rfind("chrome-extension://", 0) != 0) return std::nullopt;
  // One slash is removed because the comparison below is exact; an origin followed by a path
  // matches nothing.
  if (!origin.empty() && origin.back() == '/') origin.pop_back();
  for (const auto& allowed : allowed_extension_origins())
    if (origin == allowed) return NativeLaunch{0, origin};
  return std::nullopt;
}

}  // namespace

std::optional<NativeLaunch> native_launch_detect(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (!is_valid_utf8(a)) return std::nullopt;
  if (args.size() == 1) return chromium(args[0]);
  if (args.size() != 2) return std::nullopt;
  if (args[0].rfind("chrome-extension://", 0) == 0) {
    const std::string prefix = "--parent-window=";
    const std::string& w = args[1];
    // `--parent-window=0` passes; `--parent-window=` and `--parent-window=-1` do not. The number
    // is checked but not kept.
    if (w.rfind(prefix, 0) != 0 || w.size() == prefix.size()) return std::nullopt;
    for (size_t i = prefix.size(); i < w.size(); ++i)
      if (w[i] < '0' || w[i] > '9') return std::nullopt;
    return chromium(args[0]);
  }
  // The add-on id alone is not enough: the first word must also look like a manifest path, or the
  // call is treated as an ordinary one.
  if (args[1] != firefox_addon_id()) return std::nullopt;
  std::filesystem::path manifest(args[0]);
  std::string file = manifest.filename().string();
  std::filesystem::path parent = manifest.parent_path();
  std::string parent_name = parent.filename().string();
  bool a = file == native_host_name() + ".json" &&
           (parent_name == "NativeMessagingHosts" || parent_name == "native-messaging-hosts");
  // Accepts a path ending in `clip/native-host/firefox.json`.
  bool b = file == "firefox.json" && parent_name == "native-host" && parent.has_parent_path() &&
           parent.parent_path().filename() == "clip";
  if (a || b) return NativeLaunch{1, args[1]};
  return std::nullopt;
}

void native_host_install() {
  set_native_host([](const NativeLaunch& launch) {
    clip::NativeCaller caller;
    caller.kind = launch.kind == 1 ? clip::NativeCaller::Kind::Firefox : clip::NativeCaller::Kind::Chromium;
    caller.identity = launch.origin;
    return clip::native_host_run(std::cin, std::cout, caller, program_version());
  });
}

}  // namespace varo::cli
