#include "core/web/browser_seam.h"

#include "core/error/error.h"
#include "core/error/kinds.h"

namespace varo {

RenderedPage render_in_browser(const std::string&) {
  // No headless browser is connected to this build: say so plainly instead
  // of handing back a page that was never rendered.
  throw Error::of(
      CoreError::of(CoreError::Variant::Request,
                    "浏览器启动失败: 这个页面需要用浏览器打开才能读取，本程序还没有接入无头浏览器"));
}

}  // namespace varo
