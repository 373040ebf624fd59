/*
 * Decides whether a cloud step may run, from the policy files of the libraries involved.
 * cloud_allowed_check collects library roots through library_root_of, has library_policy_read load
 * each policy and returns the first error that local_only_refusal builds. Reading leans towards
 * refusal: a policy file that is present but cannot be understood blocks cloud steps, while an
 * absent one allows them. Nothing is cached, so each check sees the files as they are on disk.
 */
#include "cli/dispatch/library_policy.h"

#include <nlohmann/json.hpp>

#include <set>

#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo::cli {

namespace fs = std::filesystem;

namespace {

struct LocalOnlyRefusal {
  std::string text;
  std::string message() const { return text; }
  const char* code() const { return "local_only"; }
};

const char* purpose_text(CloudPurpose p) {
  switch (p) {
    case CloudPurpose::Recognition:
      return "云端识别";
    case CloudPurpose::Transcription:
      return "云端转录";
    case CloudPurpose::Generation:
      return "云端生成";
    case CloudPurpose::HotWords:
      return "从文档里提取热词";
    case CloudPurpose::Lookup:
      return "联网查文献信息";
    case CloudPurpose::Backup:
      return "备份到云端";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new purpose has no text.
  return "";
}

// A quote cannot be escaped inside single quotes in a POSIX shell, so each one closes the string,
// adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string single_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

LibraryPolicy library_policy_read(const fs::path& library) {
  LibraryPolicy p;
  p.library = library;
  const fs::path file = library / ".varo" / "policy.json";
  std::error_code ec;
  // Only a definite absence counts as no policy. If the lookup itself fails, ec is set and the
  // code goes on to the read instead of allowing the cloud.
  if (!fs::exists(file, ec) && !ec) return p;
  auto unusable = [&](std::string note) {
    p.note = std::move(note);
    p.local_only = true;
    return p;
  };
  std::string text;
  try {
    text = platform::read_file(file);
  } catch (const std::exception& e) {
    return unusable("读不出 " + file.string() + "：" + e.what());
  }
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    return unusable(file.string() + " 读不懂：" + e.what());
  }
  if (!j.is_object()) return unusable(file.string() + " 读不懂：不是一个对象");
  // A missing format is accepted, but "1", 1.0 and -1 are not. This comes before processing is
  // looked at, so format 2 stays local only even when it says allow_cloud.
  if (j.contains("format") && !(j["format"].is_number_unsigned() && j["format"].get<uint64_t>() == 1))
    return unusable(file.string() + " 是新版 varo 写的（格式 " + j["format"].dump() + "），请升级 varo");
  if (!j.contains("processing")) return p;
  const auto& v = j["processing"];
  if (v.is_string() && v.get<std::string>() == "allow_cloud") return p;
  if (v.is_string() && v.get<std::string>() == "local_only") {
    p.local_only = true;
    return p;
  }
  // Matching is exact, so "Local_Only" ends up here and still blocks the cloud.
  return unusable(file.string() + " 里的 processing 值不认识：" +
                  (v.is_string() ? v.get<std::string>() : v.dump()));
}

std::optional<fs::path> library_root_of(const fs::path& path) {
  std::error_code ec;
  // Resolves symbolic links, so a linked document belongs to the library where its target lies. A
  // path that does not exist has no library.
  fs::path p = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  // Starts at the path itself, so a library root finds itself, and the nearest library wins when
  // they are nested. The filesystem root is its own parent, which ends the loop.
  for (fs::path cur = p;; cur = cur.parent_path()) {
    if (fs::exists(cur / ".varo" / "library.json", ec)) return cur;
    if (cur == cur.parent_path()) return std::nullopt;
  }
}

std::optional<Error> local_only_refusal(CloudPurpose purpose, const LibraryPolicy& policy,
                                        const std::optional<std::string>& caller_message) {
  if (!policy.local_only) return std::nullopt;
  const std::string lib =
      policy.library.empty() ? std::string("这个库") : "这个库（" + policy.library.string() + "）";
  std::string m = policy.note ? lib + "的处理方式无法读取（" + *policy.note + "），暂按仅本地处理："
                              : lib + "设为仅本地处理，";
  m += std::string("这一步要") + purpose_text(purpose) + "，已暂停。";
  if (caller_message) m += *caller_message;
  const std::string cmd =
      policy.library.empty()
          ? std::string("varo library policy <库> --set allow-cloud")
          : "varo library policy " + single_quoted(policy.library.string()) + " --set allow-cloud";
  m += "要用云端，先在设置中关闭「仅本地处理」（或 `" + cmd + "`）。";
  return Error::of(LocalOnlyRefusal{m});
}

std::optional<Error> cloud_allowed_check(CloudPurpose purpose, const std::vector<fs::path>& inputs,
                                         const std::optional<fs::path>& active_library,
                                         const std::optional<std::string>& caller_message) {
  std::vector<fs::path> libraries;
  std::set<fs::path> seen;
  if (active_library) {
    libraries.push_back(*active_library);
    seen.insert(*active_library);
  }
  // insert reports true only for a new root, so many inputs from one library cost one policy read.
  for (const auto& in : inputs)
    if (auto root = library_root_of(in); root && seen.insert(*root).second) libraries.push_back(*root);
  for (const auto& lib : libraries)
    if (auto refusal = local_only_refusal(purpose, library_policy_read(lib), caller_message)) return refusal;
  return std::nullopt;
}

}  // namespace varo::cli
