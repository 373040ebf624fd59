/*
 * Parses the YAML block at the top of a text into ordered JSON values and offers simple lookups on
 * them. The block is cut out by front_matter_split, loaded by yaml-cpp and converted recursively,
 * with plain scalars resolved to types by the rules here. Invalid YAML and blocks past the size
 * limits both end as an empty optional, so callers need not handle exceptions for them.
 */
#include "core/items/front_matter.h"

#include <yaml-cpp/yaml.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>

#include "core/items/text_util.h"

namespace varo::items {

using nlohmann::ordered_json;

namespace {

ordered_json scalar_value(const YAML::Node& n) {
  const std::string& s = n.Scalar();
  // yaml-cpp gives plain scalars the tag "?", so a quoted "2024" stays text while a bare 2024
  // becomes a number.
  if (n.Tag() != "?") return s;  // quoted or explicitly tagged: a string
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s.c_str(), &end, 10);
    // The whole text must be consumed, so 2024-05-01 is no integer. One too large for long long
    // sets errno and is tried as a double below.
    if (errno == 0 && end && *end == '\0' &&
        (std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-' || s[0] == '+'))
      return v;
  }
  {
    // Keeps out words and forms that strtod would accept, such as inf, nan and 0x10.
    bool numeric_shape = s.find_first_not_of("0123456789+-.eE") == std::string::npos &&
                         s.find_first_of("0123456789") != std::string::npos;
    if (numeric_shape) {
      char* end = nullptr;
      double v = std::strtod(s.c_str(), &end);
      // 2024-05-01 has the shape but strtod stops at the first dash, and 1e999 is not finite; both
      // stay strings.
      if (end && *end == '\0' && std::isfinite(v)) return v;
    }
  }
  return s;
}

// Aliases share nodes, so a small text can stand for a cycle or for a tree
// far larger than itself; past these bounds the block is not read.
constexpr int kMaxYamlDepth = 256;
constexpr std::size_t kMaxYamlValues = 100'000;

// Thrown to leave the recursion from any depth; yaml_parse_value catches it.
struct YamlTooLarge {};

// The counter is shared by the whole recursion and rises on every visit, so a node reached through
// several aliases counts each time.
ordered_json to_json(const YAML::Node& n, int depth, std::size_t& values) {
  if (depth > kMaxYamlDepth || ++values > kMaxYamlValues) throw YamlTooLarge{};
  switch (n.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
    case YAML::NodeType::Scalar:
      return scalar_value(n);
    case YAML::NodeType::Sequence: {
      ordered_json a = ordered_json::array();
      for (const auto& e : n) a.push_back(to_json(e, depth + 1, values));
      return a;
    }
    case YAML::NodeType::Map: {
      ordered_json o = ordered_json::object();
      for (const auto& kv : n) {
        // JSON keys must be text: a scalar key keeps its spelling, a sequence or mapping used as a
        // key is written out as YAML. If two keys give the same text, the later value wins.
        std::string key = kv.first.IsScalar() ? kv.first.Scalar() : YAML::Dump(kv.first);
        o[key] = to_json(kv.second, depth + 1, values);
      }
      return o;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<ordered_json> yaml_parse_value(std::string_view text) {
  try {
    YAML::Node n = YAML::Load(std::string(text));
    std::size_t values = 0;
    return to_json(n, 0, values);
  } catch (const YAML::Exception&) {
    return std::nullopt;
  } catch (const YamlTooLarge&) {
    return std::nullopt;
  }
}

FrontMatterDoc front_matter_read(std::string_view text) {
  FrontMatterDoc doc;
  if (auto split = front_matter_split(text)) {
    if (auto v = yaml_parse_value(split->first)) {
      doc.front_matter = std::move(*v);
      doc.body = std::string(split->second);
      return doc;
    }
  }
  // With no block, or one that cannot be parsed, the body is the entire text, including the
  // unparsed block.
  doc.body = std::string(text);
  return doc;
}

FrontMatterData front_matter_data(std::string_view text) {
  auto doc = front_matter_read(text);
  FrontMatterData out;
  out.body = std::move(doc.body);
  // A block that is a list or a single value leaves data an empty object, yet it is still removed
  // from the body.
  if (doc.front_matter && doc.front_matter->is_object()) out.data = nlohmann::json(*doc.front_matter);
  return out;
}

// The pointer leads into v and is valid only while v lives unchanged.
const ordered_json* yaml_get_key(const ordered_json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(std::string(key));
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string> front_matter_str(const FrontMatterDoc& doc, std::string_view key) {
  if (!doc.front_matter) return std::nullopt;
  const auto* v = yaml_get_key(*doc.front_matter, key);
  // Numbers are not turned into text: a bare title: 2024 gives nothing here.
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace varo::items
