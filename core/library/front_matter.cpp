#include "core/library/front_matter.h"

#include <yaml-cpp/yaml.h>

#include "core/library/text.h"

namespace varo::library {
namespace {
nlohmann::json to_json(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Scalar:
      return n.Scalar();
    case YAML::NodeType::Sequence: {
      auto a = nlohmann::json::array();
      for (const auto& x : n) a.push_back(to_json(x));
      return a;
    }
    case YAML::NodeType::Map: {
      auto o = nlohmann::json::object();
      for (const auto& kv : n) o[kv.first.as<std::string>()] = to_json(kv.second);
      return o;
    }
    default:
      return nullptr;
  }
}

bool fence_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line == "---";
}
}  // namespace

FrontMatter front_matter_read(std::string_view text) {
  FrontMatter fm;
  size_t eol = text.find('\n');
  if (eol == std::string_view::npos || !fence_line(text.substr(0, eol))) {
    fm.body = std::string(text);
    return fm;
  }
  size_t pos = eol + 1;
  while (pos <= text.size()) {
    size_t e = text.find('\n', pos);
    std::string_view line = text.substr(pos, e == std::string_view::npos ? text.npos : e - pos);
    if (fence_line(line)) {
      std::string yaml(text.substr(eol + 1, pos - eol - 1));
      fm.body = e == std::string_view::npos ? std::string() : std::string(text.substr(e + 1));
      try {
        auto node = YAML::Load(yaml);
        if (node.IsMap()) fm.data = to_json(node);
      } catch (...) {
      }
      return fm;
    }
    if (e == std::string_view::npos) break;
    pos = e + 1;
  }
  fm.body = std::string(text);
  return fm;
}

std::optional<std::string> fm_text(const nlohmann::json& fm, const char* key) {
  if (!fm.is_object() || !fm.contains(key) || !fm[key].is_string()) return std::nullopt;
  std::string s = trim(fm[key].get<std::string>());
  if (s.empty()) return std::nullopt;
  return s;
}

std::vector<std::string> fm_text_list(const nlohmann::json& fm, const char* key) {
  std::vector<std::string> out;
  if (!fm.is_object() || !fm.contains(key)) return out;
  const auto& v = fm[key];
  if (v.is_string()) out.push_back(v.get<std::string>());
  if (v.is_array())
    for (const auto& x : v)
      if (x.is_string()) out.push_back(x.get<std::string>());
  return out;
}

}  // namespace varo::library
