/*
 * Checks which arXiv identifier is taken from a document's source address and text, using a table
 * of inputs and expected results.
 */
#include "core/pdf/metadata_enrich.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

TEST(ArxivIdInDocument, SourceAddressThenStamp) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> source;
    std::optional<std::string> id;
  };
  // The expected identifiers carry no version suffix: "v2" and "v5" are dropped. The last row puts
  // a valid stamp behind 7000 characters, where it must no longer be found.
  const Case cases[] = {
      {"stamp", "Title\n\narXiv:2101.00001v2 [cs.CL] 5 Jan 2021\n", std::nullopt, "2101.00001"},
      {"stamp any case", "ARXIV:1706.03762.", std::nullopt, "1706.03762"},
      {"old style", "arXiv:hep-th/9901001v1", std::nullopt, "hep-th/9901001"},
      {"source address wins", "arXiv:2101.00001", "https://arxiv.org/abs/1706.03762v5", "1706.03762"},
      {"other source", "no stamp here", "https://example.org/paper.pdf", std::nullopt},
      {"not an identifier", "see arXiv: the preprint server", std::nullopt, std::nullopt},
      {"too far in", std::string(7000, 'x') + " arXiv:2101.00001", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(arxiv_id_in_document(c.body, c.source), c.id) << c.name;
}

}  // namespace
}  // namespace varo
