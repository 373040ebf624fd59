// Work for the window's pages off its thread.
#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <memory>
#include <utility>

namespace varo_desktop {

// Runs `work` on the pool and `done` with its result on `owner`'s thread,
// unless the owner is gone by then.
template <class T, class Owner, class W, class D>
void pool_then(Owner* owner, W work, D done) {
  QPointer<Owner> self(owner);
  QThreadPool::globalInstance()->start([self, work = std::move(work), done = std::move(done)] {
    auto out = std::make_shared<T>(work());
    QMetaObject::invokeMethod(
        self.data(),
        [self, out, done] {
          if (self) done(*out);
        },
        Qt::QueuedConnection);
  });
}

}  // namespace varo_desktop
