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
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  size_t b = s.find_first_not_of(" \t");
  return b == std::string::npos ? "" : s.substr(b);
}

}  // namespace

fs::path autostart_entry(const fs::path& config_dir) { return config_dir / "autostart" / "varo.desktop"; }

uint8_t login_state_read(const fs::path& entry) {
  std::ifstream in(entry);
  if (!in) return kLoginOff;
  std::string line;
  bool in_entry = false;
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
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
      return kLoginDisabled;
  }
  return kLoginOn;
}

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
  try {
    if (on) {
      fs::create_directories(entry.parent_path());
      platform::write_replace(entry, autostart_text(exe));
    } else {
      std::error_code ec;
      fs::remove(entry, ec);
      if (ec) throw fs::filesystem_error("删不掉启动项", entry, ec);
    }
    out.state = login_state_read(entry);
  } catch (const std::exception& e) {
    out.error = std::string(on ? "没能设为开机时启动：" : "没能取消开机时启动：") + e.what();
  }
  return out;
}

}  // namespace varo_desktop::upkeep
