// Named points inside the jobs where a test can step in: pause the job there, change its file, or end the process.
// TW_TEST_POINT("name") compiles to nothing outside the test build.
#pragma once

#ifdef TONEWRIGHT_TEST_POINTS

#include <QString>

#include <functional>
#include <memory>

namespace tonewright::testpoints {

// Called on the job's thread every time a job passes a point. One handler at a time; an empty one removes it.
using Handler = std::function<void(const QString& name)>;
void setHandler(Handler handler);

// Passes the named point: the process kills itself with SIGKILL when the environment's TONEWRIGHT_KILL_AT names the
// point (for a test that runs a job in a child process), then the handler is called.
void reach(const char* name);

// Holds the job that reaches the named point for the given time (the first by default) until release(), running an
// action there first on the job's thread. Installed as the handler for its lifetime; its destructor releases the job
// and removes the handler.
class Pause {
 public:
  explicit Pause(QString name, std::function<void()> atPoint = {}, int arrival = 1);
  ~Pause();
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;
  // Waits until a job stands at the point (true) or the time is up (false).
  bool waitUntilReached(int milliseconds = 30000);
  void release();
  int timesPassed() const;

 private:
  struct State;  // shared with the handler, so a job still inside it never outlives it
  std::shared_ptr<State> state_;
};

}  // namespace tonewright::testpoints

#define TW_TEST_POINT(name) ::tonewright::testpoints::reach(name)

#else

#define TW_TEST_POINT(name) static_cast<void>(0)

#endif
