// For the tests that start a local stand-in server: where it listens.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "libs/platform/files.h"

namespace varo::testing {

// The address a program started on a port of its own choosing says it
// listens on, from the "listening <address>" line of its log; "" when it has
// not said so within `limit`. A port chosen for it beforehand could be taken
// by another program before it binds it.
inline std::string listening_address(const std::filesystem::path& log,
                                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string text = platform::read_file_if_exists(log).value_or("");
    const auto at = text.find("listening ");
    const auto end = at == std::string::npos ? at : text.find('\n', at);
    if (end != std::string::npos) return text.substr(at + 10, end - at - 10);
    if (std::chrono::steady_clock::now() > deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace varo::testing
