/*
 * Runs the command-line program for one question and turns its JSON answer into a typed record.
 * The fetch functions supply the words of a question, the query functions pair them with a record
 * reader, and a shared template does the run, the parsing and the mapping of errors. Nothing is
 * kept between calls.
 */
#include "desktop/cli/shelf_queries.h"

#include <nlohmann/json.hpp>

#include "desktop/cli/live.h"

namespace fs = std::filesystem;

namespace varo_desktop::cli {
namespace {

// `read` is called inside the try block, so a reader reports an unfit answer by throwing. Its text
// and a JSON syntax error both come back as a Shape error.
template <class T, class F>
Result<T> query(const std::vector<std::string>& middle, const CancelHandle& token,
                std::optional<fs::path> program, F read) {
  std::vector<std::string> args{"library"};
  args.insert(args.end(), middle.begin(), middle.end());
  args.push_back("--json");
  if (!program) program = cli_locate();
  if (!program) return RunError::simple(RunError::Kind::Missing);
  auto r = cli_answer_run(*program, args, 60, token);
  // A failed run carries its RunError inside a larger error, and only that inner part goes to the
  // caller.
  if (!r.ok()) return std::move(r.error().error);
  try {
    return read(nlohmann::json::parse(r.value().json));
  } catch (const std::exception& e) {
    return RunError::shape(e.what());
  }
}

}  // namespace

Result<records::CardDetail> library_card_query(const std::vector<std::string>& middle,
                                               const CancelHandle& token, std::optional<fs::path> program) {
  return query<records::CardDetail>(middle, token, std::move(program), records::card_detail_read);
}

Result<records::Toc> library_topic_query(const std::vector<std::string>& middle, const CancelHandle& token,
                                         std::optional<fs::path> program) {
  return query<records::Toc>(middle, token, std::move(program), [](const nlohmann::json& v) {
    // Tested before toc_read so that an array gets its own message: `[[],[],[]]` is called a
    // "sequence", while a number, a string or null is called a "value".
    if (!v.is_object())
      throw records::ReadError(std::string("invalid type: ") + (v.is_array() ? "sequence" : "value") +
                               ", expected struct Toc");
    return records::toc_read(v);
  });
}

Result<records::Home> library_home_query(const std::vector<std::string>& middle, const CancelHandle& token,
                                         std::optional<fs::path> program) {
  return query<records::Home>(middle, token, std::move(program), records::home_read);
}

Result<records::CardDetail> card_detail_fetch(const std::string& library, const std::string& card,
                                              const CancelHandle& token) {
  return library_card_query({"card", library, card}, token);
}

Result<records::Toc> topic_contents_fetch(const std::string& folder, const CancelHandle& token) {
  return library_topic_query({"topic", folder}, token);
}

Result<records::Home> home_fetch(const std::string& library, const CancelHandle& token) {
  return library_home_query({"home", library, "--cached"}, token);
}

}  // namespace varo_desktop::cli
