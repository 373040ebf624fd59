/*
 * Gives tests a way to run the built program inside a throwaway folder tree. A `VaroEnv` creates
 * the folders and an environment that points into them; `run` joins the program's path with the
 * arguments and hands both to `run_process`, which waits for the result. Tests adjust `env` before
 * a run, as `signed_in_env` does, and read the output back, with `json_lines` for JSON.
 */
#include "testing/run_varo.h"

#include "libs/platform/captured_run.h"
#include "libs/platform/env.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace varo::testing {
namespace fs = std::filesystem;

RunResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::optional<std::string>& input, const std::optional<fs::path>& cwd) {
  platform::CapturedRun c = platform::run_captured(argv, env, input, cwd);
  RunResult r;
  r.exit_code = c.exit_code;
  r.out = std::move(c.out);
  r.err = std::move(c.err);
  return r;
}

fs::path varo_program() {
  const char* b = std::getenv("VARO_BUILD_DIR");
  // An empty variable counts as unset. With `/b` the result is `/b/cli/varo`.
  return fs::path(b && *b ? b : VARO_DEFAULT_BUILD_DIR) / "cli" / "varo";
}

void use_built_pdf_engine() { platform::set_env("PDFIUM_LIB_PATH", varo_program().parent_path().string()); }

fs::path source_dir() {
  const char* s = std::getenv("VARO_SOURCE_DIR");
  return fs::path(s && *s ? s : VARO_DEFAULT_SOURCE_DIR);
}

VaroEnv::VaroEnv() {
  for (const auto& d : {home(), root(), work(), dir() / "xdg/config", dir() / "xdg/data", dir() / "xdg/cache",
                        dir() / "xdg/state"})
    fs::create_directories(d);
  // Nothing is taken over from the test's own environment, so a variable the program needs has to
  // be listed here or added by the test.
  env = {
      {"HOME", home().string()},
      {"ORAV_ROOT", root().string()},
      {"ORAV_NO_AUTO_UPDATE", "1"},
      // A test never reaches the real cloud: a run that asks it without a
      // stand-in meets a closed loopback port at once.
      {"ORAV_CLOUD_URL", "http://127.0.0.1:9"},
      {"XDG_CONFIG_HOME", (dir() / "xdg/config").string()},
      {"XDG_DATA_HOME", (dir() / "xdg/data").string()},
      {"XDG_CACHE_HOME", (dir() / "xdg/cache").string()},
      {"XDG_STATE_HOME", (dir() / "xdg/state").string()},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
      {"NO_COLOR", "1"},
      {"TMPDIR", dir().string()},
  };
}

RunResult VaroEnv::run(const std::vector<std::string>& args, const std::optional<std::string>& input,
                       const std::optional<fs::path>& cwd) const {
  // Made absolute because the child starts in another folder, where a relative build path would
  // lead elsewhere.
  std::vector<std::string> argv{fs::absolute(varo_program()).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, env, input, cwd.value_or(work()));
}

fs::path VaroEnv::write(const std::string& relative, const std::string& content) const {
  fs::path p = work() / relative;
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the content is written out before
  // the path is returned. Binary mode keeps line ends as given.
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

void url_notice_accept(const VaroEnv& env) {
  std::filesystem::create_directories(env.root());
  platform::write_replace(env.root() / "url_disclaimer_accepted", "accepted");
}

VaroEnv signed_in_env() {
  VaroEnv env;
  env.env["ORAV_TOKEN"] = "test-token";
  return env;
}

std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  // A last line without a newline is read too; blank lines are skipped because parsing an empty
  // text throws.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

}  // namespace varo::testing
