/*
 * Reports changes in watched folders to a handler, using inotify and one background thread.
 * Creation opens the descriptors and starts the thread, which waits in poll and turns kernel
 * events into handler calls, while watch adds folders from the caller's thread. Both sides share
 * the map from watch descriptor to folder under one mutex. Destruction wakes the thread through
 * the eventfd, joins it and only then closes the descriptors.
 */
#include "libs/platform/folder_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                           IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

WatchEvent::Kind kind_of(uint32_t mask) {
  // The first match wins, so a mask with IN_CREATE and IN_ISDIR is Create.
  if (mask & IN_CREATE) return WatchEvent::Kind::Create;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) return WatchEvent::Kind::Remove;
  if (mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) return WatchEvent::Kind::ModifyRename;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) return WatchEvent::Kind::ModifyData;
  if (mask & IN_ATTRIB) return WatchEvent::Kind::ModifyMetadata;
  if (mask & IN_ACCESS) return WatchEvent::Kind::Access;
  return WatchEvent::Kind::Other;
}

}  // namespace

struct FolderWatcher::Impl {
  int inotify_fd = -1, wake_fd = -1;
  Handler handler;
  std::mutex mu;
  struct Watched {
    fs::path folder;
    bool recursive = false;
  };
  std::map<int, Watched> watches;  // by watch descriptor
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      uint64_t one = 1;
      // The thread wakes on this and ends; a failed write would leave it
      // blocked, so the poll below also times out now and then.
      [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
      // The watcher must not be destroyed from inside its own handler, as the thread would then
      // join itself.
      thread.join();
    }
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // Adds one folder (and, recursively, those below it); the first failure's
  // text, or empty.
  std::string add(const fs::path& folder, bool recursive) {
    int wd = inotify_add_watch(inotify_fd, folder.c_str(), kMask | IN_ONLYDIR);
    if (wd < 0) return folder.string() + ": " + errno_text(errno);
    {
      std::lock_guard lock(mu);
      // Adding a folder again yields the same descriptor, so the later path and recursive flag
      // replace the earlier ones.
      watches[wd] = {folder, recursive};
    }
    if (!recursive) return {};
    std::error_code ec;
    // Listing comes after the watch is set, so a subfolder made meanwhile is found here or
    // announced by an event; being added twice does no harm.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind_ec;
      // Links are skipped, so a link back to a parent cannot make the walk endless.
      if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) {
        auto e = add(it->path(), true);
        if (!e.empty()) return e;
      }
    }
    return {};
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int r = ::poll(fds, 2, 1000);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        handler({}, "poll: " + errno_text(errno));
        return;
      }
      // Checked before the events, so those still queued at shutdown are dropped.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      ssize_t n = ::read(inotify_fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        handler({}, "read: " + errno_text(errno));
        return;
      }
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // Records vary in length: a 16-byte header with a name padded to 16 bytes advances by 32.
        p += sizeof(inotify_event) + ev->len;
        // An overflow record has descriptor -1, so the lookup below would silently drop it.
        if (ev->mask & IN_Q_OVERFLOW) {
          handler({}, "事件太多，有的没收到");
          continue;
        }
        // Copied out so that the mutex is free again before add, which locks it, and before the
        // handler, which may call watch.
        Watched w;
        {
          std::lock_guard lock(mu);
          auto it = watches.find(ev->wd);
          if (it == watches.end()) continue;
          w = it->second;
          // The kernel's last record for a removed watch; the descriptor is dead, so its entry
          // goes without a handler call.
          if (ev->mask & IN_IGNORED) {
            watches.erase(it);
            continue;
          }
        }
        // Without a name the event concerns the watched folder itself.
        fs::path path = ev->len ? w.folder / std::string(ev->name) : w.folder;
        // A folder created or moved in below a recursive watch is watched too.
        if (w.recursive && (ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) add(path, true);
        WatchEvent out;
        out.kind = kind_of(ev->mask);
        out.paths.push_back(std::move(path));
        handler(out, {});
      }
    }
  }
};

FolderWatcher::FolderWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FolderWatcher::~FolderWatcher() = default;

std::unique_ptr<FolderWatcher> FolderWatcher::create(Handler handler, std::string& error) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) {
    error = "inotify: " + errno_text(errno);
    return nullptr;
  }
  impl->wake_fd = eventfd(0, EFD_CLOEXEC);
  if (impl->wake_fd < 0) {
    error = "eventfd: " + errno_text(errno);
    return nullptr;
  }
  // The thread's pointer stays valid when the unique_ptr moves, since the object itself stays put.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  error.clear();
  return std::unique_ptr<FolderWatcher>(new FolderWatcher(std::move(impl)));
}

std::string FolderWatcher::watch(const fs::path& folder, bool recursive) {
  return impl_->add(folder, recursive);
}

}  // namespace platform
