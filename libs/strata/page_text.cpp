#include "libs/strata/page_text.h"

#include <algorithm>

namespace strata {

std::array<float, 4> PageTransform::apply_box(float left, float bottom, float right, float top) const {
  auto p = apply(left, bottom);
  auto q = apply(right, top);
  return {std::min(p[0], q[0]), std::min(p[1], q[1]), std::max(p[0], q[0]), std::max(p[1], q[1])};
}

}  // namespace strata
