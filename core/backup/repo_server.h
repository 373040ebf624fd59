// The repository's storage as the engine sees it: a server on the loopback
// interface that speaks the engine's REST storage protocol, admits only the
// holder of a credential made fresh for each run, and keeps every file in
// the account's cloud storage through the backup client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varo {

class BackupClient;

class RepoServer {
 public:
  RepoServer(BackupClient& client, int64_t generation);
  ~RepoServer();
  RepoServer(const RepoServer&) = delete;
  RepoServer& operator=(const RepoServer&) = delete;

  // The repository address with its credential: for the engine's
  // environment only, never for a command line or a log.
  std::string repository() const;
  // The full id of the last snapshot the engine wrote through this server.
  std::string written_snapshot() const;
  // When set, listing the keys gives only these names.
  void key_filter_set(std::vector<std::string> names);
  // Stops accepting, ends open connections and joins every thread.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varo
