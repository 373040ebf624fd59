// A recording whose conversion into the library failed while its cloud
// transcription went on: `varo tasks resume --json --input <recording>`
// fills the entry the failure left instead of adding a second one, against
// the cloud stand-in's transcription tasks.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "core/items/item_record.h"
#include "core/text/base64.h"
#include "core/upgrade/update.h"
#include "libs/platform/file_lock.h"
#include "libs/platform/files.h"
#include "testing/fake_audio_cloud.h"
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
  // While set, the service reports every transcription it is asked about as
  // failed, as when it could not read the recording.
  std::atomic<bool> transcriptions_fail{false};
  varo::testing::HttpStub stub{[this](const StubRequest& q) {
    if (transcriptions_fail && q.method == "GET" && q.target.rfind("/v1/tasks/", 0) == 0)
      return StubResponse::json(
          R"({"data":{"id":"x","status":"failed","error":{"code":"ASR_INPUT_REJECTED","message":"听不出内容"}}})");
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
  // Converts `recording` into the library while the service fails it: the
  // run fails and leaves the recording's entry, marked as not converted.
  fs::path failed_conversion(const fs::path& recording) {
    transcriptions_fail = true;
    auto r = env.run({recording.string(), "--engine", "cloud", "-y", "--json"});
    transcriptions_fail = false;
    EXPECT_NE(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("听不出内容"), std::string::npos) << r.err;
    const auto found = entries();
    EXPECT_EQ(found.size(), 1u) << r.err;
    if (found.size() != 1) return {};
    EXPECT_NE(r.err.find("这份没转成，条目留在库里，可以再转一次：" + found[0].string()), std::string::npos)
        << r.err;
    return found[0];
  }
  // The index's writer lock, in the profile's cache.
  fs::path index_lock() const {
    for (const auto& e : fs::directory_iterator(env.root() / "profiles/default/cache/library"))
      if (e.path().extension() == ".sqlite") return fs::path(e.path()).replace_extension(".lock");
    return {};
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

// The whole road: a conversion into the library fails, its entry stays with
// the failure mark, and the transcription fetched later lands in that entry.
TEST(TranscriptReimport, AConversionThatFailedLeavesTheEntryTheFetchedTranscriptionFills) {
  Rig rig;
  const fs::path wav = rig.env.write("standup.wav", varo::testing::silent_wav(800));
  const fs::path entry = rig.failed_conversion(wav);
  ASSERT_FALSE(entry.empty());
  const json failed = json::parse(platform::read_file(entry / "item.json"));
  ASSERT_TRUE(failed.contains("convert_failed")) << failed.dump();
  EXPECT_EQ(failed["convert_failed"]["name"], "standup.wav");
  EXPECT_EQ(failed["convert_failed"]["size"], fs::file_size(wav));
  EXPECT_EQ(failed["convert_failed"]["sha256"], varo::upgrade::file_sha256_hex(wav));
  EXPECT_FALSE(fs::exists(entry / "standup.md"));

  const std::string id = rig.transcription_sent(wav);
  auto r = rig.resume(id, wav);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const json receipt = json::parse(r.out);
  EXPECT_EQ(receipt["status"], "imported") << r.out;
  EXPECT_EQ(receipt["item_id"], failed["id"]) << r.out;
  EXPECT_EQ(fs::path(receipt["output"].get<std::string>()).parent_path(), entry) << r.out;
  EXPECT_EQ(rig.entries(), std::vector<fs::path>{entry});
  const json after = json::parse(platform::read_file(entry / "item.json"));
  EXPECT_FALSE(after.contains("convert_failed")) << after.dump();
  EXPECT_EQ(r.err.find("没能清掉"), std::string::npos) << r.err;
}

// When the entries that never converted cannot be looked up as the import
// wants, it says so: a busy index is read as last reconciled (the entry is
// still found), an index that cannot be opened and a recording whose path
// cannot be recognised land the transcription as a new entry.
TEST(TranscriptReimport, WhatTheLookupOfTheFailedEntryCannotDoIsSaid) {
  enum class Trouble { IndexBusy, IndexUnusable, RecordingUnknown };
  struct Case {
    Trouble trouble;
    std::string warning;
    bool into_entry;
  } cases[] = {
      {Trouble::IndexBusy, "⚠️  库的索引正忙（", true},
      {Trouble::IndexUnusable, "没转成的条目查不了（", false},
      {Trouble::RecordingUnknown, "⚠️  这份原件的路径认不出（", false},
  };
  for (const auto& c : cases) {
    Rig rig;
    const fs::path wav = rig.env.write("standup.wav", varo::testing::silent_wav(800));
    const fs::path entry = rig.failed_conversion(wav);
    ASSERT_FALSE(entry.empty());
    const std::string record = platform::read_file(entry / "item.json");
    const std::string id = rig.transcription_sent(wav);
    std::optional<platform::FileLock> held;
    fs::path named = wav;
    switch (c.trouble) {
      case Trouble::IndexBusy:
        held = platform::FileLock::try_acquire(rig.index_lock());
        ASSERT_TRUE(held);
        break;
      case Trouble::IndexUnusable: {
        const fs::path cache = rig.env.root() / "profiles/default/cache/library";
        fs::remove_all(cache);
        platform::write_replace(cache, "not a folder");
        break;
      }
      case Trouble::RecordingUnknown:
        named = rig.env.work() / "elsewhere" / "standup.wav";
        break;
    }
    auto r = rig.resume(id, named);
    held.reset();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    const fs::path body = json::parse(r.out)["output"].get<std::string>();
    if (c.into_entry) {
      EXPECT_NE(r.err.find("），按上次对账的样子认没转成的条目，刚留下的可能认不出"), std::string::npos)
          << r.err;
      EXPECT_EQ(body.parent_path(), entry) << r.out;
      EXPECT_EQ(rig.entries(), std::vector<fs::path>{entry});
    } else {
      EXPECT_NE(body.parent_path(), entry) << r.out;
      EXPECT_EQ(rig.entries().size(), 2u);
      EXPECT_EQ(platform::read_file(entry / "item.json"), record) << "the failed entry is untouched";
    }
    if (c.trouble == Trouble::RecordingUnknown) {
      EXPECT_NE(r.err.find(named.string() + "），收不进点名的那一条，另收成新的条目"), std::string::npos)
          << r.err;
    }
  }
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
