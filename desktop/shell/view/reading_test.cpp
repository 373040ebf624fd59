/*
 * Checks the colour conversion through tinted_label and the loose text comparison, each with a
 * table of cases run in one loop.
 */
#include "desktop/shell/view/reading.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::view {
namespace {

// The accent by hand: its channels are 46, 128 and 121, so l = 174/510, s = 82/174 and, with green
// the strongest, h = (75/82 + 2) / 6.
TEST(TintedLabel, ColoursTurnIntoHueSaturationAndLightness) {
  struct Case {
    uint32_t rgb;
    float h, s, l;
  } cases[] = {
      {0x808080, 0, 0, 128.0f / 255},                  // grey
      {0xFF0000, 0, 1, 0.5f},                          // red
      {0x00FF00, 1.0f / 3, 1, 0.5f},                   // green
      {0x0000FF, 2.0f / 3, 1, 0.5f},                   // blue
      {0xFF00FF, 5.0f / 6, 1, 0.5f},                   // magenta: the hue wraps below red
      {0x000000, 0, 0, 0},                             // black
      {0xFFFFFF, 0, 0, 1},                             // white
      {0x2E8079, 0.4857724f, 0.4712644f, 0.3411765f},  // the accent
  };
  for (const auto& c : cases) {
    auto label = tinted_label(c.rgb, "已转好");
    // Thirds and sixths have no exact float form, hence the tolerance; alpha and size are not
    // computed and compare exactly.
    EXPECT_NEAR(label.colour.h, c.h, 1e-5) << std::hex << c.rgb;
    EXPECT_NEAR(label.colour.s, c.s, 1e-5) << std::hex << c.rgb;
    EXPECT_NEAR(label.colour.l, c.l, 1e-5) << std::hex << c.rgb;
    EXPECT_EQ(label.colour.a, 1.0f);
    EXPECT_EQ(label.text, "已转好");
    EXPECT_EQ(label.size_px, 12.0f);
  }
}

TEST(TextSameFolded, CaseAndSurroundingSpaceDoNotCount) {
  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"QUANTUM COMPUTING ", "quantum computing", true},
      {"\u3000Äpfel\t", "äpfel", true},  // ideographic space, full lower-casing
      {"ΣΟΦΙΑ", "σοφια", true},          // Greek capitals
      {"量子计算", " 量子计算\n", true},
      {"量子 计算", "量子计算", false},  // inner space counts
      {"Quantum", "Quantum computing", false},
      {"", "   ", true},
      {"ß", "ss", false},  // lower-casing, not folding
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_same_folded(c.a, c.b), c.same) << c.a << " | " << c.b;
    // Swapped arguments must give the same answer, so a comparison that folds only one side would
    // fail here.
    EXPECT_EQ(text_same_folded(c.b, c.a), c.same) << c.b << " | " << c.a;
  }
}

}  // namespace
}  // namespace varo_desktop::shell::view
