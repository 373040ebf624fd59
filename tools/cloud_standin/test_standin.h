// The stand-in service behind a loopback stub server, for the tools' tests.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "testing/http_stub.h"
#include "testing/run_varo.h"
#include "tools/cloud_standin/service.h"

namespace standin::testing {

struct StandIn {
  std::unique_ptr<standin::Service> service;
  varo::testing::HttpStub stub{[this](const varo::testing::StubRequest& q) {
    standin::Response r = service->handle({q.method, q.target, q.headers, q.body});
    return varo::testing::StubResponse{r.status, r.headers, r.body};
  }};
  StandIn() { service = std::make_unique<standin::Service>(stub.base_url()); }
  // One request straight to the service, signed with the stand-in's first key.
  standin::Response call(const std::string& method, const std::string& target, const std::string& body = "{}",
                         std::map<std::string, std::string> headers = {{"x-api-key", "vk-standin-1"}}) {
    return service->handle({method, target, std::move(headers), body});
  }
};

// The stand-in with a program environment signed in against it.
struct SignedIn {
  StandIn standin;
  varo::testing::VaroEnv env;
  SignedIn() {
    env.env["ORAV_CLOUD_URL"] = standin.stub.base_url();
    env.env["ORAV_TOKEN"] = "vk-standin-e2e";
  }
};

}  // namespace standin::testing
