/*
 * Runs the bulk PDF download command, from checking the address to printing the totals. The
 * address and type are checked first, then the account's consent is looked up in the cloud and, if
 * absent, asked for and recorded. Only after that is the output directory created and the download
 * task set up with string options and run through the default pipeline. The task's JSON artifact
 * supplies the final counts. Progress and messages go to the error stream, which leaves the output
 * stream for the optional JSON line.
 */
#include "cli/tools/download_command.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>
#include <thread>

#include "cli/convert/input_kind.h"
#include "cli/dispatch/url_preflight.h"
#include "cli/tools/download_task.h"
#include "core/account/cloud.h"
#include "core/cloud/http_client.h"
#include "core/error/error.h"
#include "core/input/input_kind.h"
#include "core/tasks/registry.h"
#include "core/text/redact.h"
#include "core/text/utf8.h"
#include "core/work/stop.h"
#include "libs/platform/process_ctl.h"

namespace varo::cli {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kFeature = "asset-extract";
constexpr const char* kTermsPage = "https://varo.app/terms";
constexpr const char* kBotPage = "https://varo.app/bot";
constexpr std::size_t kRunCap = 420;
// Adding a type here only lets it past the check: tools_download still hands the task the Pdf
// resource kind, so that option must change too.
constexpr std::string_view kOpenTypes[] = {"pdf"};

const char* kRed = "\x1b[31m✗\x1b[0m ";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// plain char can hold for non-ASCII bytes.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The local time as "YYYYMMDD_HHMMSS".
std::string local_time_tag() { return fmt::format("{:%Y%m%d_%H%M%S}", fmt::localtime(std::time(nullptr))); }

// Throws when there is no https or local service to send the key to. Trailing slashes are dropped
// because the request paths begin with one: a base ending in "/" would otherwise give
// "//v1/consent".
CloudCredentials consent_credentials() {
  CloudCredentials c = cloud_login_required("需要登录后才能使用合规须知。\n\n请先运行: varo auth");
  // The account key goes only to an https service or one on this computer.
  if (!key_transport_allowed(c.base)) throw Error("云端服务地址不是 https，没有发送账户密钥: " + c.base);
  while (!c.base.empty() && c.base.back() == '/') c.base.pop_back();
  return c;
}

// Sends one request with the account key, limited to 15 seconds. A POST carries an empty JSON
// object and other methods no body. Callers must test reply before reading the status, since a
// failed transfer leaves only failure.text.
HttpResult consent_send(const CloudCredentials& c, const std::string& method, const std::string& path) {
  const CloudHttpClient client = cloud_http_client_builder(c.base).timeout(std::chrono::seconds(15)).build();
  return client.send(method, c.base + path, {{"x-api-key", c.token}, {"Content-Type", "application/json"}},
                     method == "POST" ? "{}" : "");
}

// Whether the account has consented to the feature already.
bool consent_given(const CloudCredentials& c) {
  const HttpResult r = consent_send(c, "GET", "/v1/consent");
  if (!r.reply) throw Error(fmt::format("查询合规须知状态失败: {}", r.failure.text));
  if (r.reply->status < 200 || r.reply->status > 299)
    throw Error(fmt::format("查询合规须知状态失败: HTTP {}", r.reply->status));
  json body;
  try {
    body = json::parse(r.reply->body);
  } catch (const json::exception& e) {
    throw Error(fmt::format("解析合规须知响应失败: {}", e.what()));
  }
  const json* list = nullptr;
  if (body.is_object() && body.contains("data") && body["data"].is_object() &&
      body["data"].contains("consents"))
    list = &body["data"]["consents"];
  // A missing list is an error, not a "no", so a changed reply format can't pass for an account
  // that never consented. An empty list is a valid answer and gives false.
  if (!list || !list->is_array()) throw Error("解析合规须知响应失败: 缺少 data.consents 列表");
  // Entries of an unexpected shape are skipped, so one odd entry doesn't hide a valid one.
  for (const auto& e : *list)
    if (e.is_object() && e.contains("feature") && e["feature"].is_string() && e["feature"] == kFeature)
      return true;
  return false;
}

// The consent step: asked once per account, recorded with the cloud.
void consent_ensure(bool site, bool yes, const DispatchEnv& env) {
  // Returning from this function means consent is on record; every other outcome throws, and the
  // caller stops before creating anything.
  const CloudCredentials first = consent_credentials();
  if (consent_given(first)) return;
  std::ostream& err = *env.err;
  const char* label = site ? "整站 PDF 批量获取" : "PDF 批量获取";
  err << "\n"
      << "\x1b[33m⚠️  首次使用「" << label << "」需要确认合规须知\x1b[0m\n"
      << "\n"
      << "  - varo 会以 varo-bot User-Agent 访问目标站点，按 robots.txt 规则进行\n"
      << "  - 抓取行为的合规性由你负责（确认目标为公开页面、拥有正当用途）\n"
      << "  - 详见 " << kTermsPage << " 与 " << kBotPage << "\n"
      << "\n";
  // With yes set only the question is skipped: the notice above is still printed and the consent
  // is still posted.
  if (!yes) {
    err << "是否继续？[y/N]: ";
    err.flush();
    std::string line;
    // End of input counts as a failure to read, not as a refusal, so a run without a terminal gets
    // the hint about -y.
    if (!env.in || !std::getline(*env.in, line) || !is_valid_utf8(line))
      throw Error("无法读取确认输入（非交互终端请使用 -y 参数 或 先在 webapp 同意）");
    if (!consent_answer_yes(line)) throw Error("已取消（未确认合规须知）");
  }
  // The credentials are fetched and checked again, since the prompt may have waited for any length
  // of time.
  const CloudCredentials again = consent_credentials();
  const HttpResult r = consent_send(again, "POST", std::string("/v1/consent/") + kFeature);
  // Consent that can't be recorded ends the run, even though the user has agreed.
  if (!r.reply) throw Error(fmt::format("上报合规须知失败: {}", r.failure.text));
  if (r.reply->status < 200 || r.reply->status > 299)
    throw Error(fmt::format("上报合规须知失败: HTTP {}", r.reply->status));
  err << "\x1b[32m✓\x1b[0m 已记录同意（与 webapp 共享，下次免确认）\n"
      << "\n";
}

// A stop while files are downloading: what was saved stays, the partial
// files of the downloads in flight go.
void stop_watch_for(const fs::path& dir) {
  auto [claimed, already] = stop_watch_claim();
  // Without the claim no watcher is started here.
  if (!claimed) return;
  // The handler copies dir because it may run after this function has returned.
  stop_watcher_start(true, already, [dir](int code) {
    // The partial files go first, as the process ends at the bottom of this handler.
    download_temps_remove();
    const std::string text = fmt::format(
        "\n⏹  已中断：下载好的文件都留在 {}，没下完的已清掉\n", dir.string());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    platform::exit_now(code);
  });
}

}  // namespace

// Exactly 1048576 bytes still prints as "1024.0 KB"; one byte more prints as "1.0 MB".
std::string download_total_text(std::uint64_t bytes) {
  if (bytes <= 1048576) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024.0);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

// Anything but y or yes, in any case and with surrounding blanks, is a no, so just pressing Enter
// declines.
bool consent_answer_yes(const std::string& line) {
  std::string a = trim_ws(line);
  std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
  return a == "y" || a == "yes";
}

// Saturates instead of wrapping: 500 gives 524288000, while anything above 17592186044415 gives
// the largest 64-bit value. A wrapped product could turn a huge limit into a tiny one.
std::uint64_t megabytes_to_bytes(std::uint64_t mb) {
  constexpr std::uint64_t kMb = 1048576;
  return mb > std::numeric_limits<std::uint64_t>::max() / kMb ? std::numeric_limits<std::uint64_t>::max()
                                                              : mb * kMb;
}

// Failures up to the output directory are printed here and return 1; bad limits, a missing task
// and a run that saved nothing are thrown to the caller.
int tools_download(Cli& cli, const DispatchEnv& env) {
  auto& a = cli.command->args;
  std::ostream& err = *env.err;
  const std::string url = a.get("url").value_or("");

  // Address checks.
  if (convert::url_is_fetchable(url))
    if (auto problem = url_preflight(url)) {
      err << kRed << redact_text(*problem) << "\n";
      return 1;
    }
  // Catches what the preflight skipped: input that isn't fetchable never reached it, so it's
  // refused here if it isn't a URL at all.
  if (detect_input_kind(url).code != InputKindCode::Url) {
    err << kRed << "仅支持 URL 输入：" << url << "\n";
    return 1;
  }

  // Type check.
  const std::string type = a.get("type").value_or("pdf");
  if (std::none_of(std::begin(kOpenTypes), std::end(kOpenTypes),
                   [&](std::string_view t) { return ascii_iequal(t, type); })) {
    std::string open;
    for (std::string_view t : kOpenTypes) {
      open += open.empty() ? "" : " / ";
      open += t;
    }
    err << kRed << "--type " << type << " 还未开放\n"
        << "\n"
        << "  目前支持：--type " << open << "\n"
        << "  其它资源：\n"
        << "    单网页转 Markdown：varo <网址>\n"
        << "    单文件下载：用浏览器或 curl 直接保存\n";
    return 1;
  }

  const bool site = a.flag("site");
  try {
    consent_ensure(site, cli.yes, env);
  } catch (const Error& e) {
    err << kRed << redact_text(e.message()) << "\n";
    return 1;
  }

  err << "单次抓取上限：" << kRunCap << " 篇\n";
  // Without an output option each run gets a directory named by its start second, such as
  // _assets/20250131_140509, relative to the working directory.
  const fs::path dir = a.get("output") ? fs::path(*a.get("output")) : fs::path("_assets") / local_time_tag();
  {
    std::error_code ec;
    // An existing directory is not an error, so a run can write into one given by the user.
    fs::create_directories(dir, ec);
    if (ec) {
      err << kRed << "创建输出目录失败 " << dir.string() << "：" << ec.message() << "\n";
      return 1;
    }
  }
  std::uint64_t mb = 500;
  try {
    // std::stoull throws both for text without a leading number and for a value beyond 64 bits;
    // either becomes the message below.
    mb = std::stoull(a.get("max_file_size").value_or("500"));
  } catch (const std::exception&) {
    throw Error("--max-file-size 要写一个整数（单位 MB）：" + a.get("max_file_size").value_or(""));
  }
  std::uint64_t site_limit = 500;
  try {
    site_limit = std::stoull(a.get("site_limit").value_or("500"));
  } catch (const std::exception&) {
    throw Error("--site-limit 要写一个整数：" + a.get("site_limit").value_or(""));
  }

  std::ostream* progress_err = env.err;
  // The callback holds a copy of the stream pointer, not a reference to this frame, so the stream
  // must outlive the installed services.
  download_task_install(download_services_web(loopback_targets_allowed()),
                        [progress_err](const std::string&, const std::string& text) {
                          // Addresses and errors may carry credentials in their queries.
                          *progress_err << redact_text(text) << "\n";
                          progress_err->flush();
                        });
  const auto task = find_task(task_registry_shared(), "tools.download");
  if (!task) throw Error("内置任务表里没有 tools.download");
  TaskContext ctx;
  ctx.task = task;
  ctx.input = url;
  // Options travel as strings, so numbers are converted here. The site limit bounds pages, while
  // the fixed run cap bounds files whether or not the whole site is taken.
  ctx.options = {{"output_dir", dir.string()},
                 {"resource_kind", resource_kind_label(ResourceKind::Pdf)},
                 {"whole_site", site ? "true" : "false"},
                 {"max_pages", std::to_string(site_limit)},
                 {"max_files", std::to_string(kRunCap)},
                 {"concurrency", std::to_string(cli.workers)},
                 {"max_file_bytes", std::to_string(megabytes_to_bytes(mb))}};
  // Started after the consent prompt and once the directory exists, because its message tells the
  // user that finished files remain there.
  stop_watch_for(dir);
  const TaskOutput out = pipeline_run(pipeline_default_stages(), ctx);
  // Starting from an empty object makes a run without a JSON artifact read as zero for all three
  // counts.
  json result = json::object();
  if (const Artifact* art = out.find(Artifact::Kind::Json))
    result = json::parse(std::any_cast<std::string>(art->value), nullptr, false);
  const std::uint64_t bytes = result.value("bytes", std::uint64_t{0});
  const std::uint64_t saved = result.value("saved", std::uint64_t{0});
  const std::uint64_t failed = result.value("failed", std::uint64_t{0});
  // Nothing saved while every download failed is a failed run, not a
  // finished one.
  if (saved == 0 && failed > 0) throw Error(fmt::format("{} 个文件都没有下载成功（原因见上方）", failed));
  err << "  总计 " << download_total_text(bytes) << " 写入 " << dir.string() << "\n";
  // A partly failed run also gets here and returns 0: with 3 saved and 2 failed, only the failed
  // count in the JSON tells a script about it.
  if (a.flag("json"))
    *env.out << json{{"bytes", bytes}, {"failed", failed}, {"output", dir.string()}, {"saved", saved}}.dump()
             << "\n";
  return 0;
}

}  // namespace varo::cli
