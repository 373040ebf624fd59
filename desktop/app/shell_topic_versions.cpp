// The versions an update saved beside the open topic, asked of the library
// each time the Topic page reads its topic: 有新版本 offers the switch also
// for versions saved in an earlier session.
#include <cstdio>

#include "desktop/app/shell_window.h"
#include "desktop/cli/runners.h"
#include "desktop/feeder/feeder.h"
#include "desktop/shell/shelf/update.h"

namespace varo_desktop {

void ShellWindow::topic_versions_check() {
  if (!library_ || !s_.kept_topic) return;
  const uint64_t gen = ++topic_versions_gen_;
  const std::string topic = *s_.kept_topic;
  engine_run({"library", "topics", library_->string(), "--json"}, 60,
             [this, gen, topic](std::optional<std::string> answer, std::string failure) {
               // A newer check, or another topic open since: not this one's.
               if (gen != topic_versions_gen_ || !s_.kept_topic || !feeder::path_equal(*s_.kept_topic, topic))
                 return;
               std::vector<std::string> found;
               if (answer) {
                 auto listed = cli::topics_read(*answer);
                 if (listed.ok())
                   found = shell::shelf::topic_new_versions(listed.value().topics, topic);
                 else
                   failure = listed.error().text;
               }
               if (!answer || !failure.empty())
                 std::fprintf(stderr, "专题有没有另存的新版没问到：%s\n", failure.c_str());
               s_.newer_versions = {{topic, std::move(found)}};
               publish_shelf();
             });
}

}  // namespace varo_desktop
