#include "core/serve/discover.h"

#include <nlohmann/json.hpp>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <mutex>

#include "core/aitext/runs.h"
#include "core/error/error.h"
#include "core/lookup/client.h"
#include "core/serve/envelope.h"
#include "core/text/utf8.h"
#include "core/web/pre_block.h"
#include "core/web/site_discover.h"
#include "libs/platform/clock.h"
#include "libs/textkit/utf8.h"

namespace varo::serve {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

[[noreturn]] void discover_fail(const std::string& code, const std::string& message) {
  throw Error::of(api_error(code, message));
}

constexpr uint32_t kLookupsInFlight = 6;
constexpr auto kLookupSpacing = 150ms;
constexpr auto kRateLimitBackoff = 2s;
constexpr auto kLookupDeadline = 5s;

// The process's Crossref pacer: when the latest lookup may start.
std::mutex pacer_mu;
std::optional<std::chrono::steady_clock::time_point> last_start;

void pace(platform::Clock& clock) {
  std::chrono::steady_clock::time_point start;
  {
    std::lock_guard lk(pacer_mu);
    const auto now = clock.steady_now();
    start = now;
    if (last_start && (*last_start > now || now - *last_start < kLookupSpacing))
      start = *last_start + kLookupSpacing;
    last_start = start;
  }
  const auto now = clock.steady_now();
  if (start > now) clock.sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(start - now));
}

std::optional<std::string> first_text(const json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || !it->is_array() || it->empty() || !(*it)[0].is_string()) return std::nullopt;
  return (*it)[0].get<std::string>();
}

std::optional<PaperContext> lookup(const std::string& doi) {
  const lookup::LookupClient client = lookup::lookup_client_new();
  const std::string url = client.bases.crossref + "/works/" + doi;
  if (auto refused = lookup::outbound_refusal(client, url)) {
    spdlog::debug("CrossRef 地址拼不成（{}）", doi);
    return std::nullopt;
  }
  pace(client.clock ? *client.clock : platform::system_clock());
  const HttpResult r = lookup::lookup_http_get(url, "application/json", kLookupDeadline);
  if (!r.reply) {
    spdlog::debug("CrossRef 请求失败 ({}): {}", doi, r.failure.text);
    return std::nullopt;
  }
  const int status = r.reply->status;
  if (status == 404) {
    spdlog::debug("CrossRef DOI 不存在: {}", doi);
    return std::nullopt;
  }
  if (status == 429) {
    spdlog::debug("CrossRef 限流 (429)，退避 2s: {}", doi);
    std::lock_guard lk(pacer_mu);
    last_start = platform::system_clock().steady_now() + kRateLimitBackoff;
    return std::nullopt;
  }
  if (status < 200 || status > 299) {
    spdlog::warn("CrossRef HTTP {}: {}", status, doi);
    return std::nullopt;
  }
  json body;
  try {
    body = json::parse(r.reply->body);
  } catch (const json::exception& e) {
    spdlog::warn("CrossRef JSON 解析失败 ({}): {}", doi, e.what());
    return std::nullopt;
  }
  if (!body.is_object() || !body.contains("message")) return std::nullopt;
  return crossref_context(body["message"], doi);
}

// "Smith, J. R." from family Smith and given John Ronald.
std::string author_name(const std::string& family, const std::optional<std::string>& given) {
  if (!given) return family;
  std::string initials;
  size_t i = 0;
  const std::string& g = *given;
  while (i < g.size()) {
    while (i < g.size() && std::isspace(static_cast<unsigned char>(g[i]))) ++i;
    if (i >= g.size()) break;
    const size_t len = textkit::utf8_step(g, i);
    if (!initials.empty()) initials += ' ';
    initials += g.substr(i, len) + ".";
    while (i < g.size() && !std::isspace(static_cast<unsigned char>(g[i]))) ++i;
  }
  return family + ", " + initials;
}

bool has_title(const PaperContext& c) { return c.title && !c.title->empty(); }

}  // namespace

std::optional<PaperContext> crossref_context(const json& m, const std::string& doi) {
  if (!m.is_object()) return std::nullopt;
  PaperContext c;
  c.title = first_text(m, "title");
  if (auto a = m.find("author"); a != m.end() && a->is_array())
    for (const auto& person : *a) {
      if (!person.is_object() || !person.contains("family") || !person["family"].is_string()) continue;
      std::optional<std::string> given;
      if (person.contains("given") && person["given"].is_string()) given = person["given"].get<std::string>();
      c.authors.push_back(author_name(person["family"].get<std::string>(), given));
    }
  c.journal = first_text(m, "container-title");
  for (const char* key : {"published-print", "published-online", "issued", "created"}) {
    auto d = m.find(key);
    if (d == m.end() || !d->is_object() || !d->contains("date-parts")) continue;
    const json& parts = (*d)["date-parts"];
    if (parts.is_array() && !parts.empty() && parts[0].is_array() && !parts[0].empty() &&
        parts[0][0].is_number_unsigned()) {
      c.year = static_cast<uint32_t>(parts[0][0].get<uint64_t>());
      break;
    }
  }
  c.doi = doi;
  return c;
}

void crossref_enrich(std::vector<DiscoveredAsset>& assets) {
  std::vector<std::pair<size_t, std::string>> work;
  for (size_t i = 0; i < assets.size(); ++i)
    if (assets[i].context && assets[i].context->doi) work.emplace_back(i, *assets[i].context->doi);
  if (work.empty()) return;
  spdlog::info("CrossRef 批量查询: {} 个 DOI（并发 {}）", work.size(), kLookupsInFlight);
  std::vector<std::optional<PaperContext>> found(work.size());
  aitext::run_parallel(work.size(), kLookupsInFlight, [&](uint64_t k) { found[k] = lookup(work[k].second); });
  size_t hits = 0;
  for (size_t k = 0; k < work.size(); ++k) {
    if (!found[k]) continue;
    ++hits;
    PaperContext& c = *assets[work[k].first].context;
    const PaperContext& f = *found[k];
    // What the page gave always wins.
    if (!has_title(c)) c.title = f.title;
    if (c.authors.empty()) c.authors = f.authors;
    if (!c.journal) c.journal = f.journal;
    if (!c.year) c.year = f.year;
    if (!c.doi) c.doi = f.doi;
  }
  spdlog::info(
      "CrossRef 查询完成: {}/{} 成功（{}%）", hits, work.size(),
      static_cast<int>(std::lround(100.0 * static_cast<double>(hits) / static_cast<double>(work.size()))));
  size_t papers = 0, rich = 0;
  for (const auto& a : assets) {
    if (a.kind != AssetKind::Pdf && a.kind != AssetKind::Preprint && a.kind != AssetKind::Webpage) continue;
    ++papers;
    if (!a.context) continue;
    const auto& c = *a.context;
    const int fields =
        int(has_title(c)) + int(!c.authors.empty()) + int(c.year.has_value()) + int(c.doi.has_value());
    if (fields >= 2) ++rich;
  }
  spdlog::info("元数据质量: {}/{} 论文资源有 2+ 字段", rich, papers);
}

Answer discover_site_route(const json& body, const Request&, ServiceState& s) {
  if (!body.is_object()) return json_shape_refusal("invalid type: expected struct DiscoverSiteRequest");
  auto url = body.find("url");
  if (url == body.end()) return json_shape_refusal("missing field `url`");
  if (!url->is_string()) return json_shape_refusal("url: invalid type, expected a string");
  size_t limit = 500;
  if (auto l = body.find("limit"); l != body.end() && !l->is_null()) {
    if (!l->is_number_unsigned())
      return json_shape_refusal("limit: invalid type, expected an unsigned integer");
    limit = static_cast<size_t>(l->get<uint64_t>());
  }
  if (url->get_ref<const std::string&>().empty()) discover_fail("BAD_REQUEST", "缺少 url 字段");
  const auto start = std::chrono::steady_clock::now();
  DiscoveredSite site;
  try {
    ProbeEnv env;
    env.allow_loopback = s.allow_loopback_fetch;
    site = site_discover(env, url->get<std::string>(), limit, false);
  } catch (const Error& e) {
    discover_fail("DISCOVER_FAILED", e.message());
  }
  json pages = json::array();
  if (!site.full_content)
    for (const auto& p : site.pages)
      pages.push_back(
          {{"url", p.url},
           {"title", p.title ? json(*p.title) : json(nullptr)},
           {"markdown", p.content_html ? json(pre_block_protect(*p.content_html)) : json(nullptr)}});
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return success_response(json{{"method", discovery_source_text(site.source)},
                               {"full_content", site.full_content ? json(*site.full_content) : json(nullptr)},
                               {"pages", std::move(pages)},
                               {"elapsed_ms", static_cast<uint64_t>(ms.count())}});
}

Answer discover_assets_route(const json& body, const Request&, ServiceState& s) {
  if (!body.is_object()) return json_shape_refusal("invalid type: expected struct DiscoverAssetsRequest");
  auto url = body.find("url");
  if (url == body.end()) return json_shape_refusal("missing field `url`");
  if (!url->is_string()) return json_shape_refusal("url: invalid type, expected a string");
  std::string type = "all";
  if (auto t = body.find("asset_type"); t != body.end() && !t->is_null()) {
    if (!t->is_string()) return json_shape_refusal("asset_type: invalid type, expected a string");
    type = t->get<std::string>();
  }
  bool enrich = false;
  if (auto e = body.find("enrich"); e != body.end() && !e->is_null()) {
    if (!e->is_boolean()) return json_shape_refusal("enrich: invalid type, expected a boolean");
    enrich = e->get<bool>();
  }
  if (url->get_ref<const std::string&>().empty()) discover_fail("BAD_REQUEST", "url 不能为空");
  for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Word {
    const char* word;
    std::optional<AssetKind> kind;
  };
  static const Word kWords[] = {{"all", std::nullopt},
                                {"pdf", AssetKind::Pdf},
                                {"image", AssetKind::Image},
                                {"archive", AssetKind::Archive},
                                {"ebook", AssetKind::Ebook},
                                {"doc", AssetKind::Document},
                                {"preprint", AssetKind::Preprint}};
  const Word* chosen = nullptr;
  for (const auto& w : kWords)
    if (type == w.word) chosen = &w;
  if (!chosen)
    discover_fail("BAD_REQUEST",
                  "未知资源类型: " + type + "，支持: pdf, image, archive, ebook, doc, preprint, all");
  std::vector<DiscoveredAsset> assets;
  try {
    assets = page_assets_discover(url->get<std::string>(), 0, s.allow_loopback_fetch);
  } catch (const Error& e) {
    discover_fail("DISCOVER_FAILED", e.message());
  }
  if (enrich) crossref_enrich(assets);
  assets = assets_filter_kind(std::move(assets), chosen->kind);
  json discovered = json::array();
  json summary = json::object();
  for (const auto& a : assets) {
    json context = nullptr;
    if (a.context) {
      const auto& c = *a.context;
      context = {{"title", c.title ? json(*c.title) : json(nullptr)},
                 {"authors", c.authors},
                 {"journal", c.journal ? json(*c.journal) : json(nullptr)},
                 {"year", c.year ? json(*c.year) : json(nullptr)},
                 {"doi", c.doi ? json(*c.doi) : json(nullptr)}};
    }
    discovered.push_back({{"url", a.url}, {"kind", asset_kind_text(a.kind)}, {"context", context}});
    const std::string key = a.kind == AssetKind::Document ? "doc" : asset_kind_text(a.kind);
    summary[key] = summary.value(key, 0) + 1;
  }
  // Sorted members: a json object keeps its keys in order.
  return success_response(json{{"discovered", std::move(discovered)}, {"summary", std::move(summary)}});
}

}  // namespace varo::serve
