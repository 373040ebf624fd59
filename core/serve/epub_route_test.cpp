// The e-book route of the local service.
#include <gtest/gtest.h>

#include "core/serve/router.h"
#include "core/serve/state.h"

namespace varo::serve {
namespace {

TEST(CuratedEpub, ServiceRouteAnswersTheBookOrRefusesTheShape) {
  ServiceState state;
  Request r;
  r.method = "POST";
  r.path = "/api/epub";
  r.headers["content-type"] = "application/json";
  // The chapter carries both keys this request needs; the non-ASCII title and text also take UTF-8
  // through the route.
  r.body = R"({"title": "书", "chapters": [{"title": "一", "content_md": "正文"}]})";
  Response ok = router_build().dispatch(r, state);
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.content_type, "application/epub+zip");
  // A ZIP archive starts with the bytes "PK", so this tells a real container from an error text.
  EXPECT_EQ(ok.body.substr(0, 2), "PK");
  // Still valid JSON, but without `chapters`: the refusal is about shape, hence 422.
  r.body = R"({"title": "书"})";
  Response bad = router_build().dispatch(r, state);
  EXPECT_EQ(bad.status, 422) << bad.body;
}

}  // namespace
}  // namespace varo::serve
