/*
 * Sets and reads the calling thread's name through pthread, cutting it first because Linux refuses
 * a longer name outright.
 */
#include "libs/platform/thread_name.h"

#include <pthread.h>

namespace platform {

void name_this_thread(const std::string& name) {
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string this_thread_name() {
  char buf[64] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return "";
  return buf;
}

}  // namespace platform
