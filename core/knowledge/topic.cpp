/*
 * Builds a topic folder from a cloud record and its chapters, moves it into the library and can
 * later tell whether it was edited. topic_land writes into a hidden staging folder and finishes by
 * storing a fingerprint of each file; topic_place or topic_place_as_version then renames that
 * folder to a visible name. topic_unchanged recomputes the fingerprints and compares them with the
 * stored ones, so a write made after landing counts as an edit unless it touches only what
 * file_fingerprint leaves out. Named fault points between the steps call a hook that can interrupt
 * them.
 */
#include "core/knowledge/topic.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>

#include "core/error/error.h"
#include "core/export/merge_split.h"
#include "core/items/front_matter.h"
#include "core/knowledge/note_write.h"
#include "core/knowledge/topic_swap.h"
#include "core/library/identity.h"
#include "core/library/text.h"
#include "core/paths/paths.h"
#include "core/text/sha256.h"
#include "libs/platform/files.h"
#include "libs/textkit/utf8.h"

namespace varo::knowledge {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

// Guards the function object behind hook(), so hold it while using that reference.
std::mutex hook_mu;
std::function<void(std::string_view)>& hook() {
  static std::function<void(std::string_view)> h;
  return h;
}

// Bytes from 0x80 up belong to non-ASCII UTF-8 characters and stay unquoted. An empty key, or one
// with a blank or other punctuation, is quoted, so a colon inside it cannot split the line.
std::string quote_key(const std::string& key) {
  const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c >= 0x80;
  });
  return plain ? key : quote_yaml_value(key);
}

std::string read_text(const fs::path& p) { return platform::read_file(p); }

std::string name_text(const fs::path& p) { return p.filename().string(); }

// The YAML text of a value as the intro writer stores it.
std::string yaml_value(const ojson& v) {
  if (v.is_string()) return quote_yaml_value(v.get<std::string>());
  if (v.is_array()) {
    bool texts = std::all_of(v.begin(), v.end(), [](const ojson& e) { return e.is_string(); });
    if (texts) {
      std::vector<std::string> items;
      for (const auto& e : v) items.push_back(e.get<std::string>());
      return yaml_list_value(items);
    }
  }
  return v.dump();  // numbers, booleans, null and nested values: JSON is YAML
}

// Object keys are sorted, so the same front matter in another key order gives the same text:
// {"b":1,"a":2} becomes {"a":2,"b":1}. Array order is kept and counts.
std::string canonical(const ojson& v) {
  if (v.is_object()) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto it = v.begin(); it != v.end(); ++it)
      pairs.emplace_back(json(it.key()).dump(), canonical(it.value()));
    std::sort(pairs.begin(), pairs.end());
    std::string out = "{";
    for (size_t i = 0; i < pairs.size(); ++i) out += (i ? "," : "") + pairs[i].first + ":" + pairs[i].second;
    return out + "}";
  }
  if (v.is_array()) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + canonical(v[i]);
    return out + "]";
  }
  return v.dump();
}

// A link target as the hex of its UTF-16 (little-endian) units, the form
// stored fingerprints have. A byte that starts no well-shaped sequence counts
// as a character of its own value.
std::string utf16_hex(const std::string& s) {
  std::string out;
  auto unit = [&](uint32_t u) { out += fmt::format("{:02x}{:02x}", u & 0xff, (u >> 8) & 0xff); };
  for (size_t i = 0; i < s.size();) {
    const textkit::Utf8Char c = textkit::utf8_char_or_byte(s, i);
    i += c.len;
    uint32_t cp = c.cp;
    // A surrogate pair is needed here: U+1F600 leaves 0xF600, which splits into D83D and DE00 and
    // is written as 3dd800de.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Hashes what counts as content, not the raw bytes: the front matter in canonical form without the
// bookkeeping keys below, then the normalised body. A later change to new_version_of or sources
// therefore does not make a topic look edited. Bytes that are not valid UTF-8 are hashed whole,
// under a prefix that keeps the two kinds apart.
std::string file_fingerprint(const std::string& bytes) {
  if (!library::is_valid_utf8(bytes)) return "bytes:" + sha256_hex(bytes);
  auto doc = items::front_matter_read(bytes);
  std::string fm = "null";
  if (doc.front_matter) {
    ojson m = *doc.front_matter;
    if (m.is_object())
      for (const char* k :
           {"sources", "source_items", "content_stale", "cloud_version", "new_version_of", "updatedAt"})
        m.erase(k);
    fm = canonical(m);
  }
  const std::string body = doc.front_matter ? doc.body : bytes;
  return sha256_hex(fm + "\n---\n" + note_body_normalize(body));
}

// Adds one entry per file or link, keyed by its path below the starting folder with forward
// slashes. A folder has no entry of its own, so an empty one leaves no trace. A file that cannot
// be read throws, since leaving it out would look like a deletion.
void walk(const fs::path& folder, const std::string& prefix, std::map<std::string, std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw Error(ec.message()).wrap(fmt::format("读不出 {}", folder.string()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw Error(ec.message()).wrap(fmt::format("读不出 {}", folder.string()));
    const fs::path p = it->path();
    const std::string name = name_text(p);
    // This passes over .varo-topic.json, which holds the fingerprints and could not contain its
    // own, and leftover temporary files of file_write_atomic.
    if (name.starts_with(".")) continue;
    const std::string rel = prefix.empty() ? name : prefix + "/" + name;
    // symlink_status looks at the link itself, so a link to a folder is recorded by its target and
    // not entered, which rules out endless loops.
    auto st = fs::symlink_status(p, ec);
    if (ec) throw Error(ec.message()).wrap(fmt::format("读不出 {}", p.string()));
    if (fs::is_symlink(st)) {
      auto target = fs::read_symlink(p, ec);
      if (ec) throw Error(ec.message()).wrap(fmt::format("读不出 {}", p.string()));
      out[rel] = "link:" + utf16_hex(target.string());
    } else if (fs::is_directory(st)) {
      walk(p, rel, out);
    } else {
      try {
        out[rel] = file_fingerprint(read_text(p));
      } catch (const std::exception& e) {
        throw Error(e.what()).wrap(fmt::format("读不出 {}", p.string()));
      }
    }
  }
}

// Keys come out in the order the object holds them. A value that starts with a line break follows
// the colon directly, which avoids a trailing blank.
std::string intro_text(const ojson& fm, const std::string& body) {
  std::string out = "---\n";
  for (auto it = fm.begin(); it != fm.end(); ++it) {
    const std::string v = yaml_value(it.value());
    out += quote_key(it.key()) + ":" + (v.starts_with("\n") ? "" : " ") + v + "\n";
  }
  return out + "---\n" + body;
}

}  // namespace

void set_topic_fault_hook(std::function<void(std::string_view)> h) {
  std::lock_guard lk(hook_mu);
  hook() = std::move(h);
}
// The hook is copied under the lock and called after its release, so it may call
// set_topic_fault_hook itself. Whatever it throws passes to the caller as a failure at that step.
void topic_fault(std::string_view step) {
  std::function<void(std::string_view)> h;
  {
    std::lock_guard lk(hook_mu);
    h = hook();
  }
  if (h) h(step);
}

// _index.md must be readable, valid UTF-8 and headed by a front matter mapping. Failing one of
// these throws, so a returned intro has an object in front_matter.
TopicIntro topic_intro_read(const fs::path& folder) {
  const fs::path index = folder / "_index.md";
  std::string text;
  try {
    text = read_text(index);
  } catch (const std::exception& e) {
    throw Error(e.what()).wrap(fmt::format("这里不是专题文件夹（读不出 {}）", index.string()));
  }
  if (!library::is_valid_utf8(text))
    throw Error(fmt::format("这里不是专题文件夹（读不出 {}）", index.string()));
  auto doc = items::front_matter_read(text);
  if (!doc.front_matter || !doc.front_matter->is_object())
    throw Error(fmt::format("{} 开头不是能读的 frontmatter", index.string()));
  return {folder, std::make_shared<ojson>(*doc.front_matter), doc.body};
}

void topic_intro_write(const TopicIntro& intro) {
  file_write_atomic(intro.dir / "_index.md", intro_text(*intro.front_matter, intro.body));
}

// A number counts as text, so an unquoted id of 42 reads as "42"; empty strings, booleans and null
// count as missing.
std::optional<std::string> front_matter_text(const ojson& fm, std::string_view key) {
  if (!fm.is_object()) return std::nullopt;
  auto it = fm.find(std::string(key));
  if (it == fm.end()) return std::nullopt;
  if (it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return std::nullopt;
}

std::vector<std::string> front_matter_text_list(const ojson& fm, std::string_view key) {
  std::vector<std::string> out;
  if (!fm.is_object()) return out;
  auto it = fm.find(std::string(key));
  if (it == fm.end()) return out;
  if (it->is_string()) return {it->get<std::string>()};
  if (it->is_array())
    for (const auto& e : *it)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// An existing key keeps its place in the ordered object and a new one goes to the end; passing no
// value removes the key.
void front_matter_set_text(ojson& fm, const std::string& key, const std::optional<std::string>& value) {
  if (value)
    fm[key] = *value;
  else
    fm.erase(key);
}

std::optional<std::string> topic_new_version_of(const TopicIntro& i) {
  auto v = front_matter_text(*i.front_matter, "new_version_of");
  if (v && *v == name_text(i.dir)) return std::nullopt;  // a version of itself is the topic
  return v;
}
std::optional<std::string> topic_id(const TopicIntro& i) { return front_matter_text(*i.front_matter, "id"); }
std::string topic_title(const TopicIntro& i) {
  if (auto t = front_matter_text(*i.front_matter, "title")) return *t;
  return name_text(i.dir);
}

std::string topic_folder_slug(std::string_view title) {
  std::string s = exporting::title_slug(title);
  return s.empty() ? "untitled" : s;
}

std::map<std::string, std::string> topic_fingerprints(const fs::path& folder) {
  std::map<std::string, std::string> out;
  walk(folder, "", out);
  return out;
}

// Whole maps are compared, so an added, removed or renamed file counts as a change just like an
// edited one. A baseline with a missing or malformed file list also answers false.
bool topic_unchanged(const fs::path& folder) {
  json state;
  try {
    state = json::parse(read_text(folder / ".varo-topic.json"));
  } catch (const std::exception&) {
    return false;  // no readable baseline: treated as edited
  }
  if (!state.is_object() || !state.contains("files") || !state["files"].is_object()) return false;
  std::map<std::string, std::string> recorded;
  for (auto it = state["files"].begin(); it != state["files"].end(); ++it) {
    if (!it.value().is_string()) return false;
    recorded[it.key()] = it.value().get<std::string>();
  }
  try {
    return topic_fingerprints(folder) == recorded;
  } catch (const Error&) {
    return false;  // an unreadable folder cannot be proved unchanged
  }
}

// Writes a temporary file beside the target and renames it over, so a failed write leaves the old
// file in place. The temporary shares the parent folder because a plain rename cannot cross file
// systems; a path without a parent is refused.
void file_write_atomic(const fs::path& path, std::string_view bytes) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) throw Error("路径没有上一级");
  const fs::path tmp = parent / (".tmp" + library::uuid_v4().substr(0, 6));
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) throw Error(fmt::format("在 {} 建临时文件失败", parent.string()));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing brings buffered write errors to light before the rename can replace the old file.
    f.flush();
    if (!f) {
      std::error_code ec;
      fs::remove(tmp, ec);
      throw Error(fmt::format("写 {} 失败", path.string()));
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(tmp, ignore);
    throw Error(ec.message()).wrap(fmt::format("写 {} 失败", path.string()));
  }
}

namespace {

// The pointer reaches into `j` and lasts no longer than it. A value that is no object gives null,
// including the discarded result of a failed parse, so callers need no separate check.
const json* jmember(const json& j, const char* k) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(k);
  return it == j.end() ? nullptr : &*it;
}
std::optional<std::string> jtext(const json& j, const char* k) {
  const json* m = jmember(j, k);
  if (m && m->is_string() && !m->get<std::string>().empty()) return m->get<std::string>();
  return std::nullopt;
}

// Up to this many chapter bodies are requested at once.
constexpr size_t kChapterFetchers = 8;

}  // namespace

// Threads draw indexes from a shared counter, so each position in `ids` is requested once, and
// results meet in one map under a lock. Twenty ids use eight threads, three use three. A reply
// without usable content or version leaves those fields at their defaults, while a failed request
// or bad JSON fails the whole fetch.
std::map<std::string, ChapterBody> chapter_bodies_fetch(const CloudContext& c,
                                                        const std::vector<std::string>& ids) {
  std::map<std::string, ChapterBody> bodies;
  if (ids.empty()) return bodies;
  // The first failure ends the fetch: no new request starts and those in
  // flight are abandoned.
  std::atomic<bool> failed{false};
  CloudContext fetching = c;
  fetching.http = c.http.stoppable([&failed] { return failed.load(); });
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::optional<Error> failure;
  auto worker = [&] {
    for (size_t i; !failed.load() && (i = next.fetch_add(1)) < ids.size();) {
      try {
        json b = json::parse(
            cloud_get_ok(fetching, cloud_api_url(c.base, "/chapters/" + url_segment(ids[i])), "取章节正文"),
            nullptr, false);
        if (b.is_discarded()) throw Error("章节正文解析失败");
        ChapterBody body;
        const json* data = jmember(b, "data");
        const json* cur = data ? jmember(*data, "currentVersion") : nullptr;
        if (cur) {
          if (const json* t = jmember(*cur, "content"); t && t->is_string())
            body.content = t->get<std::string>();
          if (const json* v = jmember(*cur, "version"); v && v->is_number_unsigned())
            body.version = v->get<uint64_t>();
        }
        std::lock_guard lk(mu);
        bodies[ids[i]] = std::move(body);
      } catch (const Error& e) {
        std::lock_guard lk(mu);
        // The error is stored before `failed` is raised, so errors from requests abandoned because
        // of it come later and cannot replace the first cause.
        if (!failure) failure = e;
        failed = true;
      }
    }
  };
  // Declared after the state the workers refer to, so if starting one throws, the others are
  // joined while that state still exists.
  std::vector<std::jthread> workers;  // joined however the start ends
  const size_t n = std::min(kChapterFetchers, ids.size());
  workers.reserve(n);
  for (size_t k = 0; k < n; ++k) workers.emplace_back(worker);
  for (auto& w : workers) w.join();
  if (failure) throw *failure;
  return bodies;
}

namespace {

// Fills a new staging folder in a fixed order: intro, chapters, fields kept from the old intro,
// then the fingerprints. These come last because a file changed after them would show up as an
// edit. Returns the number of chapters written.
uint64_t land_write(const fs::path& staging, const CloudContext& c, const TopicLandRequest& r) {
  std::error_code ec;
  // A folder that is already there gives false without an error code, hence the second message.
  // The parent must exist.
  if (!fs::create_directory(staging, ec) || ec)
    throw Error(ec ? ec.message() : "已经存在").wrap(fmt::format("建 {} 失败", staging.string()));
  const json rec = json::parse(r.record, nullptr, false);
  auto id = jtext(rec, "id");
  if (!id) throw Error("专题没有 id");
  std::vector<FrontPair> pairs = {{"id", quote_yaml_value(*id)},
                                  {"type", quote_yaml_value("topic")},
                                  {"title", quote_yaml_value(jtext(rec, "title").value_or("untitled"))}};
  for (const char* k : {"subtitle", "author", "language", "updatedAt"})
    if (auto v = jtext(rec, k)) pairs.emplace_back(k, quote_yaml_value(*v));
  pairs.emplace_back("sources", yaml_list_value(r.sources));
  if (r.source_items) pairs.emplace_back("source_items", yaml_list_value(*r.source_items));
  const json* stale = jmember(rec, "contentStale");
  pairs.emplace_back("content_stale", stale && stale->is_boolean() && stale->get<bool>() ? "true" : "false");
  if (const json* v = jmember(rec, "contentVersion"); v && v->is_string())
    pairs.emplace_back("cloud_version", quote_yaml_value(v->get<std::string>()));
  if (r.new_version_of) pairs.emplace_back("new_version_of", quote_yaml_value(*r.new_version_of));
  note_file_write(staging / "_index.md", pairs, jtext(rec, "description").value_or(""));
  topic_fault("intro_written");

  json list = json::parse(
      cloud_get_ok(c, cloud_api_url(c.base, "/books/" + url_segment(*id) + "/chapters"), "取章节列表"),
      nullptr, false);
  const json* chapters = jmember(list, "data");
  if (list.is_discarded() || !chapters || !chapters->is_array()) throw Error("章节列表解析失败");

  std::vector<std::string> ids;
  for (const auto& ch : *chapters)
    if (const json* cid = jmember(ch, "id"); cid && cid->is_string()) ids.push_back(cid->get<std::string>());
  std::map<std::string, ChapterBody> bodies = chapter_bodies_fetch(c, ids);

  // Ids named as a parent are gathered before writing, because a chapter with children becomes a
  // folder with its text in _index.md, while one without becomes a single file.
  std::set<std::string> parents;
  for (const auto& ch : *chapters)
    if (const json* p = jmember(ch, "parentId"); p && p->is_string()) parents.insert(p->get<std::string>());
  // The empty id stands for the top level. A chapter whose parent has no entry yet goes into
  // staging too, so nesting depends on parents preceding their children in the list.
  std::map<std::string, fs::path> folder_of{{"", staging}};
  std::map<std::string, uint64_t> counter;
  std::map<fs::path, std::set<std::string>> used;
  uint64_t written = 0;
  for (const auto& ch : *chapters) {
    const json* cid = jmember(ch, "id");
    if (!cid || !cid->is_string()) continue;
    const std::string chapter_id = cid->get<std::string>();
    const json* t = jmember(ch, "title");
    const std::string title = t && t->is_string() ? t->get<std::string>() : "untitled";
    const json* p = jmember(ch, "parentId");
    const std::string parent = p && p->is_string() ? p->get<std::string>() : "";
    auto f = folder_of.find(parent);
    const fs::path folder = f == folder_of.end() ? staging : f->second;
    // Numbering runs per parent id, so the third chapter under one parent gets the prefix 03.
    const uint64_t n = ++counter[parent];
    std::string name = exporting::title_slug(title);
    if (name.empty()) name = "untitled";
    auto& names = used[folder];
    // Slugs are compared without their number. If "intro" is taken, a chapter with id abcdef1234
    // becomes intro-abcdef12, and an x is added for as long as that is taken too.
    if (names.count(name)) {
      name += "-" + chapter_id.substr(0, 8);
      while (names.count(name)) name += "x";
    }
    names.insert(name);
    const std::string base = fmt::format("{:02}-{}", n, name);
    std::vector<FrontPair> fp = {{"id", quote_yaml_value(chapter_id)},
                                 {"type", quote_yaml_value("chapter")},
                                 {"title", quote_yaml_value(title)}};
    const ChapterBody& body = bodies[chapter_id];
    if (body.version) fp.emplace_back("version", std::to_string(*body.version));
    fs::path file;
    if (parents.count(chapter_id)) {
      const fs::path dir = folder / base;
      fs::create_directories(dir, ec);
      if (ec) throw Error(ec.message()).wrap(fmt::format("创建章节目录 {} 失败", dir.string()));
      folder_of[chapter_id] = dir;
      file = dir / "_index.md";
    } else {
      file = folder / (base + ".md");
    }
    note_file_write(file, fp, body.content);
    ++written;
  }
  topic_fault("chapters_written");

  if (r.old_intro) {
    TopicIntro fresh = topic_intro_read(staging);
    const ojson& old = *r.old_intro->front_matter;
    // The old title replaces the cloud's, while another old field is copied only where the fresh
    // intro lacks it: an old subtitle A against a new B leaves B. The skipped keys and the body
    // come from this landing.
    for (auto it = old.begin(); it != old.end(); ++it) {
      static const std::set<std::string> skip = {"sources",       "source_items",   "content_stale",
                                                 "cloud_version", "new_version_of", "id",
                                                 "type",          "updatedAt"};
      if (skip.count(it.key())) continue;
      if (it.key() == "title" || !fresh.front_matter->contains(it.key()))
        (*fresh.front_matter)[it.key()] = it.value();
    }
    topic_intro_write(fresh);
  }
  json state = {{"files", topic_fingerprints(staging)}};
  file_write_atomic(staging / ".varo-topic.json", state.dump(2));
  topic_fault("staging_written");
  return written;
}

}  // namespace

// Returns the staging folder, which stays hidden behind its leading dot until it is placed. It
// lies inside the topics folder, so placing it is a rename within one parent. After an Error the
// folder is not removed, and the message names it.
TopicLanded topic_land(const fs::path& root, const CloudContext& c, const TopicLandRequest& r) {
  const fs::path topics = topics_dir(root);
  std::error_code ec;
  fs::create_directories(topics, ec);
  if (ec) throw Error(ec.message()).wrap(fmt::format("建 {} 失败", topics.string()));
  std::string title;
  if (r.old_intro) {
    title = topic_title(*r.old_intro);
  } else {
    const json rec = json::parse(r.record, nullptr, false);
    title = jtext(rec, "title").value_or("untitled");
  }
  const fs::path staging = topics / ("." + topic_folder_slug(title) + "." + library::uuid_v4() + ".tmp");
  try {
    return {staging, title, land_write(staging, c, r)};
  } catch (const Error& e) {
    throw e.with(fmt::format("专题没落完，已写的部分在 {}", staging.string()));
  }
}

// Tries slug, then "slug 2" up to "slug 100"; false from the rename moves on to the next name.
// Attempting the rename, instead of first testing whether the name is free, leaves no gap in which
// another writer could take it.
fs::path topic_place(const fs::path& root, const fs::path& source, const std::string& title) {
  const fs::path topics = topics_dir(root);
  const std::string slug = topic_folder_slug(title);
  for (int n = 1; n <= 100; ++n) {
    const fs::path target = topics / (n == 1 ? slug : fmt::format("{} {}", slug, n));
    // The source's own path is no candidate, so a folder already at slug is tried at "slug 2"
    // next.
    if (target.lexically_normal() == source.lexically_normal()) continue;
    try {
      if (platform::rename_no_replace(source, target)) return target;
    } catch (const std::exception& e) {
      throw Error(e.what()).wrap(
          fmt::format("把专题放进 {} 失败，已写的部分在 {}", target.string(), source.string()));
    }
  }
  throw Error(
      fmt::format("{} 里「{}」重名太多，没放进去；已写的部分在 {}", topics.string(), slug, source.string()));
}

// `other` supplies only its name and path and need not exist; if its place turns out to be free,
// the mark is taken off again.
fs::path topic_place_as_version(const fs::path& root, const fs::path& source, const fs::path& other) {
  TopicIntro intro = topic_intro_read(source);
  const std::string title = topic_title(intro);
  // Marked before it becomes visible, so a crash never leaves an unmarked
  // copy beside the original: it is either still at `source` or placed and
  // marked. A mark that names the folder itself counts as none.
  const std::string wanted = name_text(other);
  // A source that already carries the right mark is not rewritten, so a call repeated after a
  // failed placing goes straight to the rename.
  if (topic_new_version_of(intro) != wanted) {
    front_matter_set_text(*intro.front_matter, "new_version_of", wanted);
    try {
      topic_intro_write(intro);
    } catch (const Error& e) {
      throw e.with(fmt::format("没能另存「{}」，它仍在 {}", title, source.string()));
    }
  }
  topic_fault("version_marked");
  const fs::path placed = topic_place(root, source, title);
  topic_fault("version_placed");
  // Setting or removing new_version_of after the baseline was stored does not count as an edit,
  // because file_fingerprint leaves that key out.
  if (placed.lexically_normal() == other.lexically_normal()) {
    // The original's place was free: it is the topic now, not a version.
    TopicIntro p = topic_intro_read(placed);
    front_matter_set_text(*p.front_matter, "new_version_of", std::nullopt);
    topic_intro_write(p);
  }
  return placed;
}

}  // namespace varo::knowledge
