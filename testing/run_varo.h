// Runs the built `varo` program in a temporary data root, home and XDG
// folders, so no test touches the real home.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/files.h"

namespace varo::testing {

struct RunResult {
  int exit_code = -1;  // 128+signal when killed by a signal
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program path), with `env` as the whole
// environment, feeding `input` on standard input. No shell is involved.
RunResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::optional<std::string>& input = std::nullopt,
                      const std::optional<std::filesystem::path>& cwd = std::nullopt);

// The path of the built program (VARO_BUILD_DIR set by CTest, else ./build).
std::filesystem::path varo_program();
// Points PDFIUM_LIB_PATH at the PDF engine library built beside the program.
void use_built_pdf_engine();
// The source tree (VARO_SOURCE_DIR set by CTest).
std::filesystem::path source_dir();

class VaroEnv {
 public:
  VaroEnv();
  const std::filesystem::path& dir() const { return tmp_.path(); }
  std::filesystem::path home() const { return dir() / "home"; }
  std::filesystem::path root() const { return dir() / "root"; }
  std::filesystem::path work() const { return dir() / "work"; }
  // The environment each run gets; tests may add or change entries.
  std::map<std::string, std::string> env;
  // Runs varo with `args` in work() unless `cwd` says otherwise.
  RunResult run(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt,
                const std::optional<std::filesystem::path>& cwd = std::nullopt) const;
  // Writes a file under work() and returns its path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  platform::TempDir tmp_;
};

// A VaroEnv whose runs count as signed in (a test token in ORAV_TOKEN).
VaroEnv signed_in_env();
// The web-fetch usage notice counts as accepted in this environment's data
// root, as after a user's first run in a terminal.
void url_notice_accept(const VaroEnv& env);

// Every non-empty line of `text` parsed as JSON (the output of --json runs);
// throws on a line that is not JSON.
std::vector<nlohmann::json> json_lines(const std::string& text);

}  // namespace varo::testing
