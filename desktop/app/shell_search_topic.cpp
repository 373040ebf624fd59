// A chapter found on the Search page opens its topic on the Topic page with
// that chapter in the reader, once the library's topics say the topic is
// still there.
#include <cstdio>

#include "desktop/app/pool_then.h"
#include "desktop/app/shell_window.h"
#include "desktop/shell/search/topic_hit.h"

namespace varo_desktop {

namespace sh = shell::search;

bool ShellWindow::search_topic_act(const std::string& id, const std::string& arg) {
  if (id != "search-topic-open") return false;
  auto hit = sh::chapter_hit_from_arg(arg);
  if (!hit || !library_) return true;
  // A newer click wins: the older listing is stopped and its answer dropped.
  if (search_topic_cancel_) search_topic_cancel_->cancel();
  auto token = cli::new_token();
  search_topic_cancel_ = token;
  const uint64_t g = ++search_topic_gen_;
  pool_then<cli::Result<std::string>>(
      this, [lib = library_->string(), token] { return sh::topic_hit_list(lib, token); },
      [this, g, h = *hit](const cli::Result<std::string>& answer) {
        const bool current = search_topic_cancel_ && search_topic_gen_ == g;
        if (current) search_topic_cancel_.reset();
        auto out = sh::topic_hit_settle(current, s_.page == Page::Search, answer, h);
        using K = sh::TopicHitOutcome::Kind;
        if (out.kind == K::Failed) std::fprintf(stderr, "%s\n", out.diagnostic.c_str());
        if ((out.kind == K::Failed || out.kind == K::NotFound) && hooks_.notice) hooks_.notice(out.notice);
        if (out.kind != K::Found) return;
        s_.kept_topic = out.topic;
        s_.topic_chapter = out.chapter;
        s_.topic_from = Page::Search;
        go_to(Page::Topic);
      });
  return true;
}

}  // namespace varo_desktop
