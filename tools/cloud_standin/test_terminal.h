// Runs the built program on a pseudo-terminal, for the tests of questions
// that only a terminal is asked.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/captured_run.h"
#include "testing/run_varo.h"

namespace standin::testing {

// Runs varo in the environment's work folder, answering `answer` once
// `question` (by default the charge question) shows; returns the exit code
// and everything the terminal showed.
inline std::pair<int, std::string> run_on_terminal(const varo::testing::VaroEnv& env,
                                                   const std::vector<std::string>& args,
                                                   const std::string& answer,
                                                   const std::string& question = "继续？[Y/n] ") {
  std::vector<std::string> argv{std::filesystem::absolute(varo::testing::varo_program()).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return platform::run_on_terminal(argv, env.env, env.work(), question, answer);
}

}  // namespace standin::testing
