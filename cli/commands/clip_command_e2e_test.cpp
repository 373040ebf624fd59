// `varo clip paired`, run as the built program against a pairing store made
// in its temporary data root.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/clip/extension_ids.h"
#include "core/clip/pairing.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using varo::testing::VaroEnv;
namespace clip = varo::clip;

// Two made-up origins in the shape of a Chromium extension id, which is 32 letters from a to p.
// They must differ, so that the Chrome and the Edge claim give two separate pairings.
const std::string kChrome = "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kEdge = "chrome-extension://bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// Two live pairings (one already used) and one revoked extension.
struct Store {
  // Each claim's result is kept whole: the tests need the ids to build the expected listing, and
  // the keys to search the output for them.
  clip::IssuedPairing chrome, edge, gone;
};
// Claims three pairings, then marks one as used and revokes one. The times are small fixed
// numbers, so a test can name the exact values it expects back. Each claim's result is
// dereferenced at once, so the store must be one in which all three claims succeed, such as a new
// one.
Store fill(const fs::path& clip_dir) {
  fs::create_directories(clip_dir);
  Store s;
  // The values in braces are source, origin, browser, way of pairing and protocol, as they come
  // back in the listing. Here source and origin are the same string.
  s.chrome = *clip::pairing_claim(clip_dir, 1000, {kChrome, kChrome, "chrome", "native-host", 1});
  s.edge = *clip::pairing_claim(clip_dir, 1001, {kEdge, kEdge, "edge", "native-host", 2});
  // A Firefox pairing starts with an empty origin, so its listing has to fall back on the source,
  // here "firefox:x@y".
  s.gone = *clip::pairing_claim(clip_dir, 1002, {"firefox:x@y", "", "firefox", "native-host", 1});
  // Chrome alone is stamped as used, so the listing covers both forms of the last use: 5000 for
  // Chrome and null for Edge.
  clip::last_used_touch(clip_dir, s.chrome.id, 5000);
  // Revoking works on the id that the claim gave out, so it has to come after the claim.
  clip::pairing_revoke(clip_dir, s.gone.id, 7000);
  return s;
}

// Having no pairing is an ordinary answer and exits with 0. With --json a caller still gets an
// object with an empty array to parse; without it, standard output stays empty and the hint goes
// to standard error.
TEST(ClipPaired, EmptyStoreSaysSoAndListsNothing) {
  VaroEnv env;
  auto r = env.run({"clip", "paired", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), json::parse(R"({"browsers": []})"));
  // Asking is enough to create the clip directory, even though nothing was paired.
  EXPECT_TRUE(fs::is_directory(env.root() / "clip"));

  r = env.run({"clip", "paired"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("还没有连上浏览器"), std::string::npos) << r.err;
}

// Compares the listing twice: as raw text for its single line, its member order and the absence of
// keys, and as parsed JSON for its values.
TEST(ClipPaired, JsonListsLivePairingsThenRevocationsWithoutKeys) {
  VaroEnv env;
  const Store s = fill(env.root() / "clip");
  auto r = env.run({"clip", "paired", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // One line, members in sorted order.
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  // With a start position of 0, rfind can match at the very beginning and nowhere else, so this is
  // a starts-with test. The order of members has to be checked on the text, because parsing sorts
  // them and would hide a difference.
  EXPECT_EQ(r.out.rfind("{\"browsers\":[{\"browser\":", 0), 0u) << r.out;
  // The key of the revoked pairing is searched for as well as the two live ones.
  for (const auto& key : {s.chrome.key, s.edge.key, s.gone.key})
    EXPECT_EQ(r.out.find(key), std::string::npos);

  // A live entry has a protocol, the pairing time and the last use, which is null and not left out
  // when there was none. A revoked entry has the source, the revoked flag and the revocation time
  // in their place.
  const json expected = {{"browsers",
                          {{{"id", s.chrome.id},
                            {"browser", "chrome"},
                            {"origin", kChrome},
                            {"via", "native-host"},
                            {"protocol", 1},
                            {"paired_at", 1000},
                            {"last_used", 5000}},
                           {{"id", s.edge.id},
                            {"browser", "edge"},
                            {"origin", kEdge},
                            {"via", "native-host"},
                            {"protocol", 2},
                            {"paired_at", 1001},
                            {"last_used", nullptr}},
                           {{"id", s.gone.id},
                            {"browser", "firefox"},
                            {"origin", ""},
                            {"source", "firefox:x@y"},
                            {"via", "native-host"},
                            {"revoked", true},
                            {"revoked_at", 7000}}}}};
  // Parsed objects compare without regard to member order, but arrays compare in order, so this
  // also fixes that the live pairings come before the revocation.
  EXPECT_EQ(json::parse(r.out), expected) << r.out;
}

TEST(ClipPaired, TextListsOneLinePerEntry) {
  VaroEnv env;
  const Store s = fill(env.root() / "clip");
  auto r = env.run({"clip", "paired"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The columns are id, browser and origin, two spaces apart. The revoked entry has no origin and
  // shows its source there, followed by the command that restores it, with the id filled in so
  // that it can be copied as it stands.
  EXPECT_EQ(r.out, s.chrome.id + "  chrome  " + kChrome + "\n" + s.edge.id + "  edge  " + kEdge + "\n" +
                       s.gone.id + "  firefox  firefox:x@y  已撤销（`varo clip reconnect " + s.gone.id +
                       "` 恢复）\n");
  // The hint about having no browser must not appear once there is something to list.
  EXPECT_EQ(r.err, "");
}

// The store here is valid JSON whose one entry has an id and nothing else, so it is the shape that
// fails and not the syntax. Treating it as empty would tell the desktop that no browser is paired.
TEST(ClipPaired, UnreadableStoreFailsAndIsLeftAsItWas) {
  VaroEnv env;
  const fs::path store = env.root() / "clip" / "paired.json";
  fs::create_directories(store.parent_path());
  const std::string broken = R"({"browsers": [{"id": "x"}]})";
  std::ofstream(store) << broken;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"clip", "paired", "--json"}, std::vector<std::string>{"clip", "paired"}}) {
    // Both forms of the command are run on the same file, so the second run also shows that the
    // first did not repair or replace it.
    auto r = env.run(args);
    EXPECT_NE(r.exit_code, 0) << r.out;
    // Which stream carries the message is left open by joining the two. What matters for a caller
    // is the next check: no list may be printed beside the failure.
    EXPECT_NE((r.out + r.err).find("读不懂"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.out.find("\"browsers\""), std::string::npos) << r.out;
  }
  // Read back byte for byte, since a rewrite from a store taken as empty would drop the pairings
  // for good.
  std::ifstream in(store);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
}

// The two browser families use different members in a native messaging manifest: Chromium ones
// list origins in allowed_origins, Firefox lists add-on ids in allowed_extensions. Each manifest
// is checked for its own member.
TEST(ClipCommands, NativeHostManifestsNameThisProgramAndOurExtensions) {
  VaroEnv env;
  auto chrome = env.run({"clip", "native-host", "--manifest", "chrome"});
  ASSERT_EQ(chrome.exit_code, 0) << chrome.err;
  const json c = json::parse(chrome.out);
  EXPECT_EQ(c["type"], "stdio");
  EXPECT_EQ(c["name"], clip::native_host_name());
  // The browser starts the program found at this path, so it must be a file that exists and not
  // just the right name.
  EXPECT_EQ(fs::path(c["path"].get<std::string>()).filename(), "varo");
  EXPECT_TRUE(fs::exists(c["path"].get<std::string>()));
  // An assertion that ends the test, because the next line reads the first element.
  ASSERT_EQ(c["allowed_origins"].size(), clip::allowed_extension_origins().size());
  // Chromium wants each allowed origin to end in a slash, while the program's own list holds them
  // without it; the manifest adds it.
  EXPECT_EQ(c["allowed_origins"][0], clip::allowed_extension_origins()[0] + "/");
  EXPECT_FALSE(c.contains("allowed_extensions"));
  auto firefox = env.run({"clip", "native-host", "--manifest", "firefox"});
  ASSERT_EQ(firefox.exit_code, 0) << firefox.err;
  EXPECT_EQ(json::parse(firefox.out)["allowed_extensions"], json::array({clip::firefox_addon_id()}));
  // A browser name outside the known ones has to fail, and not yield a manifest that no browser
  // could use.
  EXPECT_NE(env.run({"clip", "native-host", "--manifest", "opera"}).exit_code, 0);
}

// Follows one Safari pairing through its life: claimed, revoked, refused a new claim, reconnected
// and claimed again. Each step runs in a process of its own, so the state passes from one to the
// next through the store on disk.
TEST(ClipCommands, SafariClaimUnpairAndReconnect) {
  VaroEnv env;
  auto claim = env.run({"clip", "safari-claim"});
  ASSERT_EQ(claim.exit_code, 0) << claim.err;
  const json issued = json::parse(claim.out);
  EXPECT_EQ(issued["port"], 42042);  // no service has said where it listens
  // Loading the store shows that the id and key handed out are the ones written down. If they
  // differed, requests signed with the answer's key would not verify.
  const auto store = clip::paired_load(env.root() / "clip");
  ASSERT_EQ(store.browsers.size(), 1u);
  EXPECT_EQ(store.browsers[0].id, issued["pairing_id"]);
  EXPECT_EQ(store.browsers[0].key, issued["key"]);
  EXPECT_EQ(store.browsers[0].browser, "safari");
  EXPECT_EQ(store.browsers[0].origin, "safari-web-extension://" + clip::safari_bundle_id());

  // Unknown ids change nothing.
  const std::string before = platform::read_file(env.root() / "clip" / "paired.json");
  // The id has the usual form, 16 lowercase hex digits, and is refused because the store lacks it,
  // not because it is malformed.
  auto unknown = env.run({"clip", "unpair", "ffffffffffffffff"});
  EXPECT_NE(unknown.exit_code, 0);
  EXPECT_NE(unknown.err.find("没有配对 id 是 ffffffffffffffff 的浏览器"), std::string::npos) << unknown.err;
  EXPECT_EQ(platform::read_file(env.root() / "clip" / "paired.json"), before);

  const std::string id = issued["pairing_id"];
  auto unpair = env.run({"clip", "unpair", id});
  ASSERT_EQ(unpair.exit_code, 0) << unpair.err;
  EXPECT_NE(unpair.err.find("已撤销：" + id), std::string::npos);
  // A revoked extension gets no new pairing until it is reconnected.
  EXPECT_EQ(json::parse(env.run({"clip", "safari-claim"}).out), json({{"error", "revoked"}}));
  EXPECT_NE(env.run({"clip", "reconnect", "ffffffffffffffff"}).exit_code, 0);
  ASSERT_EQ(env.run({"clip", "reconnect", id}).exit_code, 0);
  EXPECT_TRUE(json::parse(env.run({"clip", "safari-claim"}).out).contains("key"));
}

// The address is given with blanks on both sides, and the saved document must name it without
// them. The second half goes through the inputs that are refused.
TEST(ClipCommands, SaveWritesTheGivenPageWithoutFetchingIt) {
  auto env = varo::testing::signed_in_env();
  const auto page = env.write(
      "page.html",
      "<html><head><title>Tide pools</title></head><body><article><h1>Tide pools</h1><p>Anemones, "
      "limpets and small crabs share the rock pools that the sea leaves behind twice a day along the "
      "shore.</p><p>A second paragraph keeps the article long enough to be read as the page's content.</p>"
      "</article></body></html>");
  // The address is not reachable from here: the page comes from the file alone.
  auto r = env.run({"clip", "save", "  https://tides.invalid/pools  ", page.string(), "-o", "out/pools.md"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The output path is relative and is resolved against the working directory of the run.
  const std::string md = platform::read_file(env.work() / "out" / "pools.md");
  EXPECT_NE(md.find("source_url: \"https://tides.invalid/pools\""), std::string::npos) << md;
  // Sent by the browser, not fetched: the document says so.
  EXPECT_NE(md.find("\nsource: \"clip\"\n"), std::string::npos) << md;
  EXPECT_NE(md.find("Anemones, limpets"), std::string::npos) << md;

  // The arguments are those that follow `clip save`; the message is a part of what standard error
  // must contain.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string message;
  };
  // The byte 0xc4 opens a two-byte sequence in UTF-8 and needs a byte from 0x80 to 0xbf after it.
  // Here 0xe3 follows, so the text cannot be read as UTF-8.
  const auto gbk = env.write("gbk.html", "<html><body>\xc4\xe3\xba\xc3</body></html>");
  const auto big = env.work() / "big.html";
  {
    // One byte over the limit: 20 * 1024 * 1024 + 1 = 20971521. The block closes the stream and so
    // flushes it before the command runs; with bytes still buffered the file could be short enough
    // to pass.
    std::ofstream out(big);
    out << std::string(20 * 1024 * 1024 + 1, 'x');
  }
  // Each case has one fault. Those about the address use the page that was saved above, so the
  // page itself cannot be the reason for the refusal.
  const std::vector<Case> cases = {
      {"not UTF-8", {"https://a.example/x", gbk.string()}, gbk.string() + " 不是 UTF-8 编码的 HTML"},
      {"over 20 MiB",
       {"https://a.example/x", big.string()},
       "这一页太大（约 21 MB），超过收藏的上限 20 MB，没有收。建议：用浏览器打印成 PDF 后导入"},
      {"missing file", {"https://a.example/x", "nope.html"}, "读不出 nope.html"},
      {"ftp",
       {"ftp://a.example/x", page.string()},
       "网页收藏只收 http:// 或 https:// 的页面（这一页是「ftp」）"},
      {"no scheme", {"a.example/x", page.string()}, "无法解析的网址：a.example/x"},
      {"video page", {"https://www.youtube.com/watch?v=abc", page.string()}, "这是视频播放页"},
      {"sign-in page", {"https://accounts.google.com/ServiceLogin", page.string()}, "这是登录或跳转页"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"clip", "save"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", "out/x.md"});
    auto got = env.run(args);
    EXPECT_NE(got.exit_code, 0) << c.name;
    EXPECT_NE(got.err.find(c.message), std::string::npos) << c.name << ": " << got.err;
  }
  // Every case names the same output, so a single look at the end covers them all: no refusal left
  // a file behind.
  EXPECT_FALSE(fs::exists(env.work() / "out" / "x.md"));
}

// A page about a paper, naming its DOI the way publishers' pages do.
std::string paper_page(const std::string& meta) {
  // The given meta tags go into the head; the body stays the same and is long enough to be taken
  // as an article. Other tests replace the words "tube worms" in it: without them, find would
  // return npos and replace would throw.
  return "<html><head><title>Vent paper</title>" + meta +
         "</head><body><article><h1>Vent paper</h1><p>Chemosynthesis feeds tube worms, clams and bacteria "
         "along the ridge, far below the reach of light, in water hotter than boiling.</p><p>A second "
         "paragraph on pressure near the vents keeps the article long enough to be read as its content."
         "</p></article></body></html>";
}

// The Markdown documents of the library below `home`.
std::vector<fs::path> library_documents(const fs::path& home) {
  // Walks the library recursively and keeps the Markdown files, so item records and pictures are
  // not counted. The result is sorted because directory order is unspecified and tests compare
  // whole lists. The folder must exist, or the iterator throws.
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(home / "varo"))
    if (e.path().extension() == ".md") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The saved path of a `clip save --json` run, or empty.
std::string saved_output(const varo::testing::RunResult& r) {
  // Returns the first JSON line whose output member is a string. Other lines are passed over, so
  // callers check for an empty result before using the path.
  for (const auto& l : varo::testing::json_lines(r.out))
    if (l.contains("output") && l["output"].is_string()) return l["output"].get<std::string>();
  return "";
}

// A DOI identifies the work across addresses. The test saves one page at several addresses, then
// changes the item's type, then the document's text, and checks after each step what a further
// clip leaves in place.
TEST(ClipCommands, APageWhoseDoiTheLibraryHoldsMakesNoSecondItem) {
  auto env = varo::testing::signed_in_env();
  const auto page =
      env.write("vent.html", paper_page(R"(<meta name="citation_doi" content="10.1000/Vent.7">)"));
  // The same file is sent each time and just the address changes, so a match has to come from the
  // DOI or the address.
  auto save = [&](const std::string& url) { return env.run({"clip", "save", url, page.string(), "--json"}); };

  auto first = save("https://journal.invalid/article/vent");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const fs::path body = saved_output(first);
  ASSERT_FALSE(body.empty()) << first.out;
  // The page's DOI stays with the document and its item record.
  EXPECT_NE(platform::read_file(body).find("doi: \"10.1000/Vent.7\""), std::string::npos)
      << platform::read_file(body);
  const json item = json::parse(platform::read_file(body.parent_path() / "item.json"));
  EXPECT_EQ(item["csl"].value("DOI", ""), "10.1000/Vent.7") << item.dump();
  // A clipped page is a web page, not a generic document.
  EXPECT_EQ(item.value("type", ""), "webpage") << item.dump();

  // The same work at other addresses, and at its own again, updates that item.
  for (const std::string url :
       {"https://mirror.invalid/papers/vent?ref=feed", "https://journal.invalid/article/vent"}) {
    auto again = save(url);
    ASSERT_EQ(again.exit_code, 0) << url << ": " << again.err;
    EXPECT_EQ(saved_output(again), body.string()) << url << ": " << again.out;
    // Comparing the whole list shows two things at once: there is one document, and it is still at
    // the first path.
    EXPECT_EQ(library_documents(env.home()), std::vector<fs::path>{body}) << url;
    // An unchanged id tells an update from a removal followed by a new item at the same path.
    EXPECT_EQ(json::parse(platform::read_file(body.parent_path() / "item.json"))["id"], item["id"]) << url;
  }

  // A type the user gave the item survives a later clip of the page.
  json typed = json::parse(platform::read_file(body.parent_path() / "item.json"));
  typed["type"] = "journalArticle";
  platform::write_replace(body.parent_path() / "item.json", typed.dump(2));
  // The page has changed since, so the clip rewrites the document.
  std::string changed = paper_page(R"(<meta name="citation_doi" content="10.1000/Vent.7">)");
  // The 10 is the length of "tube worms", so the whole phrase is swapped for "mussels".
  changed.replace(changed.find("tube worms"), 10, "mussels");
  const auto revised = env.write("vent2.html", changed);
  auto retyped =
      env.run({"clip", "save", "https://journal.invalid/article/vent", revised.string(), "--json"});
  ASSERT_EQ(retyped.exit_code, 0) << retyped.err;
  EXPECT_EQ(json::parse(platform::read_file(body.parent_path() / "item.json")).value("type", ""),
            "journalArticle");

  // Edited by the user: the clip is refused as already in the library, nothing written.
  const std::string edited = platform::read_file(body) + "\nMy own note.\n";
  // The note is added behind the program's back, so the file no longer matches what the last clip
  // wrote. The next clip comes from a new address and still reaches this document through its DOI.
  platform::write_replace(body, edited);
  auto kept = save("https://other.invalid/vent");
  EXPECT_NE(kept.exit_code, 0) << kept.out;
  EXPECT_NE(kept.err.find("库里那份你改过，没有覆盖：" + body.string()), std::string::npos) << kept.err;
  bool coded = false;
  // The code may be on any of the output lines, so each is looked at; lines without one count as
  // an empty string.
  for (const auto& l : varo::testing::json_lines(kept.out)) coded |= l.value("code", "") == "kept_your_edits";
  EXPECT_TRUE(coded) << kept.out;
  EXPECT_EQ(platform::read_file(body), edited);
  EXPECT_EQ(library_documents(env.home()), std::vector<fs::path>{body});
}

// The document counts include the paper saved first: 3 means that both addresses made a document
// of their own, 2 that they share one, 1 that both joined the paper already held.
TEST(ClipCommands, OnlyAPageOfAWorkTheLibraryHoldsJoinsItsItem) {
  // One paper is in the library; a page is then clipped at two addresses.
  struct Case {
    std::string name;
    std::string meta;
    size_t documents;
  };
  // A tag whose content is not a DOI must act like no tag at all, hence 3 in both of the first
  // cases. In the last one the "doi:" prefix has to be dropped before 10.1000/vent.7 can match.
  const std::vector<Case> cases = {
      {"no identifier: one item per address", "", 3},
      {"a meta tag without a DOI in it", R"(<meta name="citation_doi" content="not a doi">)", 3},
      {"another DOI: its second address joins its first",
       R"(<meta name="citation_doi" content="10.1000/other.1">)", 2},
      {"the held DOI in Dublin Core", R"(<meta name="dc.identifier" content="doi:10.1000/vent.7">)", 1},
  };
  for (const auto& c : cases) {
    // Each case gets a library of its own, so the counts do not add up from one case to the next.
    auto env = varo::testing::signed_in_env();
    const auto held =
        env.write("held.html", paper_page(R"(<meta name="citation_doi" content="10.1000/vent.7">)"));
    auto first = env.run({"clip", "save", "https://journal.invalid/a", held.string(), "--json"});
    ASSERT_EQ(first.exit_code, 0) << c.name << ": " << first.err;
    const auto page = env.write("page.html", paper_page(c.meta));
    for (const std::string url : {"https://one.invalid/x", "https://two.invalid/x"}) {
      auto r = env.run({"clip", "save", url, page.string(), "--json"});
      ASSERT_EQ(r.exit_code, 0) << c.name << " " << url << ": " << r.err;
    }
    EXPECT_EQ(library_documents(env.home()).size(), c.documents) << c.name;
  }
}

// The page has no DOI here, so the address alone decides which item a clip belongs to.
TEST(ClipCommands, APageClippedAgainAtItsAddressUpdatesItsItem) {
  auto env = varo::testing::signed_in_env();
  const std::string url = "https://tides.invalid/pools";
  const auto page = env.write("pools.html", paper_page(""));
  auto first = env.run({"clip", "save", url, page.string(), "--json"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const fs::path body = saved_output(first);
  ASSERT_FALSE(body.empty()) << first.out;
  const json item = json::parse(platform::read_file(body.parent_path() / "item.json"));
  EXPECT_NE(platform::read_file(body).find("\nsource: \"clip\"\n"), std::string::npos);

  // The page changed on the site: the same address takes the same item.
  std::string changed = paper_page("");
  changed.replace(changed.find("tube worms"), 10, "mussels");
  const auto revised = env.write("pools2.html", changed);
  auto again = env.run({"clip", "save", url, revised.string(), "--json"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(saved_output(again), body.string()) << again.out;
  EXPECT_EQ(library_documents(env.home()), std::vector<fs::path>{body});
  EXPECT_NE(platform::read_file(body).find("mussels"), std::string::npos);
  EXPECT_EQ(json::parse(platform::read_file(body.parent_path() / "item.json"))["id"], item["id"]);

  // Another address is another page.
  auto other = env.run({"clip", "save", url + "?page=2", page.string(), "--json"});
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_EQ(library_documents(env.home()).size(), 2u);

  // A copy the user edited is kept as it is, and the clip says why.
  const std::string edited = platform::read_file(body) + "\nMy own note.\n";
  platform::write_replace(body, edited);
  auto kept = env.run({"clip", "save", url, page.string(), "--json"});
  EXPECT_NE(kept.exit_code, 0) << kept.out;
  bool coded = false;
  for (const auto& l : varo::testing::json_lines(kept.out)) coded |= l.value("code", "") == "kept_your_edits";
  EXPECT_TRUE(coded) << kept.out;
  EXPECT_EQ(platform::read_file(body), edited);
  EXPECT_EQ(library_documents(env.home()).size(), 2u);
}

// Two papers are saved: one whose PDF has no readable text, into the library, and one with an HTML
// version, into a file. Both must tell the user how much of the paper was stored.
TEST(ClipCommands, APapersResultLineCarriesItsFullTextNotice) {
  const fs::path data = varo::testing::source_dir() / "core/clip/testdata";
  const std::string latexml = platform::read_file(data / "tidal-paper.html");
  const std::string scan = platform::read_file(data / "scanned-paper.pdf");
  // Paper 2402.00002 has an HTML version and no PDF, paper 2402.00001 a PDF and no HTML version.
  // The 404 for the rest is what makes the program move on to the next form.
  varo::testing::HttpStub arxiv([&](const varo::testing::StubRequest& r) {
    if (r.target == "/html/2402.00002")
      return varo::testing::StubResponse{200, {{"Content-Type", "text/html"}}, latexml};
    if (r.target == "/pdf/2402.00001")
      return varo::testing::StubResponse{200, {{"Content-Type", "application/pdf"}}, scan};
    return varo::testing::StubResponse::text("not found", 404);
  });
  auto env = varo::testing::signed_in_env();
  // Requests for arXiv go to the stub, which listens on loopback, hence the second setting. The
  // PDFium library is looked for beside the built program.
  env.env["ORAV_ARXIV_URL"] = arxiv.base_url();
  env.env["ORAV_ALLOW_LOOPBACK_FETCH"] = "1";
  env.env["PDFIUM_LIB_PATH"] = varo::testing::varo_program().parent_path().string();
  const auto page = env.write("abs.html", paper_page(""));

  // A scanned paper: the abstract alone, and the result line says so.
  auto r = env.run({"clip", "save", "https://arxiv.org/abs/2402.00001", page.string(), "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string notice = "这篇论文的 PDF 读不出文字（可能是扫描版），只存到了摘要";
  json result;
  for (const auto& l : varo::testing::json_lines(r.out))
    if (l.contains("output") && l["output"].is_string()) result = l;
  // A json value starts as null, so this fails when no line carried an output path.
  ASSERT_TRUE(result.is_object()) << r.out;
  // The whole array is compared, so a second warning would fail the test as well.
  EXPECT_EQ(result["warnings"], json::parse(R"([{"code":"abstract_only","message":")" + notice + "\"}]"));
  EXPECT_NE(r.err.find("  已保存: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  " + notice + "\n"), std::string::npos) << r.err;
  // For a reader at the terminal the notice explains the saved line, so it has to come after it.
  EXPECT_LT(r.err.find("  已保存: "), r.err.find(notice)) << r.err;

  // Into a file: the full text, but no item, no PDF kept and no library touched.
  auto file =
      env.run({"clip", "save", "https://arxiv.org/abs/2402.00002", page.string(), "-o", "out/paper.md"});
  ASSERT_EQ(file.exit_code, 0) << file.err;
  const std::string md = platform::read_file(env.work() / "out" / "paper.md");
  // The formula is in the HTML version and not in the clipped page, so finding it shows that the
  // full text was fetched. The source must still be the abstract page's address.
  EXPECT_NE(md.find("$T(z,t)$"), std::string::npos) << md;
  EXPECT_NE(md.find("source_url: \"https://arxiv.org/abs/2402.00002\""), std::string::npos) << md;
  EXPECT_NE(file.err.find("论文全文存好了"), std::string::npos) << file.err;
  EXPECT_EQ(library_documents(env.home()).size(), 1u) << "only the scanned paper";
}

}  // namespace
