// A recording whose conversion into the library failed while its cloud
// transcription went on: `varo tasks resume --json --input <recording>`
// fills the entry the failure left instead of adding a second one, against
// the cloud stand-in's transcription tasks.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "core/items/item_record.h"
#include "core/media/test_audio_cloud.h"
#include "core/text/base64.h"
#include "core/upgrade/update.h"
#include "libs/platform/files.h"
#include "testing/http_stub.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/service.h"

namespace {
namespace fs = std::filesystem;
using json = nlohmann::json;
using varo::testing::StubRequest;
using varo::testing::StubResponse;

struct Rig {
  std::unique_ptr<standin::Service> service;
  varo::testing::HttpStub stub{[this](const StubRequest& q) {
    standin::Response r = service->handle({q.method, q.target, q.headers, q.body});
    return StubResponse{r.status, r.headers, r.body};
  }};
  varo::testing::VaroEnv env;
  fs::path lib;

  Rig() {
    service = std::make_unique<standin::Service>(stub.base_url());
    lib = env.dir() / "lib";
    fs::create_directories(lib / "docs");
    fs::create_directories(env.root() / "profiles/default");
    platform::write_replace(
        env.root() / "profiles/default/config.toml",
        "[auth]\naccess_token = \"vk-standin-e2e\"\n[account]\nvault_dir = \"" + lib.string() + "\"\n");
    env.env["ORAV_CLOUD_URL"] = stub.base_url();
    fs::create_directories(env.work());
  }
  // The item folders of the library: those holding an item record.
  std::vector<fs::path> entries() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(lib / "docs"))
      if (e.path().filename() == "item.json") out.push_back(e.path().parent_path());
    return out;
  }
  // A transcription task of `recording` at the stand-in, sent whole as a
  // conversion would; its id.
  std::string transcription_sent(const fs::path& recording) {
    const std::map<std::string, std::string> key{{"x-api-key", "vk-standin-e2e"}};
    const json created = json::parse(
        service
            ->handle(
                {"POST", "/v1/tasks", key,
                 json{{"type", "audio-transcribe"}, {"input", {{"filename", recording.filename()}}}}.dump()})
            .body);
    const std::string id = created["data"]["id"];
    const std::string bytes = platform::read_file(recording);
    auto headers = key;
    headers["tus-resumable"] = "1.0.0";
    headers["upload-length"] = std::to_string(bytes.size());
    headers["upload-metadata"] = "task_id " + varo::base64_encode(id);
    EXPECT_EQ(service->handle({"POST", "/v1/upload", headers, ""}).status, 201);
    headers.erase("upload-length");
    headers.erase("upload-metadata");
    headers["upload-offset"] = "0";
    EXPECT_EQ(service->handle({"PATCH", "/v1/upload/" + id, headers, bytes}).status, 204);
    return id;
  }
  // The entry a failed conversion of `recording` leaves: an item record with
  // the failure mark and the recording's size and digest, no body.
  fs::path failed_entry(const fs::path& recording, const std::string& key, const std::string& name) {
    const fs::path folder = lib / "docs" / "2024-01-01" / name;
    json record = varo::items::item_record_new(key, "document", "2024-01-01T00:00:00Z");
    record["convert_failed"] = {{"at", "2024-01-01T00:00:00Z"},
                                {"size", fs::file_size(recording)},
                                {"sha256", varo::upgrade::file_sha256_hex(recording)}};
    fs::create_directories(folder);
    platform::write_replace(folder / "item.json", record.dump());
    return folder;
  }
  varo::testing::RunResult resume(const std::string& id, const fs::path& input) const {
    return env.run({"tasks", "resume", id, "--json", "--input", input.string()});
  }
};

TEST(TranscriptReimport, AFetchedTranscriptionFillsTheFailedEntryOfItsRecording) {
  Rig rig;
  const fs::path wav = rig.env.write("standup.wav", varo::testing::silent_wav(800));
  const std::string id = rig.transcription_sent(wav);
  const fs::path entry = rig.failed_entry(wav, "7KQ2M9XA", "standup");
  const json before = json::parse(platform::read_file(entry / "item.json"));

  auto r = rig.resume(id, wav);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json receipt = json::parse(r.out);
  EXPECT_EQ(receipt["status"], "imported") << r.out;
  EXPECT_EQ(receipt["taskId"], id);
  EXPECT_EQ(receipt["item_id"], "7KQ2M9XA") << r.out;
  const fs::path body = receipt["output"].get<std::string>();
  EXPECT_EQ(body.parent_path(), entry) << r.out;
  EXPECT_NE(platform::read_file(body).find("收到录音「standup.wav」"), std::string::npos);
  // The same entry, its record kept (not seeded anew) and its failure mark gone.
  EXPECT_EQ(rig.entries(), std::vector<fs::path>{entry});
  const json after = json::parse(platform::read_file(entry / "item.json"));
  EXPECT_FALSE(after.contains("convert_failed")) << after.dump();
  EXPECT_EQ(after["id"], "7KQ2M9XA");
  EXPECT_EQ(after.at("added"), before.at("added")) << after.dump();
  // The recording is kept with the entry.
  bool kept = false;
  for (const auto& e : fs::recursive_directory_iterator(rig.lib))
    kept = kept || (e.path().filename() == "standup.wav" &&
                    platform::read_file(e.path()) == platform::read_file(wav));
  EXPECT_TRUE(kept);

  // Fetched again: already there, nothing written.
  auto again = rig.resume(id, wav);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(json::parse(again.out),
            (json{{"output", body.string()}, {"status", "already_imported"}, {"taskId", id}}));
  EXPECT_EQ(rig.entries().size(), 1u);
}

TEST(TranscriptReimport, WithoutAFailedEntryOfItsOwnTheTranscriptionLandsAsANewOne) {
  Rig rig;
  const fs::path wav = rig.env.write("standup.wav", varo::testing::silent_wav(800));
  // Another recording's failed entry is not this one's.
  const fs::path other = rig.env.write("other.wav", varo::testing::silent_wav(1200));
  const fs::path other_entry = rig.failed_entry(other, "8MQ2M9XB", "other");
  const std::string other_record = platform::read_file(other_entry / "item.json");
  const std::string id = rig.transcription_sent(wav);

  auto r = rig.resume(id, wav);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json receipt = json::parse(r.out);
  ASSERT_EQ(receipt["status"], "imported") << r.out;
  const fs::path body = receipt["output"].get<std::string>();
  EXPECT_EQ(body.filename(), "standup.md");
  EXPECT_NE(body.parent_path(), other_entry);
  EXPECT_NE(receipt["item_id"], "8MQ2M9XB");
  EXPECT_EQ(rig.entries().size(), 2u);
  EXPECT_EQ(platform::read_file(other_entry / "item.json"), other_record) << "the other entry is untouched";
}

}  // namespace
