/*
 * Test-only hooks, built under TONEWRIGHT_TEST_POINTS. A single process-wide handler is called by
 * each reach, and Pause installs itself as that handler to hold a job thread at a named point. The
 * handler sits in a shared_ptr swapped under a mutex, with an atomic flag as a fast path. Pause's
 * state is shared by the test thread and the job thread, guarded by its own mutex and condition
 * variable.
 */
#include "jobs/test_point.hpp"

#ifdef TONEWRIGHT_TEST_POINTS

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>

namespace tonewright::testpoints {

namespace {

std::mutex handlerMutex;
std::shared_ptr<const Handler> installed;
std::atomic_bool anyHandler{false};

}  // namespace

void setHandler(Handler handler) {
  const std::lock_guard lock(handlerMutex);
  installed = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
  anyHandler.store(installed != nullptr);
}

void reach(const char* name) {
  // The environment is read once per process, so a test that wants a kill must start a child
  // process with the variable set.
  static const QByteArray killAt = qgetenv("TONEWRIGHT_KILL_AT");
  if (!killAt.isEmpty() && killAt == name) std::raise(SIGKILL);
  // With no handler installed, passing a point takes no lock.
  if (!anyHandler.load()) return;
  std::shared_ptr<const Handler> handler;
  {
    const std::lock_guard lock(handlerMutex);
    handler = installed;
  }
  // The handler is called after the lock is dropped, so a handler that blocks (Pause) does not
  // block setHandler. The copied pointer keeps it alive even if it is replaced meanwhile.
  if (handler) (*handler)(QString::fromLatin1(name));
}

struct Pause::State {
  QString name;
  std::function<void()> atPoint;
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  bool released = false;
  int passed = 0;
  int stopAt = 1;

  void arrive(const QString& at) {
    if (at != name) return;
    std::unique_lock lock(mutex);
    ++passed;
    // Only the stopAt-th arrival stops, and only once. With stopAt 3, the first two arrivals only
    // count, and later ones pass.
    if (reached || passed != stopAt) return;
    reached = true;
    // atPoint runs with the state's mutex held, so it must not call release, timesPassed or
    // waitUntilReached.
    if (atPoint) atPoint();
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
  }
};

Pause::Pause(QString name, std::function<void()> atPoint, int arrival) : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->atPoint = std::move(atPoint);
  state_->stopAt = arrival;
  setHandler([state = state_](const QString& at) { state->arrive(at); });
}

Pause::~Pause() {
  // The job held at the point is released before the handler is removed, so it can resume and
  // leave.
  release();
  setHandler({});
}

bool Pause::waitUntilReached(int milliseconds) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return state_->reached; });
}

void Pause::release() {
  const std::lock_guard lock(state_->mutex);
  state_->released = true;
  state_->changed.notify_all();
}

int Pause::timesPassed() const {
  const std::lock_guard lock(state_->mutex);
  return state_->passed;
}

}  // namespace tonewright::testpoints

#endif
