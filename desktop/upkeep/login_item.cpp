/*
 * Turns starting at sign-in on and off through one desktop entry, and reads back what is stored.
 * Writing quotes the program's path into the Exec line; reading undoes that quoting and compares
 * the result with the caller's path, so the two halves must change together. No state is kept
 * between calls: a change ends by reading the file again.
 */
#include "desktop/upkeep/login_item.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "libs/platform/files.h"

namespace varo_desktop::upkeep {
namespace fs = std::filesystem;

namespace {

// The Exec key's quoting: the whole path in double quotes, with the four
// reserved characters escaped and a percent sign doubled.
std::string exec_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // The extra percent sign goes first and the character itself follows, so `e%f` is written
    // `e%%f`; exec_program folds the pair back.
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// The carriage return goes too, so a file with CRLF line ends still matches its keys and group
// name.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b);
}

}  // namespace

fs::path autostart_entry(const fs::path& config_dir) { return config_dir / "autostart" / "varo.desktop"; }

std::optional<std::string> exec_program(const std::string& exec) {
  std::string out;
  size_t i = exec.find_first_not_of(" \t");
  if (i == std::string::npos) return std::nullopt;
  bool quoted = false;
  for (; i < exec.size(); ++i) {
    char c = exec[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) break;
    if (c == '\\' && i + 1 < exec.size()) {
      out += exec[++i];
      continue;
    }
    if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') ++i;
    out += c;
  }
  if (quoted || out.empty()) return std::nullopt;
  return out;
}

uint8_t login_state_read(const fs::path& entry, const fs::path& exe) {
  std::error_code ec;
  auto st = fs::status(entry, ec);
  // A missing entry may show as an error code or as a file type, and both mean off. This comes
  // before the exe check, so a removal reports off even when the program's path is empty.
  if (ec == std::errc::no_such_file_or_directory || (!ec && !fs::exists(st))) return kLoginOff;
  if (ec || !fs::is_regular_file(st) || exe.empty()) return kLoginUnknown;
  std::ifstream in(entry);
  if (!in) return kLoginUnknown;
  std::string line;
  bool in_entry = false, disabled = false;
  std::optional<std::string> program;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
    // Once set, the mark holds for the rest of the file, whereas a later Exec replaces an earlier
    // one.
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
      disabled = true;
    if (key == "Exec") program = exec_program(value);
  }
  // getline stops at the end of the file and on a read error alike; bad() tells the failed read
  // apart.
  if (in.bad()) return kLoginUnknown;
  // An entry left by another copy of the program is not this one's.
  if (!program || *program != exe.string()) return kLoginOff;
  return disabled ? kLoginDisabled : kLoginOn;
}

fs::path startup_apps_target(const fs::path& config_dir) { return config_dir / "autostart"; }

std::string autostart_text(const fs::path& exe) {
  std::ostringstream o;
  o << "[Desktop Entry]\n"
    << "Type=Application\n"
    << "Name=varo\n"
    << "Comment=你的 AI 知识库\n"
    << "Exec=" << exec_quoted(exe.string()) << "\n"
    << "Terminal=false\n"
    << "X-GNOME-Autostart-enabled=true\n";
  return o.str();
}

LoginChange login_item_set(const fs::path& entry, const fs::path& exe, bool on) {
  LoginChange out;
  if (on && exe.empty()) {
    out.error = "找不到 varo 自己在哪：读不出程序自己的路径";
    return out;
  }
  try {
    if (on) {
      fs::create_directories(entry.parent_path());
      platform::write_replace(entry, autostart_text(exe));
    } else {
      std::error_code ec;
      // Removing an entry that is not there sets no error, so switching off twice succeeds.
      fs::remove(entry, ec);
      if (ec) throw fs::filesystem_error("删不掉启动项", entry, ec);
    }
    out.state = login_state_read(entry, exe);
  } catch (const std::exception& e) {
    out.error = std::string(on ? "没能设为开机时启动：" : "没能取消开机时启动：") + e.what();
  }
  return out;
}

}  // namespace varo_desktop::upkeep
