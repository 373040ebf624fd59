/*
 * Runs curl as a child process to fetch the update manifest and the installer, and looks after the
 * staging folder. Both transfers start from the same base arguments, whose one variable option
 * depends on a probe result shared across the process under a mutex. An installer is written under
 * a ".part" name, hashed, and only then renamed. Failures of curl and of the file system are
 * translated into UpdateError, so callers never see the underlying error types.
 */
#include "desktop/updater/transfer.h"

#include <unicode/utf8.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "desktop/cli/live.h"
#include "desktop/cli/run_error.h"
#include "libs/textkit/sha256.h"

namespace varo_desktop::updater {

namespace fs = std::filesystem;
using EK = UpdateError::Kind;

namespace {

// Guards probe_cell. It is not held while curl runs, so a slow probe does not block other callers.
std::mutex probe_mu;
// Empty until a probe has run successfully. A stored false is a decision too and stops further
// probing.
std::optional<bool> probe_cell;

std::string transfer_trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Ten characters at most keep n far below the uint64_t limit, so the range test can wait until the
// end: "4294967295" passes and "4294967296" does not. Signs, spaces and empty text are refused.
std::optional<uint32_t> u32(const std::string& s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(n);
}

bool valid_utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    // U8_NEXT moves i past the sequence it read and sets c negative when that sequence is
    // ill-formed. Empty text passes.
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// A failed cleanup wraps the error that came before it. Callers choose by the wrapped kind,
// otherwise an HTTP error followed by a failed cleanup would no longer count as a server error.
const cli::RunError& innermost(const cli::RunError& e) {
  const cli::RunError* at = &e;
  while (at->kind == cli::RunError::Kind::WithCleanup && at->inner) at = at->inner.get();
  return *at;
}

// Plain HTTP only where the source itself is a loopback address.
std::string proto(const UpdateSource& s) { return s.loopback_http() ? "=http" : "=https"; }

}  // namespace

fs::path system_curl_path() { return "/usr/bin/curl"; }

// Reads only the first line and needs a major and a minor number: 7.69.1 gives false, 7.70.0 and
// 8.1.2 give true, and "curl 8" has no dot and gives false. Unreadable output also means false, so
// the option is left out rather than passed to a curl that might reject it.
bool curl_revoke_supported(const std::string& out) {
  std::string first = out.substr(0, out.find('\n'));
  if (first.size() <= 4 || first.compare(0, 5, "curl ") != 0) return false;
  std::istringstream words(first.substr(5));
  std::string version;
  if (!(words >> version)) return false;
  size_t dot = version.find('.');
  if (dot == std::string::npos) return false;
  size_t dot2 = version.find('.', dot + 1);
  auto major = u32(version.substr(0, dot));
  auto minor = u32(version.substr(dot + 1, dot2 == std::string::npos ? std::string::npos : dot2 - dot - 1));
  if (!major || !minor) return false;
  return *major > 7 || (*major == 7 && *minor >= 70);
}

void curl_probe_forget() {
  std::lock_guard lk(probe_mu);
  probe_cell.reset();
}

std::vector<std::string> curl_base_args(const UpdateSource& source, const fs::path& curl) {
  std::optional<bool> revoke;
  {
    std::lock_guard lk(probe_mu);
    revoke = probe_cell;
  }
  if (!revoke) {
    auto run = cli::cli_run_bytes(curl, {"-q", "--version"}, 5, cli::new_token(), {});
    // A failed probe stores nothing. This call goes on without the option and the next one asks
    // again.
    if (run.ok()) {
      std::lock_guard lk(probe_mu);
      // A caller that lost the race keeps the stored decision.
      if (!probe_cell) probe_cell = curl_revoke_supported(run.value().bytes);
      revoke = probe_cell;
    }
  }
  // curl honours -q, which skips the user's curlrc, only as the first argument. The "=" in the
  // protocol values allows that protocol alone, and --proto-redir applies the same limit to
  // redirects. A transfer slower than 1024 bytes per second for 60 seconds is given up.
  std::vector<std::string> a = {
      "-q",          "--fail",        "--silent",    "--show-error", "--location", "--proto",
      proto(source), "--proto-redir", proto(source), "--max-redirs", "5",          "--connect-timeout",
      "15",          "--speed-limit", "1024",        "--speed-time", "60"};
  if (revoke.value_or(false)) a.push_back("--ssl-revoke-best-effort");
  return a;
}

// The kind comes from the innermost error but the text from the whole one, so cleanup details stay
// readable.
UpdateError curl_update_error(const cli::RunError& e) {
  const cli::RunError& in = innermost(e);
  const std::string detail = cli::run_error_detail(e);
  switch (in.kind) {
    case cli::RunError::Kind::Timeout:
      return UpdateError::of(EK::Network, "curl " + detail);
    case cli::RunError::Kind::Cancelled:
    case cli::RunError::Kind::ShuttingDown:
      return UpdateError::of(EK::Cancelled);
    case cli::RunError::Kind::Exit:
      // With --fail, curl exits with 22 when the server answers with an HTTP error. Other codes,
      // or no code at all, count as network trouble.
      if (in.code && *in.code == 22) return UpdateError::of(EK::ServerError, detail);
      return UpdateError::of(EK::Network, detail);
    default:
      return UpdateError::of(EK::InstallFailed, detail);
  }
}

UpdateError io_update_error(const std::error_code& ec, const std::string& context) {
  const std::string text = context.empty() ? ec.message() : context + "：" + ec.message();
  // The values below are errno numbers, so they mean something only in these two categories.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    switch (ec.value()) {
      case EACCES:
      case EPERM:
        return UpdateError::of(EK::NoWritePermission, text);
      case EROFS:
        return UpdateError::of(EK::ReadOnlyDisk, text);
      case ENOSPC:
        return UpdateError::of(EK::DiskFull, text);
      default:
        break;
    }
  }
  return UpdateError::of(EK::InstallFailed, text);
}

// The size limit keeps the text small enough for the int32_t index in valid_utf8.
Outcome<std::string> curl_fetch_text(const UpdateSource& source, const cli::CancelHandle& token,
                                     const fs::path& curl) {
  auto args = curl_base_args(source, curl);
  for (const char* a : {"--max-filesize", "1048576", "--url"}) args.push_back(a);
  args.push_back(source.manifest_url());
  auto run = cli::cli_run_bytes(curl, args, 20, token, {});
  if (!run.ok()) return curl_update_error(run.error());
  if (!valid_utf8(run.value().bytes)) return UpdateError::of(EK::BadManifest, "不是 UTF-8");
  return std::move(run.value().bytes);
}

// The prefix must stay the one staging_sweep looks for, or old installers would pile up.
std::string installer_file_name(const std::string& version) {
  return "varo-desktop-" + version + "-setup.exe";
}

Outcome<fs::path> installer_download(const UpdateOffer& offer, const fs::path& staging,
                                     const UpdateSource& source, const cli::CancelHandle& token,
                                     const ProgressSink& progress, const fs::path& curl) {
  const fs::path final_path = staging / installer_file_name(offer.version);
  const fs::path part = staging / (installer_file_name(offer.version) + ".part");
  const auto base = curl_base_args(source, curl);

  DownloadProgress p;
  {
    // Asks for the size alone. Headers go to /dev/null, leaving just the content-length value in
    // the captured output. Failure here is no error: the download goes on and progress reports an
    // unknown total.
    auto args = base;
    for (const char* a :
         {"--head", "--write-out", "%header{content-length}", "--output", "/dev/null", "--url"})
      args.push_back(a);
    args.push_back(offer.url);
    auto run = cli::cli_run_bytes(curl, args, 20, token, {});
    if (run.ok()) {
      std::string t = transfer_trim(run.value().bytes);
      if (!t.empty() && t[0] == '+') t.erase(0, 1);
      // Nineteen digits always fit in 64 bits, so std::stoull cannot overflow.
      bool digits = !t.empty() && t.size() <= 19 && t.find_first_not_of("0123456789") == std::string::npos;
      if (digits && std::stoull(t) <= kInstallerMaxBytes) p = {0, true, std::stoull(t)};
    }
  }
  if (progress) progress(p);

  {
    // New and empty, or nothing: a second download of the same offer stops here.
    std::FILE* f = std::fopen(part.c_str(), "wx");
    if (!f)
      return io_update_error(std::error_code(errno, std::generic_category()),
                             "建不了下载文件 " + part.string());
    std::fclose(f);
  }
  auto fail = [&](UpdateError e) -> Outcome<fs::path> {
    std::error_code ignored;
    fs::remove(part, ignored);
    return e;
  };

  auto args = base;
  for (const char* a : {"--max-filesize", "1073741824", "--output"}) args.push_back(a);
  args.push_back(part.string());
  args.push_back("--url");
  args.push_back(offer.url);
  const uint64_t total = p.total;
  const bool known = p.size_known;
  // Measures the file as it grows, because a server need not announce a length. Exactly 1073741824
  // bytes still pass; one more stops the run. A file that cannot be measured counts as 0.
  cli::RunCheck tick = [&]() -> std::optional<cli::RunError> {
    std::error_code ec;
    uintmax_t size = fs::file_size(part, ec);
    if (ec) size = 0;
    if (size > kInstallerMaxBytes) return cli::RunError::simple(cli::RunError::Kind::TooLarge);
    if (progress) progress({static_cast<uint64_t>(size), known, total});
    return std::nullopt;
  };
  auto run = cli::cli_run_bytes(curl, args, 1800, token, tick);
  if (!run.ok()) {
    const cli::RunError& in = innermost(run.error());
    // Exit code 63 is curl's own size limit. Both cases are caught here because curl_update_error
    // would report them as a failed install or a network error.
    if (in.kind == cli::RunError::Kind::TooLarge ||
        (in.kind == cli::RunError::Kind::Exit && in.code && *in.code == 63))
      return fail(UpdateError::of(EK::BadPackage, "安装包超过 1024 MB"));
    return fail(curl_update_error(run.error()));
  }
  // Hashing comes before the rename, so a file under the final name has already matched the
  // offer's checksum.
  auto verified = sha256_file_matches(part, offer.sha256);
  if (auto* e = std::get_if<UpdateError>(&verified)) return fail(*e);
  std::error_code ec;
  fs::rename(part, final_path, ec);
  if (ec) return fail(io_update_error(ec));
  return final_path;
}

Outcome<Done> sha256_file_matches(const fs::path& file, const std::string& expected) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return io_update_error(std::error_code(errno ? errno : ENOENT, std::generic_category()));
  textkit::Sha256 sha;
  char buf[8192];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read usually falls short and sets the fail state, yet its bytes still count: 10000
    // bytes arrive as 8192 and then 1808.
    if (in.gcount() > 0) sha.update(std::string_view(buf, static_cast<size_t>(in.gcount())));
  }
  if (in.bad()) return io_update_error(std::error_code(EIO, std::generic_category()));
  if (sha.finish_hex() != expected) return UpdateError::of(EK::ChecksumMismatch);
  return Done{};
}

Outcome<Done> staging_sweep(const fs::path& staging, const std::optional<fs::path>& keep) {
  std::error_code ec;
  fs::directory_iterator it(staging, ec);
  if (ec) return io_update_error(ec);
  const std::string keep_name = keep ? keep->filename().string() : std::string();
  for (fs::directory_iterator end; it != end;) {
    const fs::path entry = it->path();
    const std::string name = entry.filename().string();
    // Thirteen is the length of the prefix, and the comparison is case-sensitive. The file to keep
    // is matched by name alone, whatever folder its path gives.
    if (!(keep && name == keep_name) && name.compare(0, 13, "varo-desktop-") == 0) {
      std::error_code rm;
      // A file only: a folder of that name is not ours to empty.
      bool dir = fs::is_directory(fs::symlink_status(entry, rm));
      if (dir)
        rm = std::make_error_code(std::errc::is_a_directory);
      else if (!fs::remove(entry, rm) && !rm)
        rm = std::make_error_code(std::errc::no_such_file_or_directory);
      // The first entry that cannot be removed ends the sweep, and later leftovers stay.
      if (rm)
        return UpdateError::of(EK::InstallFailed, "清不掉上次留下的 " + entry.string() + "：" + rm.message());
    }
    it.increment(ec);
    if (ec) break;  // a listing that fails part-way ends the sweep as done
  }
  return Done{};
}

MarkerAge install_marker_fresh(const fs::path& staging, fs::file_time_type now) {
  std::error_code ec;
  auto at = fs::last_write_time(staging / "updating.json", ec);
  if (ec) return MarkerAge::Absent;
  // A marker dated in the future, for instance after the clock was set back, counts as fresh. The
  // limit itself is excluded: 599 seconds is fresh, 600 is stale.
  if (at > now || now - at < kMarkerFresh) return MarkerAge::Fresh;
  return MarkerAge::Stale;
}

}  // namespace varo_desktop::updater
