// Topic folders in a library: the introduction `_index.md` and the chapter
// notes, the state file `.varo-topic.json` with the fingerprints that tell
// whether the user edited the topic since it landed, landing a cloud topic
// into a hidden staging folder, and placing a landed folder under its name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/knowledge/job_client.h"

namespace varo::knowledge {

// The introduction in memory: the front matter mapping (file order kept) and
// the text after the block as read.
struct TopicIntro {
  fs::path dir;
  std::shared_ptr<nlohmann::ordered_json> front_matter;
  std::string body;
};

TopicIntro topic_intro_read(const fs::path& folder);
void topic_intro_write(const TopicIntro& intro);
// A non-empty string value or a number's text.
std::optional<std::string> front_matter_text(const nlohmann::ordered_json& fm, std::string_view key);
std::vector<std::string> front_matter_text_list(const nlohmann::ordered_json& fm, std::string_view key);
// Sets (a new key goes last) or, with none, removes a string value.
void front_matter_set_text(nlohmann::ordered_json& fm, const std::string& key,
                           const std::optional<std::string>& value);
std::optional<std::string> topic_new_version_of(const TopicIntro& intro);
std::optional<std::string> topic_id(const TopicIntro& intro);
// The intro's title, else the folder's own name.
std::string topic_title(const TopicIntro& intro);
std::string topic_folder_slug(std::string_view title);

// Relative path -> fingerprint of every content file (hidden entries skipped).
std::map<std::string, std::string> topic_fingerprints(const fs::path& folder);
// Whether the folder still holds exactly what its state file recorded.
bool topic_unchanged(const fs::path& folder);

// Writes through a temporary file beside `path` renamed over it.
void file_write_atomic(const fs::path& path, std::string_view bytes);

struct TopicLandRequest {
  std::string record;  // the cloud topic record, JSON text
  std::vector<std::string> sources;
  std::optional<std::vector<std::string>> source_items;
  std::optional<std::string> new_version_of;
  std::optional<TopicIntro> old_intro;
};
// One chapter's body as the cloud holds it.
struct ChapterBody {
  std::string content;
  std::optional<uint64_t> version;
};
// The bodies of the chapters `ids`, up to eight requests at a time in list
// order; the first failure fails the whole fetch. Throws Error.
std::map<std::string, ChapterBody> chapter_bodies_fetch(const CloudContext& c,
                                                        const std::vector<std::string>& ids);

struct TopicLanded {
  fs::path staging;
  std::string title;
  uint64_t chapters = 0;
};
// Builds the whole topic in a hidden staging folder of `root`'s topics
// folder; a failure leaves the staging folder and names it.
TopicLanded topic_land(const fs::path& root, const CloudContext& c, const TopicLandRequest& r);
// Moves `source` into the topics folder under the first free name of the title.
fs::path topic_place(const fs::path& root, const fs::path& source, const std::string& title);
// Places `source` beside `other` and marks it as a new version of it.
fs::path topic_place_as_version(const fs::path& root, const fs::path& source, const fs::path& other);

// Crash tests: called with the name of each step of landing and swapping
// just after it is done.
void set_topic_fault_hook(std::function<void(std::string_view step)> hook);
void topic_fault(std::string_view step);

}  // namespace varo::knowledge
