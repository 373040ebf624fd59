// `library policy`: shows or sets whether a library's content may go to
// the cloud. The setting lives in the library (`.varo/policy.json`), so it
// travels with it.
#include <fmt/format.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "cli/library/policy_command.h"
#include "core/config/config_file.h"
#include "core/engine/policy.h"
#include "core/error/error.h"
#include "core/library/dir.h"
#include "core/library/handle.h"
#include "core/library/identity.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/process.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Moves an unreadable policy file aside under a name nothing has.
void keep_aside(const library::LibraryDir& varo_dir) {
  // Tries `policy.json.unreadable`, then `-2` up to `-100`. A name already taken shows up as
  // EEXIST and leads to the next one; other errors stop the command. When all 100 are taken it
  // throws before anything is written, so the old file stays in place.
  for (int n = 1; n <= 100; ++n) {
    const std::string name = n == 1 ? "policy.json.unreadable" : fmt::format("policy.json.unreadable-{}", n);
    try {
      varo_dir.move("policy.json", varo_dir, name);
      return;
    } catch (const Error& e) {
      if (!library::is_fs_error(e, EEXIST)) throw;
    }
  }
  throw Error("留底的旧设置太多，没有改");
}

int library_policy(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  const auto active = active_library_dir();
  const bool current = active && library::same_path(*active, dir);
  // The account's current library is accepted without an identity check; another folder must carry
  // an identity, or any directory could be given a policy.
  if (!current && !library::library_identity_read(dir))
    throw Error(fmt::format("{} 不是 varo 的库（里面没有 .varo/library.json）", dir.string()));
  if (auto set = a.get("set")) {
    std::error_code ec;
    // The current library passes the check above even when its folder is gone, so its existence is
    // tested here.
    if (!fs::exists(dir, ec)) throw Error("库目录不存在：" + dir.string());
    const auto root = library::LibraryDir::require_real_dir(dir);
    const auto varo_dir = root.open_rel(".varo");
    // The lock covers reading, changing and writing the file as one step; otherwise two runs could
    // each start from the old content and one change would be lost. A lock already held is an
    // error, not a wait.
    auto lock = platform::FileLock::try_acquire(varo_dir.dir() / "policy.lock");
    if (!lock) throw Error("这个库的设置正被另一个 varo 改着，稍后再试");
    json policy = json::object();
    if (varo_dir.entry_kind("policy.json") != library::EntryKind::Missing) {
      // The `false` makes bad JSON a discarded value instead of an exception. It is not an object,
      // so it goes aside just like valid JSON of another shape, such as `[1,2]`.
      json old = json::parse(varo_dir.read_file("policy.json"), nullptr, false);
      if (old.is_object())
        policy = std::move(old);
      else
        keep_aside(varo_dir);
    }
    // Only these two members are set, so other members of an existing object survive the change.
    policy["format"] = 1;
    policy["processing"] = *set == "local-only" ? "local_only" : "allow_cloud";
    varo_dir.write_named("policy.json", policy.dump(2) + "\n", library::WriteMode::Replace);
  }
  // Read back from the library even after a change, so the output shows the policy as it is now
  // read, not the requested value.
  const engine::LibraryPolicy p = engine::library_policy_read(dir);
  const std::string processing = p.local_only ? "local_only" : "allow_cloud";
  if (cli.json_anywhere || a.flag("json")) {
    out << json{{"current", current},
                {"problem", p.note ? json(*p.note) : json(nullptr)},
                {"processing", processing}}
               .dump()
        << "\n";
    return 0;
  }
  if (p.note) err << "设置无法读取，暂按仅本地处理：" << *p.note << "\n";
  out << (p.local_only ? "这个库仅本地处理：库中内容不交给云端。"
                       : "这个库可以交给云端处理（识别、转录、生成、提取热词、联网查文献、备份）。")
      << "\n";
  // Goes to the error stream, so the normal output holds just the policy sentence.
  if (!current)
    err << "注意：这不是当前账号的库。这个库里的文件拿去转换、生成、备份到云端时，这个设置照样起作用；"
           "当前账号的库另有自己的设置，两者取最严。\n";
  return 0;
}

}  // namespace

void library_policy_install() { set_subcommand_handler(CommandKind::Library, "policy", library_policy); }

}  // namespace varo::cli
