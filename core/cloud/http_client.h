// The one way requests to the cloud service (or another configured service
// address) are made: the product's User-Agent on every request, and no proxy
// for addresses on this computer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ai/http_post.h"

namespace varo {

// "varo-cli/{version} ({os})" with "; desktop/{v}" when ORAV_DESKTOP_VERSION
// is acceptable; computed once per process.
const std::string& cloud_user_agent();

// True when the address's host is this computer: "localhost" (one trailing
// dot allowed, any case), 127.0.0.0/8, 0.0.0.0, ::1, :: or an IPv4-mapped
// loopback. An address without a scheme is read with "http://" before it.
bool base_url_is_own_machine(const std::string& base_url);

// Whether the account key may travel to this address: https, or any
// address on this computer.
bool key_transport_allowed(const std::string& base_url);

struct MultipartFile {
  std::string field;  // form field name
  std::string file_name;
  std::string content_type;
  const std::string* data = nullptr;  // borrowed for the request
};

// A form of text fields and one file part whose bytes are read in pieces
// as they are sent, so a large body is never assembled in memory.
struct StreamedForm {
  std::vector<std::pair<std::string, std::string>> fields;  // in order, before the file
  std::string file_field;
  std::string file_name;
  std::string content_type;
  uint64_t size = 0;  // the file part's declared length
  // Copies the bytes from `offset` into `out` (at most `max`); the count.
  std::function<size_t(uint64_t offset, char* out, size_t max)> read;
};

class CloudHttpClientBuilder;
CloudHttpClientBuilder cloud_http_client_builder(const std::string& base_url);

class CloudHttpClient {
 public:
  // Sends one request; transport failures come back as HttpFailure.
  // `timeout` overrides the client's request time-out for this request.
  HttpResult send(const std::string& method, const std::string& url,
                  const std::map<std::string, std::string>& headers, const std::string& body = {},
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;
  // POST as multipart/form-data with one file part.
  HttpResult send_multipart(const std::string& url, const std::map<std::string, std::string>& headers,
                            const MultipartFile& file) const;
  // POST of a streamed form; `timeout` as for send().
  HttpResult send_form(const std::string& url, const std::map<std::string, std::string>& headers,
                       const StreamedForm& form,
                       std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

  // A copy whose requests end at once when `stopped` answers true while they
  // are in flight (it is asked about twenty times a second); the failure
  // then says `aborted`. A request ended so may still have reached the
  // service. Every client's request also ends at once when the attempt that
  // sent it is cancelled.
  CloudHttpClient stoppable(std::function<bool()> stopped) const;

  const std::string& user_agent() const { return user_agent_; }
  bool proxy_off() const { return proxy_off_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  HttpSendOptions options(std::optional<std::chrono::milliseconds> timeout) const;
  friend class CloudHttpClientBuilder;
  friend CloudHttpClientBuilder cloud_http_client_builder(const std::string& base_url);
  std::string user_agent_;
  bool proxy_off_ = false;
  std::chrono::milliseconds timeout_{0};          // 0: none
  std::chrono::milliseconds connect_timeout_{0};  // 0: the library's default
  size_t max_body_ = size_t(1) << 30;             // replies larger than this fail
  std::function<bool()> stopped_;
};

class CloudHttpClientBuilder {
 public:
  CloudHttpClientBuilder& timeout(std::chrono::milliseconds t) {
    client_.timeout_ = t;
    return *this;
  }
  CloudHttpClientBuilder& connect_timeout(std::chrono::milliseconds t) {
    client_.connect_timeout_ = t;
    return *this;
  }
  // Never through a proxy, whatever the environment says.
  CloudHttpClientBuilder& no_proxy() {
    client_.proxy_off_ = true;
    return *this;
  }
  CloudHttpClientBuilder& max_body(size_t bytes) {
    client_.max_body_ = bytes;
    return *this;
  }
  CloudHttpClient build() const { return client_; }

 private:
  friend CloudHttpClientBuilder cloud_http_client_builder(const std::string& base_url);
  CloudHttpClient client_;
};

// A builder with the User-Agent set and, for an address on this computer,
// the proxy switched off. Callers add their time-outs. Never fails.
CloudHttpClientBuilder cloud_http_client_builder(const std::string& base_url);

}  // namespace varo
