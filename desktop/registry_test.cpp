/*
 * Checks the store end to end on a real file in a temporary directory: values written through the
 * writer are read back, then raw text is put into the file to reach the failures.
 */
#include "desktop/registry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "libs/platform/files.h"

namespace varo_desktop {
namespace {

TEST(RegistryStore, ReadsStringsOnly) {
  platform::TempDir tmp;
  auto store = registry_store(tmp.path());
  EXPECT_EQ(reg_read_string(store, "HKCU", "Software\\Classes\\orav", "").kind, RegRead::Kind::Absent);
  // The writer returns its error text, so ASSERT_FALSE means the write went through.
  ASSERT_FALSE(reg_write_string(store, "HKCU", "Software\\Classes\\orav", "", "URL:orav"));
  ASSERT_FALSE(reg_write_string(store, "HKCU", "Software\\Classes\\orav\\shell\\open\\command", "",
                                "\"%LOCALAPPDATA%\\varo\\varo_desktop\" \"%1\""));
  ASSERT_FALSE(reg_write_string(store, "HKCU", "Software\\Classes\\orav", "URL Protocol", ""));

  auto d = reg_read_string(store, "HKCU", "Software\\Classes\\orav", "");
  EXPECT_EQ(d.kind, RegRead::Kind::Text);
  EXPECT_EQ(d.text, "URL:orav");
  EXPECT_EQ(reg_read_string(store, "HKCU", "Software\\Classes\\orav", "URL Protocol").text, "");
  // References stay unexpanded.
  EXPECT_EQ(reg_read_string(store, "HKCU", "Software\\Classes\\orav\\shell\\open\\command", "").text,
            "\"%LOCALAPPDATA%\\varo\\varo_desktop\" \"%1\"");
  EXPECT_EQ(reg_read_string(store, "HKCU", "Software\\Classes\\orav", "missing").kind, RegRead::Kind::Absent);
  EXPECT_EQ(reg_read_string(store, "HKLM", "Software\\Classes\\orav", "").kind, RegRead::Kind::Absent);

  // A number (a DWORD) is no string; an unreadable store fails.
  std::ofstream(store, std::ios::app) << "\n[\"HKCU\\\\Software\\\\n\"]\nflag = 1\n";
  // The sub key is Software, a backslash and the letter n; the table appended above doubles its
  // backslashes because TOML basic strings escape them.
  EXPECT_EQ(reg_read_string(store, "HKCU", "Software\\n", "flag").kind, RegRead::Kind::Failed);
  std::ofstream(store, std::ios::trunc) << "[[[ broken";
  EXPECT_EQ(reg_read_string(store, "HKCU", "Software\\Classes\\orav", "").kind, RegRead::Kind::Failed);
  // Writing must fail too while the store cannot be parsed, as a successful write would have
  // dropped the old content.
  EXPECT_TRUE(reg_write_string(store, "HKCU", "x", "", "y").has_value());
}

}  // namespace
}  // namespace varo_desktop
