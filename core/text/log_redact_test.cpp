// What the log redaction masks and what it keeps, one table of cases.
#include "core/text/log_redact.h"

#include <gtest/gtest.h>

namespace {

using varo::log_redact;
using varo::log_redact_path;

struct Case {
  const char* name;
  std::string in;
  std::string home;
  std::string out;
  size_t secrets, emails, paths;
};

TEST(LogRedact, Table) {
  const std::string letters40(40, 'a');
  const std::string mixed40 = std::string(39, 'a') + "7";
  const Case cases[] = {
      {"password value", "login password=hunter2 ok", "", "login password=‹已打码› ok", 1, 0, 0},
      {"authorization with bearer taken whole", "Authorization: Bearer abc.def-123", "",
       "Authorization: ‹已打码›", 1, 0, 0},
      {"quoted value with spaces", "secret = \"a b c\" done", "", "secret = ‹已打码› done", 1, 0, 0},
      {"bare bearer", "sent bearer tok_123", "", "sent ‹令牌›", 1, 0, 0},
      {"jwt", "jwt eyJhbGciOi.eyJzdWIiOi.SflKxwRJSM end", "", "jwt ‹令牌› end", 1, 0, 0},
      {"key prefix", "using sk-abcdefghijklmnop1234 now", "", "using ‹令牌› now", 1, 0, 0},
      {"letters only long run stays", "x " + letters40 + " y", "", "x " + letters40 + " y", 0, 0, 0},
      {"one digit makes it a token", "x " + mixed40 + " y", "", "x ‹令牌› y", 1, 0, 0},
      {"mangled symbol stays", "at _ZN4varo3cli8dispatch7run_abc123EEE", "",
       "at _ZN4varo3cli8dispatch7run_abc123EEE", 0, 0, 0},
      {"email", "mail to a.b+c@example.co.uk now", "", "mail to ‹邮箱› now", 0, 1, 0},
      {"unix user folder", "open /home/alice/proj/a.md failed", "", "open /home/‹用户›/‹4›/‹1›.md failed", 0,
       0, 2},
      {"unix home replaced", "open /home/alice/notes/x.txt", "/home/alice", "open ~/‹5›/‹1›.txt", 0, 0, 2},
      {"drive home, other case and slashes", "at c:/users/ALICE/Documents/a.pdf", "C:\\Users\\Alice",
       "at ~/Documents/‹1›.pdf", 0, 0, 1},
      {"drive home at end of line", "home is C:\\Users\\Alice", "C:\\Users\\Alice",
       "home is C:\\Users\\‹用户›", 0, 0, 0},
      {"windows path with a space", "D:\\Work\\My Files\\b.docx", "", "D:\\‹4›\\‹2› Files\\‹1›.docx", 0, 0,
       3},
      {"private folder and two-dot file", "Documents/secret/my.report.pdf", "", "Documents/‹6›/‹9›.pdf", 0, 0,
       2},
      {"library folders and ids kept", "vault12/docs/0f3a9c2e-11aa-4bcd", "",
       "vault12/docs/0f3a9c2e-11aa-4bcd", 0, 0, 0},
      {"source location stays", "at core/run/events.cpp:120:7", "", "at core/run/events.cpp:120:7", 0, 0, 0},
      {"toolchain header stays", "in /usr/include/c++/12/bits/stl_vector.h", "",
       "in /usr/include/c++/12/bits/stl_vector.h", 0, 0, 0},
      {"web address", "GET https://example.org/users/42/profile?key=v#x", "",
       "GET https://example.org/‹5›/42/‹7›?‹已打码›", 1, 0, 2},
      {"maker's address keeps its path", "GET https://api.varo.app/v1/tasks?id=9", "",
       "GET https://api.varo.app/v1/tasks?‹已打码›", 1, 0, 0},
      {"long extension masked whole", "wrote readme.markdown", "", "wrote ‹15›", 0, 0, 1},
      {"nothing to mask", "转换完成：共 3 页", "", "转换完成：共 3 页", 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = log_redact(c.in, c.home);
    EXPECT_EQ(r.text, c.out) << c.name;
    EXPECT_EQ(r.secrets, c.secrets) << c.name;
    EXPECT_EQ(r.emails, c.emails) << c.name;
    EXPECT_EQ(r.paths, c.paths) << c.name;
  }
}

TEST(LogRedact, PathComponents) {
  const std::pair<std::string, std::string> cases[] = {
      {"home/‹用户›/proj", "home/‹用户›/‹4›"},
      {"a/Documents/b", "‹1›/‹9›/‹1›"},  // after the first mask, known names are masked too
      {"x/2024/deadbeefcafe", "‹1›/2024/deadbeefcafe"},
      {"名字.txt:12", "‹2›.txt:12"},
      {".hidden", "‹7›"},
      {"file.", "‹4›."},
      {"~/a", "~/‹1›"},
  };
  for (const auto& [in, out] : cases) {
    size_t n = 0;
    EXPECT_EQ(log_redact_path(in, n), out) << in;
  }
  size_t n = 0;
  log_redact_path("a/b/c", n);
  EXPECT_EQ(n, 3u);
}

}  // namespace
