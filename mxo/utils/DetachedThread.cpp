#include "utils/DetachedThread.h"

#include <pthread.h>

#include <system_error>

namespace utils::detached {

namespace {
// noexcept: an exception that leaves the body ends the process, as on a std::thread
void* Run(void* arg) noexcept {
  std::unique_ptr<Body> b(static_cast<Body*>(arg));
  b->Run();
  return nullptr;
}
}  // namespace

void Start(std::unique_ptr<Body> b) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr)) throw std::system_error(rc, std::generic_category(), "pthread_attr_init");
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t th;
  int rc = pthread_create(&th, &attr, Run, b.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_create");
  b.release();  // the thread owns it now
}

}  // namespace utils::detached
