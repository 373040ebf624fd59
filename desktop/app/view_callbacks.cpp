#include "desktop/app/view_callbacks.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "desktop/shell/view/about.h"

namespace varo_desktop {

// How it opens (browser, tab, window) is the platform's choice.
void open_captured_url(const std::string& url) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void open_engine_download() { open_captured_url(shell::view::public_pages().kestrel_download); }

}  // namespace varo_desktop
