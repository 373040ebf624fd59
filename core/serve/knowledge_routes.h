// The knowledge routes that call the service's compile model: one document
// into cards (/api/compile), a topic's health check (/api/review-book) and a
// topic composed from its materials (/api/compile-book). None keeps state.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/serve/router.h"

namespace varo::serve {

Answer compile_route(const nlohmann::json& body, const Request& r, ServiceState& s);
Answer review_book_route(const nlohmann::json& body, const Request& r, ServiceState& s);
Answer compile_book_route(const nlohmann::json& body, const Request& r, ServiceState& s);

struct ReviewChapter {
  std::string title, content_md;
};
struct ReviewCard {
  std::string kind, title;
};
struct ReviewNewItem {
  std::string title, summary;
};
// The review prompt: the fixed instructions, then the chapters (500
// characters each), the cards and the new materials.
std::string review_book_prompt(const std::vector<ReviewChapter>& chapters,
                               const std::vector<ReviewCard>& cards,
                               const std::vector<ReviewNewItem>& new_items);

struct BookItem {
  std::string item_id, title, summary;
};
struct BookCard {
  std::string kind, title, content;
};
struct BookRelation {
  std::string src, dst, kind;
};
// The system message (the instructions in `language`) and the user message.
std::string compile_book_system(const std::string& language);
std::string compile_book_user(const std::optional<std::string>& title, const std::vector<BookItem>& items,
                              const std::vector<BookCard>& cards, const std::vector<BookRelation>& relations);

}  // namespace varo::serve
