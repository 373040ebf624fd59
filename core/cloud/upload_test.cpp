#include "core/cloud/upload.h"

#include <gtest/gtest.h>

#include "core/error/error.h"

namespace varo {
namespace {

TEST(Upload, AddressJoinsWithOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  };
  for (const Case& c : {Case{"https://a.example/", "/v1/x", "https://a.example/v1/x"},
                        Case{"https://a.example//", "v1/x", "https://a.example/v1/x"},
                        Case{"https://a.example", "//v1/x", "https://a.example/v1/x"}}) {
    UploadTarget t;
    t.base_url = c.base;
    t.path = c.path;
    EXPECT_EQ(upload_url(t), c.url) << c.base << " + " << c.path;
  }
}

TEST(Upload, FileNameKeepsOnlyLettersAndDigits) {
  EXPECT_EQ(upload_file_name_header("录音 1.m4a"), "%E5%BD%95%E9%9F%B3%201%2Em4a");
  EXPECT_EQ(upload_file_name_header("a-b_c"), "a%2Db%5Fc");
}

TEST(Upload, ZstdRoundTrip) {
  std::string pcm(100000, '\0');
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>(i % 7);
  const std::string frame = zstd_compress(pcm, 3);
  EXPECT_LT(frame.size(), pcm.size());
  EXPECT_EQ(zstd_decompress(frame), pcm);
  EXPECT_THROW(zstd_decompress("not a frame"), Error);
}

TEST(Upload, FailureMessagesByWhatTheTransportSaid) {
  struct Case {
    const char* failure;
    const char* starts;
  };
  for (const Case& c :
       {Case{"Connection reset by proxy", "网络连接失败：代理/VPN 隧道错误。"},
        Case{"CONNECT tunnel failed, response 403", "网络连接失败：代理/VPN 隧道错误。"},
        Case{"operation timed out while connecting", "网络连接失败：无法连接到 varo 服务。"},
        Case{"Operation timed out after 3600000 milliseconds", "网络连接超时：服务器响应时间过长。"},
        Case{"SSL certificate problem", "上传请求失败"}}) {
    const Error e = upload_error_message(c.failure, "https://cloud.example/");
    EXPECT_EQ(e.message().rfind(c.starts, 0), 0u) << c.failure << " → " << e.message();
    EXPECT_NE(e.alternate().find(c.failure), std::string::npos) << c.failure;
  }
  const Error proxy = upload_error_message("proxy refused", "https://cloud.example:8443/api");
  EXPECT_NE(proxy.message().find("NO_PROXY=cloud.example varo <文件>"), std::string::npos) << proxy.message();
  const Error connect = upload_error_message("could not connect", "https://cloud.example/");
  EXPECT_NE(connect.message().find("curl https://cloud.example/health"), std::string::npos)
      << connect.message();
}

TEST(Upload, ProxyFailureIsSentOnceMoreWithoutProxies) {
  UploadTarget t;
  t.base_url = "https://cloud.example";
  t.path = "/up";
  struct Case {
    std::vector<std::optional<std::string>> answers;  // none: a reply; text: that failure
    size_t sends;
    std::optional<std::string> error_starts;
  };
  const std::vector<Case> cases = {
      {{std::nullopt}, 1, std::nullopt},
      {{"Received HTTP code 407 from proxy after CONNECT", std::nullopt}, 2, std::nullopt},
      {{"proxy gone", "Operation timed out"}, 2, "网络连接超时"},
      {{"dns error: no such host"}, 1, "上传请求失败"},
  };
  for (const auto& c : cases) {
    std::vector<bool> no_proxy;
    UploadSender send = [&](const UploadTarget&, const std::string& url, const std::string& body,
                            uint64_t size, bool off) {
      EXPECT_EQ(url, "https://cloud.example/up");
      EXPECT_EQ(body, "zz");
      EXPECT_EQ(size, 9u);
      const auto& a = c.answers[no_proxy.size()];
      no_proxy.push_back(off);
      if (!a) return HttpResult{HttpReply{200, {}, "ok"}, {}};
      HttpResult r;
      r.failure.text = *a;
      return r;
    };
    std::optional<std::string> error;
    try {
      EXPECT_EQ(upload_with_proxy_fallback(t, upload_url(t), "zz", 9, send).body, "ok");
    } catch (const Error& e) {
      error = e.message();
    }
    ASSERT_EQ(no_proxy.size(), c.sends) << c.answers.size();
    EXPECT_FALSE(no_proxy[0]);
    if (c.sends == 2) {
      EXPECT_TRUE(no_proxy[1]);
    }
    EXPECT_EQ(error.has_value(), c.error_starts.has_value());
    if (error && c.error_starts) {
      EXPECT_EQ(error->rfind(*c.error_starts, 0), 0u) << *error;
    }
  }
}

}  // namespace
}  // namespace varo
