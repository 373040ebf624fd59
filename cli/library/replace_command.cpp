// `library replace`: putting a reconverted copy in the old document's place,
// after the user confirmed it. The swap itself is the library store's
// (core/library/replace_swap).
#include "cli/library/replace_command.h"

#include <fmt/format.h>

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/error/error.h"
#include "core/library/handle.h"
#include "core/library/replace_swap.h"
#include "core/library/text.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const char* kReplaceBin = "回收站";

// Changes only the letters A to Z, so the bytes of multi-byte UTF-8 characters pass through
// untouched.
std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Prints on one line. Paths can hold bytes that are not valid UTF-8; the replace handler swaps
// those for U+FFFD, where the default handler would throw in the middle of a report.
std::string replace_dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

json replace_reason_of(const Error& e) {
  if (auto c = e.code()) return *c;
  return nullptr;
}

// OLD and NEW are taken as written ("~" is a file name there), made absolute.
fs::path replace_absolute_of(const std::string& text) {
  if (text.empty()) throw Error("cannot make an empty path absolute");
  // lexically_normal works on the text alone: "/lib/a/../b.md" becomes "/lib/b.md" without a look
  // at the disk, so symbolic links are not followed and the file need not exist.
  return fs::absolute(fs::path(text)).lexically_normal();
}

int library_replace(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  std::istream& in = env.in ? *env.in : std::cin;
  const bool as_json = cli.json_anywhere || a.flag("json");
  const fs::path dir = cli_path_arg(a.get("dir").value_or(""));
  const std::string old_text = a.get("old").value_or(""), new_text = a.get("new").value_or("");
  // Ends the command in one of two ways: with JSON asked for, the refusal is printed and the exit
  // code is 0, so a caller has to read `ok`; otherwise the error is thrown on to whoever called
  // the handler.
  const auto failed = [&](const fs::path& doc, const Error& e) {
    if (!as_json) throw e;
    out << replace_dump({{"ok", false},
                         {"doc", doc.string()},
                         {"error", e.alternate()},
                         {"reason", replace_reason_of(e)}})
        << "\n";
    return 0;
  };
  const fs::path old_body = replace_absolute_of(old_text), new_body = replace_absolute_of(new_text);

  if (!cli.yes) {
    // Comes before any read, so a "y" piped in without a terminal confirms nothing.
    if (!env.stdin_terminal) return failed(old_body, Error("非交互环境不自动换稿；确认要换请加 `-y`"));
    err << fmt::format(
        "用 {} 换下 {}？旧稿的正文与图片移到{}（可找回），条目信息、原件、译文等照留。继续？[y/N] ",
        new_body.string(), old_body.string(), kReplaceBin);
    err.flush();
    // Stays empty at end of input, which then counts as a no.
    std::string answer;
    std::getline(in, answer);
    answer = lower(library::trim(answer));
    if (answer != "y" && answer != "yes") {
      err << "已取消。\n";
      if (as_json)
        out << replace_dump({{"ok", false},
                             {"doc", old_body.string()},
                             {"trashed", json::array()},
                             {"leftover", nullptr},
                             {"error", "已取消"},
                             {"reason", "cancelled"}})
            << "\n";
      return 0;
    }
  }

  // A test may name a step at which this run stops dead, as a kill would.
  if (auto at = env.getenv ? env.getenv("VARO_TEST_KILL_AT_SWAP_STEP") : std::nullopt; at && !at->empty())
    library::set_swap_fault_hook([at = *at](std::string_view s) {
      // _Exit runs no destructors and flushes no streams, so the guard below gets no chance to
      // tidy up. 137 is 128 + 9, the status a shell reports after SIGKILL.
      if (s == at) std::_Exit(137);
    });
  library::ReplaceResult r;
  try {
    // The guard lives only inside this block and is released before the result is printed; `r` is
    // declared outside to outlast it.
    auto guard = library::library_open_guarded(dir);
    r = library::document_replace(*guard, old_body, new_body);
  } catch (const Error& e) {
    return failed(old_body, e);
  }
  // From here on the swap stands. `leftover` and `item_error` are warnings beside `ok` true, not
  // failures.
  if (as_json) {
    json trashed = json::array();
    for (const auto& t : r.trashed) trashed.push_back(t.string());
    out << replace_dump({{"ok", true},
                         {"doc", r.doc.string()},
                         {"trashed", trashed},
                         {"leftover", r.leftover ? json(r.leftover->string()) : json(nullptr)},
                         {"item_error", r.item_error ? json(*r.item_error) : json(nullptr)},
                         {"error", nullptr}})
        << "\n";
    return 0;
  }
  out << fmt::format("已换成新结果：{}（旧稿移到了{}）\n", r.doc.string(), kReplaceBin);
  if (r.item_error)
    err << fmt::format(
        "⚠️  条目信息里的标题、语言没能跟着新正文更新（你填的都没动）：{}\n",
        *r.item_error);
  if (r.leftover)
    err << fmt::format("⚠️  新结果剩下的文件夹没能移到{}，可以自己删掉：{}\n",
                       kReplaceBin, r.leftover->string());
  return 0;
}

}  // namespace

void library_replace_install() { set_subcommand_handler(CommandKind::Library, "replace", library_replace); }

}  // namespace varo::cli
