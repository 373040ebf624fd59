#pragma once
// argv and envp arrays as exec and posix_spawn want them. The strings are
// copies owned by this object, so the arrays stay valid for as long as it
// lives: build it before fork, where allocating is still allowed.
#include <map>
#include <string>
#include <vector>

namespace platform {

struct ExecArgs {
  std::vector<std::string> args, env;
  std::vector<char*> argp, envp;

  ExecArgs(std::vector<std::string> argv, std::vector<std::string> environment)
      : args(std::move(argv)), env(std::move(environment)) {
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  ExecArgs(std::vector<std::string> argv, const std::map<std::string, std::string>& environment)
      : ExecArgs(std::move(argv), entries(environment)) {}
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;

  static std::vector<std::string> entries(const std::map<std::string, std::string>& environment) {
    std::vector<std::string> out;
    out.reserve(environment.size());
    for (const auto& [k, v] : environment) out.push_back(k + "=" + v);
    return out;
  }
};

}  // namespace platform
