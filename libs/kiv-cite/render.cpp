// The engine renders HTML in which our variable wrapper has bracketed every
// names and date variable with private-use markers:
//   U+E030, kind ('N' names, 'D' date), the variables joined by ",", U+E031,
//   the rendered variable, U+E032.
// This file turns that into a small tree, applies the mixed-language passes
// on the names elements and flattens it into runs.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "libs/kiv-cite/cite.h"
#include "libs/kiv-cite/text_util.h"

namespace kiv::cite {

namespace {

using detail::replace_all;

// Placeholder put in by et_al_pass and resolved in cite_runs_finish, because whether "et al" needs
// its own full stop depends on the next character, which may sit in another run.
constexpr std::string_view kEtAlMarker = "\xEE\x80\x80";   // U+E000
constexpr std::string_view kRenderOpen = "\xEE\x80\xB0";   // U+E030
constexpr std::string_view kRenderMid = "\xEE\x80\xB1";    // U+E031
constexpr std::string_view kRenderClose = "\xEE\x80\xB2";  // U+E032
// The last form is the same bytes as kEtAlMarker: comma_cleanup runs after et_al_pass, so it has
// to recognise a placeholder that is not yet spelled out.
const char* kEtAlForms[] = {"等", "et al", "\xEE\x80\x80"};

// Text and formatting sit on leaves; meta and vars matter only on elements. vars is filled from
// the marker's head and stays empty for label nodes and the root.
struct RenderNode {
  enum Kind { leaf, element } kind = leaf;
  enum Meta { plain, names, date, label } meta = plain;
  CiteRun run;  // leaf
  std::vector<std::string> vars;
  std::vector<RenderNode> children;
};

// Formatting in force inside one open tag. Each opened tag starts from a copy of the enclosing
// state, so closing it restores the outer state by popping.
struct Fmt {
  bool italic = false, bold = false, sup = false;
  std::optional<std::string> link;
};

std::string decode_entity(std::string_view ent) {
  // `ent` is the text between "&" and ";".
  if (ent.size() > 1 && ent[0] == '#') {
    // strtol gives 0 when it finds no digits and a huge value on overflow; the range check below
    // turns both into an empty string. For example "#38" parses as 38 and yields "&".
    long v = (ent[1] == 'x' || ent[1] == 'X') ? std::strtol(std::string(ent.substr(2)).c_str(), nullptr, 16)
                                              : std::strtol(std::string(ent.substr(1)).c_str(), nullptr, 10);
    std::string out;
    if (v > 0 && v < 0x110000) detail::append_cp(out, static_cast<char32_t>(v));
    return out;
  }
  if (ent == "amp") return "&";
  if (ent == "lt") return "<";
  if (ent == "gt") return ">";
  if (ent == "quot") return "\"";
  if (ent == "apos") return "'";
  if (ent == "nbsp") return "\xC2\xA0";
  // An unknown name goes back as it was written, so text that merely resembles an entity survives.
  return "&" + std::string(ent) + ";";
}

// Reads double-quoted values only; a missing or unterminated attribute gives an empty string.
std::string attr_value(std::string_view tag, std::string_view name) {
  std::string key = std::string(name) + "=\"";
  std::size_t p = tag.find(key);
  if (p == std::string_view::npos) return {};
  p += key.size();
  std::size_t e = tag.find('"', p);
  if (e == std::string_view::npos) return {};
  std::string raw(tag.substr(p, e - p));
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '&') {
      std::size_t semi = raw.find(';', i);
      // The length limit keeps a bare "&" in a query string from pairing with a distant ";". In
      // "&amp;" the distance is 4, so "amp" is decoded.
      if (semi != std::string::npos && semi - i < 10) {
        out += decode_entity(std::string_view(raw).substr(i + 1, semi - i - 1));
        i = semi;
        continue;
      }
    }
    out += raw[i];
  }
  return out;
}

// One pass over the HTML. Text collects in a buffer and becomes a leaf under the innermost open
// element whenever a tag or marker changes the structure or the formatting.
class Parser {
 public:
  explicit Parser(std::string_view html) : s_(html) {}

  RenderNode parse() {
    RenderNode root;
    root.kind = RenderNode::element;
    // These base entries are never popped, so stack_.back() and fmt_.back() are valid even when
    // the input closes more than it opened.
    stack_.push_back(&root);
    fmt_.push_back(Fmt{});
    std::string text;
    // Has to run before stack_ or fmt_ changes, since the leaf takes its parent and formatting
    // from their tops.
    auto flush = [&] {
      if (text.empty()) return;
      // Whitespace containing a newline is source indentation and is dropped; a lone " " is kept
      // because it can separate two formatted pieces.
      bool cruft =
          text.find('\n') != std::string::npos && text.find_first_not_of(" \n\t") == std::string::npos;
      if (!cruft) {
        RenderNode leaf;
        const Fmt& f = fmt_.back();
        leaf.run = CiteRun{text, f.link, f.italic, f.bold, f.sup};
        stack_.back()->children.push_back(std::move(leaf));
      }
      text.clear();
    };
    std::size_t i = 0;
    while (i < s_.size()) {
      if (s_.compare(i, kRenderOpen.size(), kRenderOpen) == 0) {
        flush();
        std::size_t mid = s_.find(kRenderMid, i);
        if (mid == std::string_view::npos) break;
        std::string_view head = s_.substr(i + kRenderOpen.size(), mid - i - kRenderOpen.size());
        RenderNode el;
        el.kind = RenderNode::element;
        el.meta = !head.empty() && head[0] == 'N' ? RenderNode::names : RenderNode::date;
        std::string vars(head.substr(head.empty() ? 0 : 1));
        // Splits the list and skips empty items: "author,editor" gives two entries. After the last
        // item b becomes size + 1, which ends the loop.
        for (std::size_t b = 0; b <= vars.size();) {
          std::size_t c = vars.find(',', b);
          if (c == std::string::npos) c = vars.size();
          if (c > b) el.vars.push_back(vars.substr(b, c - b));
          b = c + 1;
        }
        // The control byte keeps this name apart from ordinary HTML tag names, so that </i> or
        // </div> does not match a marker by name.
        push(std::move(el), "\x01marker");
        i = mid + kRenderMid.size();
      } else if (s_.compare(i, kRenderClose.size(), kRenderClose) == 0) {
        flush();
        pop_until("\x01marker");
        i += kRenderClose.size();
      } else if (s_[i] == '<') {
        std::size_t e = s_.find('>', i);
        if (e == std::string_view::npos) {
          text += s_.substr(i);
          break;
        }
        flush();
        tag(s_.substr(i + 1, e - i - 1));
        i = e + 1;
      } else if (s_[i] == '&') {
        std::size_t semi = s_.find(';', i);
        if (semi != std::string_view::npos && semi - i < 10) {
          text += decode_entity(s_.substr(i + 1, semi - i - 1));
          i = semi + 1;
        } else {
          text += '&';
          ++i;
        }
      } else {
        // Copying byte by byte keeps UTF-8 intact: the tests above match only ASCII characters or
        // complete marker sequences.
        text += s_[i++];
      }
    }
    flush();
    return root;
  }

 private:
  // The stored pointer refers into the parent's children vector. It stays valid because a node
  // gains children only while it is on top of stack_, when no pointer to one of its earlier
  // children is left there.
  void push(RenderNode el, std::string name) {
    RenderNode* parent = stack_.back();
    parent->children.push_back(std::move(el));
    stack_.push_back(&parent->children.back());
    names_.push_back(std::move(name));
    fmt_.push_back(fmt_.back());
    tree_.push_back(true);
  }
  void pop_until(const std::string& name) {
    // Searches from the innermost open name and closes everything opened since. With i and b open,
    // "</i>" finds i at distance 1, so n is 2 and both are closed. A closing tag with no match is
    // ignored.
    auto it = std::find(names_.rbegin(), names_.rend(), name);
    if (it == names_.rend()) return;
    std::size_t n = static_cast<std::size_t>(it - names_.rbegin()) + 1;
    for (std::size_t k = 0; k < n; ++k) {
      names_.pop_back();
      fmt_.pop_back();
      if (tree_.back()) stack_.pop_back();
      tree_.pop_back();
    }
  }
  void tag(std::string_view t) {
    bool closing = !t.empty() && t[0] == '/';
    std::string_view body = closing ? t.substr(1) : t;
    // Cuts off attributes and a self-closing slash, so "br/" and "br /" both give "br".
    std::size_t sp = body.find_first_of(" /");
    std::string name(body.substr(0, sp));
    if (closing) {
      pop_until(name);
      return;
    }
    Fmt f = fmt_.back();
    RenderNode el;
    el.kind = RenderNode::element;
    bool is_el = false;
    if (name == "i")
      f.italic = true;
    else if (name == "b")
      f.bold = true;
    else if (name == "sup")
      f.sup = true;
    else if (name == "a")
      f.link = attr_value(t, "href");
    else if (name == "span") {
      // Lets a span switch off formatting inherited from an enclosing tag; the outer state returns
      // when the span closes.
      std::string style = attr_value(t, "style");
      if (style.find("font-style:normal") != std::string::npos) f.italic = false;
      if (style.find("font-weight:normal") != std::string::npos) f.bold = false;
    } else if (name == "div") {
      if (attr_value(t, "class") == "csl-left-margin") {
        el.meta = RenderNode::label;
        is_el = true;
      }
    } else if (name == "br") {
      // Has no closing tag, so pushing it would leave an entry open until some outer tag closed.
      return;
    }
    // Elements carry only the label marker; formatting lives on the leaves.
    names_.push_back(name);
    // Unrecognised tags are pushed too, with unchanged formatting, so that their closing tags find
    // their own entry.
    fmt_.push_back(f);
    if (is_el) {
      RenderNode* parent = stack_.back();
      parent->children.push_back(std::move(el));
      stack_.push_back(&parent->children.back());
      tree_.push_back(true);
    } else {
      tree_.push_back(false);
    }
  }

  std::string_view s_;
  // names_ and tree_ hold one entry per open tag or marker and move together. fmt_ holds one more,
  // for the base state; stack_ holds the root plus one node for each true in tree_.
  std::vector<RenderNode*> stack_;
  std::vector<std::string> names_;
  std::vector<Fmt> fmt_;
  std::vector<bool> tree_;  // whether each open name pushed a tree node
};

// ---- passes on a names element ----

bool first_person_latin(const NameTable& names, const std::string& var) {
  auto it = names.find(var);
  if (it == names.end() || it->second.empty()) return false;
  // Only the first person decides the script of the whole list. An absent or empty variable counts
  // as not Latin.
  const auto& [family, given] = it->second.front();
  return is_latin_name(family + " " + given);
}

bool first_person_cjk(const NameTable& names, const std::string& var) {
  auto it = names.find(var);
  if (it == names.end() || it->second.empty()) return false;
  return has_cjk(it->second.front().first) || has_cjk(it->second.front().second);
}

// Gathers leaves in document order. The pointers hold as long as no children are added or removed;
// the passes below only edit text.
void collect_leaves(RenderNode& n, std::vector<RenderNode*>& out) {
  if (n.kind == RenderNode::leaf) out.push_back(&n);
  for (auto& c : n.children) collect_leaves(c, out);
}

// The engine renders a whole names element as text, so the n-th "等" of the
// element is taken to close the n-th variable's list.
void et_al_pass(RenderNode& el, const NameTable& names) {
  std::vector<RenderNode*> leaves;
  collect_leaves(el, leaves);
  std::set<std::string> handled;
  std::size_t seen = 0;
  for (RenderNode* leaf : leaves) {
    std::size_t p = leaf->run.text.find("等");
    if (p == std::string::npos) continue;
    std::size_t k = seen++;
    if (el.vars.empty()) continue;
    // Surplus matches fall to the last variable: with author and editor, k = 2 still selects
    // editor.
    const std::string& var = el.vars[std::min(k, el.vars.size() - 1)];
    // The first match is replaced without consulting the names; later ones need a Latin first
    // person. The handled set then limits each variable to one replacement.
    bool western = k == 0 || first_person_latin(names, var);
    if (western && handled.insert(var).second)
      leaf->run.text.replace(p, std::string("等").size(), kEtAlMarker);
  }
}

void ampersand_pass(RenderNode& el, const NameTable& names) {
  // The element's first variable alone decides for the whole element.
  if (el.vars.empty() || !first_person_cjk(names, el.vars.front())) return;
  std::vector<RenderNode*> leaves;
  collect_leaves(el, leaves);
  for (RenderNode* leaf : leaves) {
    std::string& t = leaf->run.text;
    if (t.find('&') == std::string::npos) continue;
    // The longest pattern goes first: replacing " & " first would turn "A, & B" into "A,, B". The
    // last pattern catches an ampersand at the start of a leaf, whose preceding text lies in
    // another leaf.
    t = replace_all(t, ", & ", ", ");
    t = replace_all(t, " & ", ", ");
    t = replace_all(t, "& ", "");
  }
}

// from must not exceed s.size(), or compare throws; the caller that passes 1 first checks that the
// string is not empty.
bool starts_with_et_al(const std::string& s, std::size_t from = 0) {
  for (const char* m : kEtAlForms)
    if (s.compare(from, std::string(m).size(), m) == 0) return true;
  return false;
}

void comma_cleanup(std::vector<CiteRun>& runs) {
  const std::string comma = "，";
  for (auto& r : runs)
    for (const char* m : kEtAlForms) r.text = replace_all(r.text, comma + " " + m, comma + m);
  // The same cleanup across a run boundary, where the space may end the previous run or begin the
  // current one.
  for (std::size_t i = 1; i < runs.size(); ++i) {
    std::string& prev = runs[i - 1].text;
    std::string& cur = runs[i].text;
    bool prev_ends = prev.size() >= comma.size() + 1 &&
                     prev.compare(prev.size() - comma.size() - 1, comma.size(), comma) == 0 &&
                     prev.back() == ' ';
    if (prev_ends && starts_with_et_al(cur))
      prev.pop_back();
    else if (prev.size() >= comma.size() &&
             prev.compare(prev.size() - comma.size(), comma.size(), comma) == 0 && !cur.empty() &&
             cur[0] == ' ' && starts_with_et_al(cur, 1))
      cur.erase(0, 1);
  }
}

// ---- year text ----

void digits_of(const RenderNode& n, std::string& out) {
  if (n.kind == RenderNode::leaf) {
    for (char c : n.run.text)
      if (c >= '0' && c <= '9') out += c;
  }
  for (const auto& c : n.children) digits_of(c, out);
}

bool replace_year_in(RenderNode& n, const std::string& year, const std::string& text) {
  if (n.kind == RenderNode::leaf) {
    std::string& t = n.run.text;
    for (std::size_t p = t.find(year); p != std::string::npos; p = t.find(year, p + 1)) {
      // Skips a match that is part of a longer number, such as 2020 inside 12020, and goes on
      // searching.
      bool left = p > 0 && t[p - 1] >= '0' && t[p - 1] <= '9';
      std::size_t e = p + year.size();
      bool right = e < t.size() && t[e] >= '0' && t[e] <= '9';
      if (!left && !right) {
        t.replace(p, year.size(), text);
        return true;
      }
    }
    return false;
  }
  for (auto& c : n.children)
    if (replace_year_in(c, year, text)) return true;
  return false;
}

bool year_apply(RenderNode& n, const std::string& year, const std::string& text) {
  if (n.kind == RenderNode::leaf) return false;
  if (n.meta == RenderNode::date) {
    std::string d;
    digits_of(n, d);
    // All digits of the date element together must equal the year. A date showing 2020 and month
    // 05 collects "202005" and is left alone. The search stops at the first successful
    // replacement.
    if (d == year && replace_year_in(n, year, text)) return true;
    return false;
  }
  for (auto& c : n.children)
    if (year_apply(c, year, text)) return true;
  return false;
}

// ---- flattening ----

void flatten(RenderNode& n, std::vector<CiteRun>& out, const RunSwitches& sw, const NameTable& names,
             std::optional<std::string>* label) {
  if (n.kind == RenderNode::leaf) {
    out.push_back(n.run);
    return;
  }
  // The label leaves the run list and goes to the caller as trimmed plain text, without
  // formatting. Inside it a null label is passed down, so a nested label is treated as ordinary
  // content.
  if (n.meta == RenderNode::label && label) {
    std::vector<CiteRun> local;
    for (auto& c : n.children) flatten(c, local, RunSwitches{}, names, nullptr);
    std::string t;
    for (const auto& r : local) t += r.text;
    *label = detail::trim_ws(t);
    return;
  }
  if (n.meta == RenderNode::names) {
    // The passes need vars and the element's bounds, both of which are lost once the leaves become
    // runs.
    if (sw.western) et_al_pass(n, names);
    if (sw.apa) ampersand_pass(n, names);
    // A separate list confines comma_cleanup to this element, so it cannot touch runs already in
    // out.
    std::vector<CiteRun> local;
    for (auto& c : n.children) flatten(c, local, sw, names, label);
    comma_cleanup(local);
    out.insert(out.end(), local.begin(), local.end());
    return;
  }
  for (auto& c : n.children) flatten(c, out, sw, names, label);
}

}  // namespace

std::vector<CiteRun> cite_runs_finish(std::vector<CiteRun> runs, bool western) {
  std::vector<CiteRun> kept;
  for (auto& r : runs) {
    if (r.text.empty()) continue;
    if (!kept.empty()) {
      CiteRun& last = kept.back();
      // Neighbours merge only when formatting and link both match, so a link keeps its exact
      // extent.
      if (last.italic == r.italic && last.bold == r.bold && last.superscript == r.superscript &&
          last.link == r.link) {
        last.text += r.text;
        continue;
      }
    }
    kept.push_back(std::move(r));
  }
  if (western) {
    for (std::size_t i = 0; i < kept.size(); ++i) {
      std::string& t = kept[i].text;
      for (std::size_t p; (p = t.find(kEtAlMarker)) != std::string::npos;) {
        std::size_t after = p + kEtAlMarker.size();
        char next = 0;
        // When the placeholder ends its run, the next run's first character decides. "et al"
        // before "." avoids a doubled stop; before anything else, or at the very end, it becomes
        // "et al.".
        if (after < t.size())
          next = t[after];
        else
          for (std::size_t j = i + 1; j < kept.size() && !next; ++j)
            if (!kept[j].text.empty()) next = kept[j].text[0];
        t.replace(p, kEtAlMarker.size(), next == '.' ? "et al" : "et al.");
      }
    }
  }
  return kept;
}

RenderedEntry cite_runs_from_engine(std::string_view html, const RunSwitches& sw, const NameTable& names,
                                    const std::optional<std::string>& raw_year) {
  RenderNode root = Parser(html).parse();
  // Has to happen on the tree, because runs no longer show which text came from a date variable.
  if (raw_year)
    if (auto year = bib_year_from_text(*raw_year)) year_apply(root, *year, *raw_year);
  RenderedEntry out;
  std::vector<CiteRun> runs;
  flatten(root, runs, sw, names, &out.label);
  // The HTML puts indentation around the entry's blocks; trim it off the ends.
  while (!runs.empty()) {
    std::string& t = runs.front().text;
    std::size_t b = t.find_first_not_of(" \n\t");
    if (b == std::string::npos) {
      runs.erase(runs.begin());
      continue;
    }
    t.erase(0, b);
    break;
  }
  // Mirrors the loop above: whitespace-only runs are removed from the end until one with text is
  // found, and only its tail is trimmed.
  while (!runs.empty()) {
    std::string& t = runs.back().text;
    std::size_t e = t.find_last_not_of(" \n\t");
    if (e == std::string::npos) {
      runs.pop_back();
      continue;
    }
    t.erase(e + 1);
    break;
  }
  out.runs = cite_runs_finish(std::move(runs), sw.western);
  return out;
}

}  // namespace kiv::cite
