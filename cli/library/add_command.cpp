/*
 * Adds text files and bare identifiers to a library, one input at a time. library_add fills an
 * AddRun that the inputs share, then sends each input to add_identifier or add_file according to
 * identifier_arg. Both get their folder from new_folder and return an Added, which is printed as
 * text, JSON or event lines. A failed input is reported and the loop goes on. The write guard must
 * be open and interrupted landings recovered before the first input, and the follow-ups run once
 * after the last.
 */
#include "cli/library/add_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "cli/dispatch/dispatch.h"
#include "cli/library/path_args.h"
#include "core/config/config_file.h"
#include "core/engine/policy.h"
#include "core/items/dated_folders.h"
#include "core/items/item_file.h"
#include "core/items/item_record.h"
#include "core/items/time_text.h"
#include "core/landing/folders.h"
#include "core/landing/followups.h"
#include "core/landing/landing.h"
#include "core/library/handle.h"
#include "core/library/index/lookups.h"
#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/item_record.h"
#include "core/library/layout.h"
#include "core/library/safe_write.h"
#include "core/library/text.h"
#include "core/lookup/identifier.h"
#include "core/paths/paths.h"
#include "core/run/placement.h"
#include "core/web/encoding.h"
#include "core/work/events.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace fs = std::filesystem;
using items::Ident;
using items::IdentKind;
using nlohmann::json;

std::string AddRefused::message() const {
  switch (kind) {
    case AddRefusal::NotText:
      return "只收 Markdown 与纯文本（.md / .markdown / .mdx / .txt），别的格式用转换";
    case AddRefusal::Encoding:
      return "认不出这份文件的文字编码：用文本编辑器另存为 UTF-8 后再收";
    case AddRefusal::Empty:
      return "文件是空的";
    case AddRefusal::BadName:
      return "文件名里有无法识别的字符，改名后再收";
  }
  return {};
}

std::string AddRefused::code() const {
  switch (kind) {
    case AddRefusal::NotText:
      return "unsupported";
    case AddRefusal::Encoding:
      return "encoding";
    case AddRefusal::Empty:
      return "empty";
    case AddRefusal::BadName:
      return "bad_name";
  }
  return {};
}

// Returns the text to store as UTF-8. Markdown that is valid UTF-8 without a NUL passes through
// unchanged, byte order mark included. A .txt file, or bytes that fail that test, are decoded by
// their mark, or without one as UTF-8 if valid and as GB18030 otherwise.
std::string add_text_decode(std::string_view bytes, bool txt) {
  std::string text;
  const bool clean = library::is_valid_utf8(bytes) && bytes.find('\0') == std::string_view::npos;
  if (txt || !clean) {
    const Encoding* enc = nullptr;
    std::string_view rest = bytes;
    if (bytes.starts_with("\xEF\xBB\xBF")) {
      enc = encoding_utf8();
      rest.remove_prefix(3);
    } else if (bytes.starts_with("\xFE\xFF")) {
      enc = encoding_utf16be();
      rest.remove_prefix(2);
    } else if (bytes.starts_with("\xFF\xFE")) {
      enc = encoding_utf16le();
      rest.remove_prefix(2);
    } else {
      enc = library::is_valid_utf8(bytes) ? encoding_utf8() : encoding_for_label("gb18030");
    }
    if (!enc) throw Error::of(AddRefused{AddRefusal::Encoding});
    DecodedText d = decode_without_bom(enc, rest);
    // One replaced character is enough to refuse the file, so a wrong guess at the encoding is not
    // stored as damaged text. A NUL is refused too, even in valid UTF-8.
    if (d.replacements != 0 || d.text.find('\0') != std::string::npos)
      throw Error::of(AddRefused{AddRefusal::Encoding});
    text = std::move(d.text);
  } else {
    text.assign(bytes);
  }
  // A file that holds nothing but a byte order mark counts as empty. The mark is skipped for this
  // test only; the returned text keeps it.
  std::string_view content = text;
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  if (content.empty()) throw Error::of(AddRefused{AddRefusal::Empty});
  return text;
}

std::optional<Ident> identifier_arg(const std::string& arg) {
  auto id = items::ident_parse_any(arg);
  if (!id) return std::nullopt;
  std::error_code ec;
  // Nothing there, or a component is not a folder: the identifier. An
  // existing file wins, and a path that cannot be looked at is no identifier.
  if (fs::symlink_status(arg, ec).type() == fs::file_type::not_found) return id;
  return std::nullopt;
}

// Gives the second way to write the same arXiv paper, so a duplicate is found whichever form was
// stored: 2101.00001 as an arXiv number pairs with the DOI 10.48550/arXiv.2101.00001. Other DOIs
// and ISBNs have no second form.
std::optional<Ident> ident_other_form(const Ident& id) {
  constexpr std::string_view kArxivDoi = "10.48550/arxiv.";
  switch (id.kind) {
    case IdentKind::Arxiv:
      return Ident{"10.48550/arXiv." + id.value, IdentKind::Doi};
    case IdentKind::Doi: {
      const std::string key = items::ident_key(id);
      if (!key.starts_with(kArxivDoi)) return std::nullopt;
      // The prefix is tested on the key but cut from the value by its length, so this needs a key
      // that keeps the prefix as long as it is in the value.
      return items::ident_parse(IdentKind::Arxiv, id.value.substr(kArxivDoi.size()));
    }
    case IdentKind::Isbn:
      return std::nullopt;
  }
  return std::nullopt;
}

namespace {

struct IndexBusy {
  std::string message() const { return "库正忙，这一条没加，过一会儿再加"; }
  std::string code() const { return "index_busy"; }
};

// The account's library is not the one the caller saw when it started the run.
struct LibrarySwitched {
  std::string message() const {
    return "当前账号的库已切换，与发起转换时看到的不是同一个：这批没有转换，也没有花点数";
  }
  std::string code() const { return "library_switched"; }
};

// Carries a read error's text, and a "not_found" code only when the file was missing; other read
// errors have no code.
struct ReadFailure {
  std::string text;
  bool missing = false;
  std::string message() const { return text; }
  std::optional<std::string> code() const {
    if (missing) return std::string("not_found");
    return std::nullopt;
  }
};

const char* ident_kind_text(IdentKind k) {
  switch (k) {
    case IdentKind::Doi:
      return "DOI";
    case IdentKind::Isbn:
      return "ISBN";
    case IdentKind::Arxiv:
      return "arXiv 号";
  }
  return "";
}

std::string ident_display(const Ident& id) {
  return fmt::format("{} {}", ident_kind_text(id.kind), id.value);
}

// Raised by duplicates_check. path is the full folder path for an entry made in this run and the
// index's own rel for one found there; existing() gives the same facts to the JSON output.
struct AlreadyInLibrary {
  Ident matched;
  std::string item_id, path;
  std::string message() const { return fmt::format("已在库中（{} 相同）：{}", ident_display(matched), path); }
  std::string code() const { return "already_in_library"; }
  json existing() const {
    return {{"item_id", item_id}, {"path", path}, {"by", items::ident_scheme(matched.kind)}};
  }
};

struct LookupFailed {
  lookup::LookupFailure kind;
  std::string message() const {
    switch (kind) {
      case lookup::LookupFailure::NotFound:
        return "没查到这一条的文献信息，可以自己填书名、作者，或加 --no-fetch 先建条目";
      case lookup::LookupFailure::RateLimited:
        return "查得太频繁，文献信息没取到，稍等一会儿再试，或加 --no-fetch 先建条目";
      default:
        return "文献信息没取到，可以稍后再试，或加 --no-fetch 先建条目";
    }
  }
  std::string code() const { return lookup::lookup_failure_name(kind); }
};

// An entry made earlier in this run, kept because the index may not have been synced since.
struct Created {
  std::vector<Ident> ids;
  std::string item_id;
  fs::path folder;
};

// State shared by the inputs of one command. The index and the lookup client stay empty until an
// identifier first needs them, so a run with files alone opens neither.
struct AddRun {
  fs::path root, docs;
  library::WriteHandle guard;
  // 1 when the configuration asks for originals by reference, otherwise 0.
  uint8_t original_mode = 0;
  bool no_fetch = false;
  std::optional<std::string> into;
  // Identifier inputs.
  std::optional<library::IndexHandle> index;
  // The value of the add counter at which this run's view of the index was current. synced is
  // dropped when the counter on disk no longer equals it.
  int64_t counter_seen = 0;
  bool synced = false;
  std::optional<lookup::LookupClient> client;
  std::vector<Created> created;
};

struct Added {
  fs::path output;
  std::string item_id;
  std::optional<int64_t> body_chars;
};

bool has_text_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".md" || ext == ".markdown" || ext == ".mdx" || ext == ".txt";
}

Error read_error(const fs::path& p, const std::system_error& e) {
  const bool missing = e.code() == std::errc::no_such_file_or_directory;
  return Error::of(ReadFailure{e.code().message(), missing}).with(fmt::format("读不出 {}", p.string()));
}

// The folder a new material or entry goes into; gives (folder, body path).
std::pair<fs::path, fs::path> new_folder(AddRun& run, const std::string& title, const char* dated_failure) {
  if (run.into) {
    // A document's own folder on the way would get a document inside a document.
    std::string position;
    // Tests the target one level at a time: "a/b/c" is looked at as "a", "a/b" and "a/b/c". The
    // walk stops at the first level that is not a directory, since nothing below it can be a
    // document's folder.
    for (size_t b = 0; b <= run.into->size();) {
      size_t e = run.into->find('/', b);
      if (!position.empty()) position.push_back('/');
      position += run.into->substr(b, e == std::string::npos ? std::string::npos : e - b);
      std::error_code ec;
      const fs::path at = run.docs / position;
      if (!fs::is_directory(at, ec)) break;
      if (items::is_item_folder_position(run.docs, position, fs::exists(at / "item.json", ec)))
        throw Error(fmt::format("「{}」是一篇文档的文件夹，文档里不能再放文档", position))
            .with(fmt::format("库里的文件夹「{}」放不进去", *run.into));
      if (e == std::string::npos) break;
      b = e + 1;
    }
    try {
      // Missing levels are created only after the walk has passed, so a refused target leaves no
      // new folders behind.
      fs::create_directories(run.docs / *run.into);
      return library::doc_folder_allocate(run.docs, run.docs / *run.into, title);
    } catch (const std::exception& e) {
      throw Error(e.what()).with(fmt::format("库里的文件夹「{}」放不进去", *run.into));
    }
  }
  try {
    fs::path body = library::doc_folder_place(*run.guard, run.docs, items::local_date_today(), title);
    return {body.parent_path(), body};
  } catch (const std::exception& e) {
    throw Error(e.what()).with(fmt::format(fmt::runtime(dated_failure), run.docs.string()));
  }
}

// Imports one text file. The name, extension, reading and decoding are settled before new_folder
// is called, so an input refused for any of them leaves nothing in the library.
Added add_file(AddRun& run, const std::string& arg, std::ostream& err) {
  const fs::path path = cli_path_arg(arg);
  std::error_code ec;
  if (!fs::is_directory(run.root, ec)) throw Error(fmt::format("库目录不存在：{}", run.root.string()));
  const std::string name = path.filename().string();
  if (name.empty() || !library::is_valid_utf8(name)) throw Error::of(AddRefused{AddRefusal::BadName});
  if (!has_text_extension(path)) throw Error::of(AddRefused{AddRefusal::NotText});
  std::string bytes;
  try {
    // fs::status reports a missing file as a type and does not throw, so an error is raised by
    // hand to reach read_error and get the "not_found" code.
    auto st = fs::status(path);
    if (st.type() == fs::file_type::not_found)
      throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
    if (fs::is_directory(st)) throw Error(fmt::format("不是文件：{}", path.string()));
    bytes = platform::read_file(path);
  } catch (const fs::filesystem_error& e) {
    throw read_error(path, std::system_error(e.code()));
  } catch (const std::system_error& e) {
    throw read_error(path, e);
  }
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string text = add_text_decode(bytes, ext == ".txt");

  std::string stem = safe_file_stem(path.stem().string());
  if (stem.empty()) stem = "未命名";
  auto [folder, body] = new_folder(run, stem, "库里建不出文档文件夹：{}");
  // The original is kept only when the stored text is not its bytes.
  std::optional<fs::path> original;
  // A .txt file in GB18030 is stored as UTF-8 and so differs from its bytes, which makes its path
  // go to landing_begin. In mode 1 no path is passed, only the mode.
  if (text != bytes && run.original_mode == 0) original = path;
  try {
    // The landing is opened before the body is written. If opening fails, the folder just made is
    // removed and the first error goes on; the error_code overload keeps the removal from throwing
    // over it.
    landing::landing_begin(run.guard, run.docs, body, original, run.original_mode);
  } catch (...) {
    std::error_code rm;
    fs::remove_all(folder, rm);
    throw;
  }
  try {
    library::library_write(*run.guard, body, body.string(), text, std::nullopt);
  } catch (const std::exception& e) {
    // What the release prints goes to a sink, so the user sees the write error alone.
    std::ostringstream sink;
    landing::landing_release(body, sink);
    throw Error(e.what()).with(fmt::format("写不出 {}", body.string()));
  }
  landing::landings_finish(run.root, err);
  Added out{body, {}, std::nullopt};
  // Without a readable record the item id stays empty.
  out.item_id = items::item_record_read(library::item_record_path_of_body(body)).record.id.value_or("");
  try {
    out.body_chars = static_cast<int64_t>(items::body_char_count(platform::read_file(body)));
  } catch (...) {
    // The count is informative; the body itself was written.
  }
  return out;
}

// The index sync an identifier's duplicate check needs: 25 tries 200 ms
// apart while another process holds the index.
void sync_for_duplicates(library::IndexHandle& h) {
  for (int attempt = 0; attempt < 25; ++attempt) {
    if (!library::index_sync(h, false).busy) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  throw Error::of(IndexBusy{});
}

int64_t counter_read(const fs::path& p) {
  try {
    std::string t = platform::read_file(p);
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    if (t.empty()) return 0;
    // used tells how far the number reached: "12x" stops at 2 of 3 characters and reads as 0, not
    // 12.
    size_t used = 0;
    int64_t v = std::stoll(t, &used);
    return used == t.size() ? v : 0;
  } catch (...) {
    // An unreadable or non-numeric count reads as 0.
    return 0;
  }
}

// Looks first at entries made in this run, then at the index. The first part is needed because
// add_identifier does not resync after its own additions. The first match is thrown as
// AlreadyInLibrary.
void duplicates_check(AddRun& run, const std::vector<Ident>& forms) {
  for (const auto& c : run.created)
    for (const auto& f : forms)
      for (const auto& have : c.ids)
        if (items::ident_eq(f, have)) throw Error::of(AlreadyInLibrary{f, c.item_id, c.folder.string()});
  for (const auto& f : forms)
    if (auto found = library::item_by_identifier(run.index->db, items::ident_scheme(f.kind),
                                                 items::ident_key(f), false))
      throw Error::of(AlreadyInLibrary{f, found->id, found->rel});
}

std::vector<Ident> forms_of(const Ident& id) {
  std::vector<Ident> out{id};
  if (auto o = ident_other_form(id)) out.push_back(*o);
  return out;
}

// Creates an entry without a body from an identifier. The order is lock, sync, duplicate check,
// record, second check, counter, folder. The counter lock is held until the function returns, so
// another process that takes it cannot add the same identifier between the check and the write.
Added add_identifier(AddRun& run, const Ident& id) {
  std::error_code ec;
  if (!fs::is_directory(run.root, ec)) throw Error(fmt::format("库目录不存在：{}", run.root.string()));
  if (!run.index) {
    run.index.emplace(library::index_open(run.root));
    if (run.index->problem)
      std::cerr << "⚠️  这次用临时索引（不保存，下次重新扫）：" << *run.index->problem
                << "\n";
    // The counter is read before the first sync. It sits beside the index lock: "x.lock" gives
    // "x.add.lock". An index without a lock path uses neither counter nor lock.
    if (run.index->lock_path) {
      fs::path counter = *run.index->lock_path;
      run.counter_seen = counter_read(counter.replace_extension("add.lock"));
    }
  }
  library::IndexHandle& h = *run.index;
  std::optional<platform::FileLock> counter_lock;
  std::optional<fs::path> counter_path;
  int64_t counter = 0;
  if (h.lock_path) {
    counter_path = fs::path(*h.lock_path).replace_extension("add.lock");
    try {
      counter_lock = platform::FileLock::acquire(*counter_path);
    } catch (const std::system_error& e) {
      throw Error(e.code().message()).with(fmt::format("锁不住 {}", counter_path->string()));
    }
    counter = counter_read(*counter_path);
    // A changed counter means another process has added something. If this run last saw 7 and the
    // file says 8, the index is synced again before duplicates are judged.
    if (counter != run.counter_seen) run.synced = false;
  }
  if (!run.synced) {
    sync_for_duplicates(h);
    run.synced = true;
    run.counter_seen = counter;
  }
  // Checked before any lookup, so an identifier already in the library costs no request.
  duplicates_check(run, forms_of(id));

  const std::string now = items::now_rfc3339_text();
  const std::string key = library::item_key_new();
  json record;
  // Without fetching, the entry gets a type chosen from the identifier's kind and the identifier
  // itself as its title, for example "ISBN" followed by the number.
  if (run.no_fetch) {
    const char* type = id.kind == IdentKind::Doi    ? "journalArticle"
                       : id.kind == IdentKind::Isbn ? "book"
                                                    : "preprint";
    record = items::item_record_new(key, type, now);
    items::item_csl_set(record, "title", ident_display(id));
    json ids = json::object();
    items::ids_add(ids, id);
    record["ids"] = ids;
  } else {
    if (!run.client) run.client = lookup::lookup_client_new();
    bool cached = false;
    // An ISBN with a file in the client's cache skips the local-only policy test below; any other
    // lookup must pass it first.
    if (id.kind == IdentKind::Isbn && run.client->isbn_cache) {
      std::error_code c;
      cached = fs::is_regular_file(*run.client->isbn_cache / (id.value + ".json"), c);
    }
    if (!cached) {
      auto policy = engine::library_policy_read(run.root);
      if (auto refusal = engine::local_only_refusal(engine::Purpose::LiteratureLookup, policy,
                                                    std::string("可以加 --no-fetch 先建条目。")))
        throw *refusal;
    }
    auto outcome = lookup::lookup_identifier(*run.client, id);
    if (auto* f = std::get_if<lookup::LookupFailure>(&outcome)) throw Error::of(LookupFailed{*f});
    const auto& found = std::get<lookup::LookupResult>(outcome);
    record = items::item_record_new(key, found.type.empty() ? "document" : found.type, now);
    if (found.csl && found.csl->is_object()) record["csl"] = *found.csl;
    json ids = json::object();
    // The requested identifier goes in first, then the arXiv number and ISBNs from the result.
    // Those that do not parse are left out.
    items::ids_add(ids, id);
    if (found.ids && found.ids->is_object()) {
      if (auto a = found.ids->find("arxiv"); a != found.ids->end() && a->is_string())
        if (auto p = items::ident_parse(IdentKind::Arxiv, a->get<std::string>())) items::ids_add(ids, *p);
      if (auto l = found.ids->find("isbn"); l != found.ids->end() && l->is_array())
        for (const auto& e : *l)
          if (e.is_string())
            if (auto p = items::ident_parse(IdentKind::Isbn, e.get<std::string>())) items::ids_add(ids, *p);
    }
    record["ids"] = ids;
    record["provenance"] = {{"via", found.via}, {"fetched", now}};
    // What the found record carries may be in the library already.
    std::vector<Ident> more;
    for (const auto& f : items::item_ident_set(record))
      for (const auto& g : forms_of(f)) more.push_back(g);
    duplicates_check(run, more);
  }
  if (counter_path) {
    // Raised before the folder exists. If a later step fails, other runs only sync once more than
    // needed; raised afterwards, a crash in between would leave an entry they have no sign of.
    ++counter;
    // Written in place: the lock lives on this very file.
    std::ofstream o(*counter_path, std::ios::binary | std::ios::trunc);
    o << counter;
    o.flush();
    if (!o) throw Error(fmt::format("写不出 {}", counter_path->string()));
    // Taking its own count as seen spares this run a sync for each further identifier, and makes
    // run.created the only record of what it has just added.
    run.counter_seen = counter;
  }
  std::string title = library::csl_title(record).value_or("");
  std::string stem = safe_file_stem(title);
  if (stem.empty()) stem = "未命名";
  auto [folder, body] = new_folder(run, stem, "库里建不出条目文件夹：{}");
  try {
    // From here until the registration entry is gone, any failure removes the whole folder, so no
    // half-made entry remains.
    library::item_record_write(*run.guard, folder / "item.json", record, std::nullopt);
    // An entry has no body: its folder is complete with its record.
    library::registration_entry_remove(*run.guard, run.docs, body);
  } catch (...) {
    std::error_code rm;
    fs::remove_all(folder, rm);
    try {
      library::registration_entry_remove(*run.guard, run.docs, body);
    } catch (...) {
      // The first failure is rethrown below; the stale entry is swept by the next landing.
    }
    throw;
  }
  run.created.push_back(Created{items::item_ident_set(record), key, folder});
  // The requested forms are added to the record's own identifiers, so the same input given twice
  // in one command is caught. Repeats in the list do no harm.
  for (const auto& f : forms_of(id)) run.created.back().ids.push_back(f);
  return Added{folder, key, std::nullopt};
}

// Runs the command. Failures before the loop end it as a whole; failures inside concern one input.
// Event output wins over JSON when both are asked for.
int library_add(Cli& cli, const DispatchEnv& env) {
  const auto& a = cli.command->args;
  std::ostream& out = env.out ? *env.out : std::cout;
  std::ostream& err = env.err ? *env.err : std::cerr;
  const bool events = a.get("progress") == std::string("ndjson");
  const bool as_json = !events && (a.flag("json") || cli.json_anywhere);
  AddRun run;
  run.root = cli_path_arg(a.get("dir").value_or(""));
  run.docs = library::docs_dir_of(run.root);
  run.no_fetch = a.flag("no_fetch");
  if (auto into = a.get("into")) run.into = into_folder_normalise(*into);
  const auto inputs = a.all("files");
  if (cli.expect_library) {
    const fs::path expected = cli_path_arg(*cli.expect_library);
    auto active = active_library_dir();
    // The expected library must be both the active one and the one being written to. This is
    // settled before the guard is opened, so a mismatch changes nothing.
    if (!active || !library::same_path(expected, *active) || !library::same_path(expected, run.root))
      throw Error::of(LibrarySwitched{});
  }
  const AppConfig config = app_config_load_from(active_profile_name());
  run.original_mode = config.convert.original == OriginalMode::Reference ? 1 : 0;
  run.guard = library::library_open_guarded(run.root);
  landing::interrupted_landings_recover(run.guard, run.docs, err);

  json results = json::array();
  uint64_t failed = 0;
  std::vector<fs::path> added;
  for (const auto& input : inputs) {
    // The JSON library throws when dumping invalid UTF-8, so a lossy copy is printed while the raw
    // input is still used to find the file.
    const std::string shown = library::utf8_lossy(input);
    if (events) out << json{{"type", "started"}, {"input", shown}}.dump() << "\n" << std::flush;
    const auto id = identifier_arg(input);
    try {
      Added r;
      try {
        r = id ? add_identifier(run, *id) : add_file(run, input, err);
      } catch (const Error&) {
        // An Error passes as it is, keeping its code and context. Other standard exceptions are
        // wrapped, so the handler below sees a single type and the loop can continue.
        throw;
      } catch (const std::exception& x) {
        throw Error(x.what());
      }
      added.push_back(r.output);
      json body_chars = r.body_chars ? json(*r.body_chars) : json(nullptr);
      if (events) {
        out << json{{"type", "result"},         {"input", shown},           {"output", r.output.string()},
                    {"item_id", r.item_id},     {"body_chars", body_chars}, {"reason", nullptr},
                    {"warnings", json::array()}}
                   .dump()
            << "\n"
            << std::flush;
      } else if (as_json) {
        results.push_back({{"doc", shown},
                           {"ok", true},
                           {"output", r.output.string()},
                           {"item_id", r.item_id},
                           {"body_chars", body_chars},
                           {"error", nullptr},
                           {"reason", nullptr},
                           {"existing", nullptr}});
      } else {
        out << (id ? "已加进库：" : "已导入库：") << r.output.string() << "\n" << std::flush;
      }
    } catch (const Error& e) {
      ++failed;
      json reason = nullptr;
      if (auto c = error_code_of(e)) reason = *c;
      json existing = nullptr;
      // Only a duplicate fills existing. An event line leaves the key out when there is none,
      // while a JSON result carries it as null.
      if (const auto* dup = e.find<AlreadyInLibrary>()) existing = dup->existing();
      if (events) {
        json line{{"type", "warning"}, {"input", shown}, {"reason", reason}, {"message", e.alternate()}};
        if (!existing.is_null()) line["existing"] = existing;
        out << line.dump() << "\n" << std::flush;
      } else if (as_json) {
        results.push_back({{"doc", shown},
                           {"ok", false},
                           {"output", nullptr},
                           {"item_id", nullptr},
                           {"body_chars", nullptr},
                           {"error", e.alternate()},
                           {"reason", reason},
                           {"existing", existing}});
      } else {
        err << "✗ " << shown << "：" << e.alternate() << "\n";
      }
    }
  }
  // The index learns the new entries now, so a listing from the index (the desktop's) shows them;
  // a failure only waits for the next update.
  run.index.reset();
  // Runs after the index handle is released and only if something was added. The caller's clock is
  // used when given, else the system's.
  if (!added.empty())
    landing::landing_followups(run.root, cache_dir(), landing::kLandingFollowupsLimit,
                               env.clock ? *env.clock : platform::system_clock(), added);
  // JSON output reports failures through "ok" in each result and returns 0 even if some inputs
  // failed. The other modes raise an error with the count after the successful inputs have been
  // kept.
  if (as_json) {
    out << json{{"results", results}}.dump() << "\n";
    return 0;
  }
  if (failed > 0) throw Error(fmt::format("{} 份未能导入", failed));
  return 0;
}

}  // namespace

// Must run before dispatch, since this call is what ties library_add to the "add" subcommand.
void library_add_install() { set_subcommand_handler(CommandKind::Library, "add", library_add); }

}  // namespace varo::cli
