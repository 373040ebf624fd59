// The stand-in cloud service's answers, independent of the transport: the
// device-code sign-in, API keys, the account and the AI gateway.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace standin {

class RecognitionTasks;
class KnowledgeJobs;
class BackupStore;
class WholeJobs;

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct Response {
  int status = 200;
  std::string body;
  std::map<std::string, std::string> headers;
};

class Service {
 public:
  explicit Service(std::string base);
  ~Service();
  Response handle(const Request& r);
  // The folder the update server's files are served from: "version.json"
  // and the packages it names, under "/varo/". Empty: no releases.
  void set_releases_dir(std::string dir);
  // Consent records are answered 403 while set (the account may not consent).
  void set_consent_refused(bool refused);
  // What the gateway charged so far (a replay charges nothing), how many
  // calls it charged, how many it answered as replays, and how many pages
  // the proofreading endpoint corrected.
  uint64_t charged_mc();
  uint64_t charged_calls();
  uint64_t replays();
  uint64_t proofread_pages();
  // The knowledge service's jobs, cards and charges.
  KnowledgeJobs& knowledge() { return *knowledge_; }
  // The account's cloud backup.
  BackupStore& backup();
  // Whole-file transcription jobs and their uploads.
  WholeJobs& whole();
  // Segments the segment endpoint transcribed.
  unsigned long segments_transcribed();

 private:
  Response chat(const Request& r);
  Response proofread(const Request& r);
  Response assist(const Request& r, const std::string& kind);
  Response saved_configs(const Request& r, const std::string& path);
  Response estimate(const Request& r);
  Response transcribe_segment(const Request& r);
  bool key_valid(const std::string& key);

  Response release_file(const std::string& name);
  Response hotwords(const Request& r, const std::string& path);
  Response consent(const Request& r, const std::string& path);

  struct HotwordItem {
    std::string id, term, category;
    unsigned long frequency = 1;
  };
  struct HotwordLib {
    std::string id, name, title;
    std::vector<HotwordItem> items;
  };

  std::string base_;
  std::string releases_dir_;
  std::mutex mu_;
  unsigned long counter_ = 0;
  std::set<std::string> sessions_;
  std::set<std::string> deleted_keys_;
  std::unique_ptr<RecognitionTasks> tasks_;
  std::unique_ptr<KnowledgeJobs> knowledge_;
  std::unique_ptr<BackupStore> backup_;
  std::unique_ptr<WholeJobs> whole_;
  unsigned long segments_transcribed_ = 0;
  std::map<std::string, int> rate_limited_;  // user text -> 429 replies given
  std::set<std::string> refused_once_;       // user texts refused once already
  std::vector<HotwordLib> hotword_libs_{{"lib-main", "main", "默认词库", {}}};
  std::map<std::string, std::set<std::string>> consents_;  // key -> features consented
  bool consent_refused_ = false;
  uint64_t charged_mc_ = 0, charged_calls_ = 0, replays_ = 0, proofread_pages_ = 0;
  std::map<std::string, std::string> answered_;  // job and body -> the reply charged for
};

}  // namespace standin
