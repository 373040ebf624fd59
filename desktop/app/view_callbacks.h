// Callbacks that several views attach: opening an address in the default
// browser. The address is captured when the view is drawn.
#pragma once

#include <string>

namespace varo_desktop {

void open_captured_url(const std::string& url);
// The local engine's download page.
void open_engine_download();

}  // namespace varo_desktop
