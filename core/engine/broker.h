// Making sure a local broker (`varo serve --local-engine`) relays AI work to
// the local engine: reusing one that runs, reclaiming brokers left behind for
// an engine that has gone, starting the engine when it is installed but not
// running, and recording the broker address for the rest of the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/choice.h"
#include "core/engine/discovery.h"
#include "libs/platform/clock.h"

namespace varo::engine {

// The entry point before a run that may use the local engine: returns when
// nothing is needed or a broker address was recorded; throws where a failure
// must stop the run (a forced local choice). Under prefer-local a failure is
// told on standard error once per process and the run goes on.
void local_engine_ensure(Choice c, Target t);

struct BrokerFound {
  std::string url;
  bool on_this_computer = true;
};
// Everything behind local_engine_ensure: finds (or starts) the engine and a
// broker for it; none when the user runs a broker of their own or the
// group does not use the local engine.
std::optional<BrokerFound> local_engine_takeover(Choice c, Target t);

// What a broker port answered on /api/health.
struct BrokerHealth {
  enum class Kind : uint8_t { NoAnswer, NotBroker, Broker };
  Kind kind = Kind::NoAnswer;
  std::string local_engine;
  std::optional<int32_t> pid;
};
BrokerHealth broker_health(uint16_t port, std::chrono::milliseconds timeout);
bool broker_kill(int pid);
// True as soon as the port is free; checks every 100 ms for 2 seconds.
bool port_wait_free(uint16_t port);

// The seams of the takeover: the clock of its waits, the broker port range,
// how a broker and the engine program are started, how a broker's pid is
// told to be a `varo` and killed. Defaults serve the real program.
struct BrokerSeams {
  platform::Clock* clock = nullptr;
  uint16_t first_port = 3002;
  uint16_t last_port = 3009;
  // Starts a broker; returns its pid or throws.
  std::function<int(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    const std::optional<std::filesystem::path>& log)>
      spawn;
  // Starts the engine program with "serve"; returns its pid or throws.
  std::function<int(const std::filesystem::path& program)> engine_start;
  // The exit of a started child: none while it runs, else its status text.
  std::function<std::optional<std::string>(int pid)> exit_poll;
  std::function<bool(int pid)> pid_is_varo;
  // Ends a process (a stale broker, or a broker that never became ready).
  std::function<bool(int pid)> kill;
  // Waits for a child this process started to end.
  std::function<void(int pid)> reap;
  // Reaps a child this process started once it ends, without waiting for
  // it; false when that cannot be arranged.
  std::function<bool(int pid)> reap_later;
  // The stand-in for "this process wrote to standard error".
  std::function<void(const std::string&)> notice;
};
BrokerSeams& broker_seams();
// Forgets the process-wide one-shot prefer-local attempt (tests only).
void prefer_local_attempt_reset();

}  // namespace varo::engine
