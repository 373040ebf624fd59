// The stand-in's knowledge service: Markdown materials, card jobs with
// idempotency keys, polling, stopping, lookup by key, the content match of a
// job's documents, and the cards. Cards come from the materials' own
// headings and the sentences below them, so the same section in two
// documents is one card.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "tools/cloud_standin/service.h"

namespace standin {

class KnowledgeJobs {
 public:
  using KeyCheck = std::function<bool(const std::string&)>;
  explicit KnowledgeJobs(KeyCheck key_valid) : key_valid_(std::move(key_valid)) {}
  // Answers the knowledge routes below "/v1" and the capability list of the
  // whole service; none for other paths.
  std::optional<Response> handle(const Request& r, const std::string& path);

  // Jobs started and charged (a job found again by its key is not charged again).
  unsigned long charges() const;
  // Polls a job answers "running" before it completes (0: done at the first poll).
  void set_running_polls(unsigned polls);
  // Polls a stopped job still answers "running" before it reports the stop
  // (a cloud that takes a while to stop).
  void set_cancel_lag(unsigned polls);
  // Jobs that end "failed" (with this cost made, 0 for none) instead of completing.
  void set_fail(std::optional<unsigned long> actual_cost);
  // The capability words and limits (JSON text, empty: none sent).
  void set_capabilities(std::vector<std::string> names, std::string limits_json);
  // An edit of a topic made elsewhere: its content version moves on.
  void book_touch(const std::string& book_id);

 private:
  struct Card {
    std::string id, kind, title, markdown;
  };
  struct Item {
    std::string text;
    std::vector<Card> cards;
  };
  struct Job {
    std::string id, key;
    std::vector<std::string> items;
    unsigned polls = 0, polls_since_cancel = 0;
    bool cancelled = false, done = false;
    bool topic = false, update = false, done_book = false;
    std::string title, book, base_version;
    std::string synthesis;  // the content of a synthesis job, JSON text
  };
  struct Chapter {
    std::string id, title, parent, content;
  };
  struct Book {
    std::string id, title, description;
    std::vector<std::string> items;
    unsigned version = 1;
    std::vector<Chapter> chapters;
  };
  void book_build(Book& b);
  Response poll(Job& j);
  Response start(const Request& r, bool topic);
  Response job_route(const Request& r, const std::string& rest, bool topic);
  void book_make(Job& j);
  std::map<std::string, Book> books_;

  KeyCheck key_valid_;
  mutable std::mutex mu_;
  std::map<std::string, Item> items_;
  std::map<std::string, Job> jobs_;
  std::map<std::string, std::string> by_key_;
  unsigned long charges_ = 0, counter_ = 0;
  unsigned running_polls_ = 0, cancel_lag_ = 0;
  std::optional<unsigned long> fail_cost_;
  std::vector<std::string> capabilities_{"assist_estimate", "job_items", "topic_direct",
                                         "topic_update_direct"};
  std::string limits_ = R"({"topic_docs":50})";
};

// The cards a Markdown text gives: one per heading with the first two
// sentences below it; a text without headings gives one card of its first
// sentence.
std::vector<std::pair<std::string, std::string>> knowledge_sections(const std::string& text);
// Every heading of a text with its level and the first two sentences below it.
std::vector<std::tuple<int, std::string, std::string>> knowledge_outline(const std::string& text);

}  // namespace standin
