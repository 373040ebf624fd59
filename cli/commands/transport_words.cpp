/*
 * Turns a failure text into a fixed Chinese phrase by table lookup, with redaction as the
 * fallback.
 */
#include "cli/commands/transport_words.h"

#include <utility>

#include "core/text/redact.h"

namespace varo::cli {

std::string transport_words(const std::string& text) {
  static const std::pair<const char*, const char*> kWords[] = {
      {"Couldn't resolve host name", "域名解析不出来"},
      {"Couldn't resolve proxy name", "代理的域名解析不出来"},
      {"Couldn't connect to server", "服务器没有应答"},
      {"Timeout was reached", "等了太久没有回音"},
      {"SSL connect error", "加密连接没建起来"},
      {"Failure when receiving data from the peer", "收数据时断了"},
  };
  // The whole text must match; with detail appended it falls through to redact_text.
  for (const auto& [from, to] : kWords)
    if (text == from) return to;
  return redact_text(text);
}

}  // namespace varo::cli
