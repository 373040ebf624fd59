/*
 * Reads a MODS catalogue answer into plain book facts. mods_record_read walks the children of the
 * first mods element once, gathers candidate titles, publishers, places and names with a flag for
 * Latin script, and chooses among them only after the walk, because a native form may follow its
 * romanised twin. The helpers match elements by local name, so a namespace prefix makes no
 * difference. text_trim_trailing_punct and text_clean_period strip catalogue punctuation from the
 * strings.
 */
#include "core/lookup/mods.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>

#include "core/items/text_util.h"

namespace varo::lookup {

namespace {

std::string_view mods_local_name(const pugi::xml_node& n) {
  std::string_view name = n.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The record sits several levels deep in the search response, so this descends depth-first; a bare
// mods root is found too.
pugi::xml_node first_mods(const pugi::xml_node& root) {
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (mods_local_name(n) == "mods") return n;
    if (auto found = first_mods(n)) return found;
  }
  return {};
}

// An element's own text, unescaped and trimmed.
std::string text(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  return std::string(items::trim_ws(out));
}

std::string attr(const pugi::xml_node& n, const char* name) { return n.attribute(name).value(); }
// Tells an absent attribute from an empty one, which attr cannot: both read as "" there.
bool has_attr(const pugi::xml_node& n, const char* name) { return !n.attribute(name).empty(); }

// latin is set only for script="Latn"; text with no script attribute counts as native.
struct Variant {
  std::string text;
  std::string group;  // altRepGroup, empty when none
  bool latin = false;
};

struct Creator {
  std::string name;
  std::string group;
  bool latin = false;
  bool corporate = false;
};

// The first variant not marked Latin, else the first of all: "Hong lou meng" (Latin) followed by
// "红楼梦" gives "红楼梦".
std::optional<std::string> pick(const std::vector<Variant>& vs) {
  for (const auto& v : vs)
    if (!v.latin) return v.text;
  if (!vs.empty()) return vs.front().text;
  return std::nullopt;
}

template <class Fn>
void children(const pugi::xml_node& n, std::string_view name, Fn fn) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && mods_local_name(c) == name) fn(c);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Keeps a name only if it counts as an author. An author role admits personal, corporate and
// conference names; with no role at all, a personal name passes and a corporate or conference one
// needs usage="primary"; other roles alone, such as editor, drop it. A name without a type never
// passes.
void read_name(const pugi::xml_node& n, std::vector<Creator>& creators) {
  const std::string type = attr(n, "type");
  const bool personal = type == "personal";
  const bool corporate = type == "corporate" || type == "conference";
  const bool primary = attr(n, "usage") == "primary";
  std::vector<std::string> parts, roles;
  std::optional<std::string> family, given;
  children(n, "namePart", [&](const pugi::xml_node& p) {
    const std::string t = text(p);
    if (!has_attr(p, "type"))
      parts.push_back(t);
    else if (attr(p, "type") == "family")
      family = t;
    else if (attr(p, "type") == "given")
      given = t;
  });
  children(n, "role", [&](const pugi::xml_node& r) {
    children(r, "roleTerm", [&](const pugi::xml_node& t) { roles.push_back(lower(text(t))); });
  });
  bool creator = false;
  const bool author =
      std::any_of(roles.begin(), roles.end(), [](const auto& r) { return r == "author" || r == "aut"; });
  if (author)
    creator = personal || corporate;
  else if (roles.empty())
    creator = personal || (corporate && primary);
  if (!creator) return;
  std::string name;
  if (family && given)
    name = *family + ", " + *given;
  else if (family)
    name = *family;
  else if (given)
    name = *given;
  else
    for (const auto& p : parts) name += (name.empty() ? "" : " ") + p;
  // Only separators go here; the period in "Smith, J." stays, as it may belong to an initial.
  name = text_trim_trailing_punct(name);
  if (name.empty()) return;
  creators.push_back({name, attr(n, "altRepGroup"), attr(n, "script") == "Latn", corporate});
}

// The first run of exactly four ASCII digits.
std::optional<int> year_in(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (s[i] < '0' || s[i] > '9') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j - i == 4) return std::stoi(std::string(s.substr(i, 4)));
    // Skipping the whole run keeps "19985" from yielding 1998 or 9985.
    i = j;
  }
  return std::nullopt;
}

bool ends_with(std::string_view s, std::string_view suf) {
  return s.size() >= suf.size() && s.substr(s.size() - suf.size()) == suf;
}

}  // namespace

std::string text_trim_trailing_punct(std::string_view in) {
  std::string_view s = items::trim_ws(in);
  // Marks and blanks can alternate, so passes repeat until one removes nothing. Sizes are in
  // bytes: a full-width comma takes three.
  for (bool again = true; again;) {
    again = false;
    for (std::string_view p : {",", ":", ";", "/", "=", " ", "，", "：", "；"})
      if (ends_with(s, p)) {
        s.remove_suffix(p.size());
        again = true;
      }
  }
  return std::string(items::trim_ws(s));
}

std::string text_clean_period(std::string_view in) {
  const std::string s = text_trim_trailing_punct(in);
  if (!ends_with(s, ".")) return s;
  const std::string_view before = std::string_view(s).substr(0, s.size() - 1);
  if (ends_with(before, ".")) return s;
  // The last word decides. "Press" in "Oxford University Press." has five characters, so the
  // period goes; "J", "Inc" and "U.S.A" are taken for an initial or abbreviation, so it stays.
  // Length is counted in decoded characters: a two-character Chinese word has six bytes but counts
  // as 2.
  std::string_view word = before;
  for (size_t i = before.size(); i-- > 0;)
    if (std::isspace(static_cast<unsigned char>(before[i]))) {
      word = before.substr(i + 1);
      break;
    }
  if (word.find('.') != std::string_view::npos) return s;
  const size_t chars = items::utf8_decode(word).size();
  if (chars >= 1 && chars <= 3) return s;
  return text_trim_trailing_punct(before);
}

std::optional<CatalogueRecord> mods_record_read(std::string_view xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return std::nullopt;
  const pugi::xml_node mods = first_mods(doc);
  if (!mods) return std::nullopt;
  std::vector<Variant> titles, publishers, places;
  std::vector<Creator> creators;
  std::optional<int> year;
  std::optional<std::string> language;
  for (pugi::xml_node n = mods.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    const std::string_view name = mods_local_name(n);
    // Script and group are read from the outer element and apply to what it holds: an originInfo
    // with script="Latn" marks its publisher and place as Latin.
    const bool latin = attr(n, "script") == "Latn";
    const std::string group = attr(n, "altRepGroup");
    if (name == "name") {
      read_name(n, creators);
    } else if (name == "titleInfo") {
      if (has_attr(n, "type")) continue;  // alternative, translated and the like
      std::string non_sort;
      for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (mods_local_name(c) == "nonSort") {
          non_sort = text(c);
        } else if (mods_local_name(c) == "title") {
          const std::string t = text(c);
          std::string joined = t;
          if (!non_sort.empty()) {
            // A leading article that ends in an apostrophe or hyphen joins without a space: "L'"
            // and "Étranger" give "L'Étranger", while "The" and "Art of Peace" give "The Art of
            // Peace".
            const bool tight =
                ends_with(non_sort, "'") || ends_with(non_sort, "\u2019") || ends_with(non_sort, "-");
            joined = non_sort + (tight ? "" : " ") + t;
          }
          titles.push_back({joined, group, latin});
        }
      }
    } else if (name == "originInfo") {
      const bool counts = !has_attr(n, "eventType") || attr(n, "eventType") == "publication";
      if (!counts) continue;
      for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        const std::string_view cn = mods_local_name(c);
        if (cn == "publisher") {
          publishers.push_back({text_clean_period(text(c)), group, latin});
        } else if (cn == "place") {
          children(c, "placeTerm", [&](const pugi::xml_node& p) {
            if (attr(p, "type") == "text") places.push_back({text_clean_period(text(p)), group, latin});
          });
        } else if (cn == "dateIssued") {
          // The first readable year wins whatever the script: with "c1998." in a Latin block ahead
          // of "[1999?]" in the native one, 1998 is kept.
          if (!year) year = year_in(text(c));
        } else if (cn == "agent") {
          // The role may follow the name parts, so the parts are collected before it is known
          // whether this agent is a publisher.
          std::vector<std::string> parts;
          bool publisher = false;
          children(c, "namePart", [&](const pugi::xml_node& p) { parts.push_back(text(p)); });
          children(c, "role", [&](const pugi::xml_node& r) {
            children(r, "roleTerm", [&](const pugi::xml_node& t) {
              const std::string role = lower(text(t));
              publisher = publisher || role == "publisher" || role == "pbl";
            });
          });
          if (!publisher) continue;
          std::string joined;
          for (const auto& p : parts) joined += (joined.empty() ? "" : " ") + p;
          joined = text_clean_period(joined);
          if (!joined.empty()) publishers.push_back({joined, group, latin});
        }
      }
    } else if (name == "language") {
      children(n, "languageTerm", [&](const pugi::xml_node& t) {
        if (!language && attr(t, "type") == "code") language = text(t);
      });
    }
  }
  CatalogueRecord out;
  const auto title = pick(titles);
  if (!title) return std::nullopt;
  out.title = text_clean_period(*title);
  if (out.title.empty()) return std::nullopt;
  // A second pass, since the native partner may come after the Latin name. A Latin name without a
  // group, or whose group has no native form, is kept.
  for (const auto& c : creators) {
    // The romanised form of a name that is also given in its own script.
    const bool shadow = c.latin && !c.group.empty() &&
                        std::any_of(creators.begin(), creators.end(),
                                    [&](const Creator& o) { return !o.latin && o.group == c.group; });
    if (!shadow) out.creators.push_back({c.name, c.corporate});
  }
  // An empty string here means the chosen field held nothing but blanks or punctuation, so it is
  // left unset.
  if (auto p = pick(publishers); p && !p->empty()) out.publisher = *p;
  if (auto p = pick(places); p && !p->empty()) out.place = *p;
  out.year = year;
  out.language = language;
  return out;
}

}  // namespace varo::lookup
