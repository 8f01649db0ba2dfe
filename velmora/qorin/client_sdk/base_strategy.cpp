// Construction, properties, `run` and the worker's lifetime.
#include "velmora/qorin/client_sdk/base_strategy.hpp"

#include <cxxabi.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>

#include "velmora/core/text.hpp"
#include "velmora/qorin/client_sdk/strategy_state.hpp"
#include "velmora/utils/logger.hpp"

namespace velmora::qorin::client_sdk {
namespace {

double system_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Our own errors by their names, any other exception by its C++ type.
std::string type_name_of(const std::exception& e) {
  if (dynamic_cast<const Exception*>(&e) != nullptr) return exception_type_name(e);
  const char* mangled = typeid(e).name();
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? demangled.get() : mangled;
}

// TypeName('text'), the form in which run logs an exception.
std::string exception_repr(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return type_name_of(e) + "(" + quote_text(e.what()) + ")";
  } catch (...) {
    return "UnknownException()";
  }
}

// The steady-clock time `ms` milliseconds from now, the clock's end when that
// lies beyond it: a wait converted to nanoseconds as it stands overflows for
// intervals near the largest millisecond count and would not wait at all.
std::chrono::steady_clock::time_point deadline_after(double ms) {
  using clock = std::chrono::steady_clock;
  const clock::time_point now = clock::now();
  const double ns = ms * 1e6;
  if (!(ns < static_cast<double>((clock::time_point::max() - now).count()))) {
    return clock::time_point::max();
  }
  return now +
         std::chrono::duration_cast<clock::duration>(std::chrono::duration<double, std::nano>(ns));
}

}  // namespace

BaseStrategy::BaseStrategy(Setting setting, StrategyOptions options)
    : setting(std::move(setting)), options_(std::move(options)), state_(std::make_unique<State>()) {
  if (!options_.wall_clock) options_.wall_clock = &system_seconds;
  _last_ping_time = options_.wall_clock();
}

BaseStrategy::~BaseStrategy() {
  State& s = *state_;
  s.stop.request_stop();
  s.queue.wake();
  s.shut_down_connection();
  if (s.thread.joinable()) {
    if (s.thread.get_id() == std::this_thread::get_id()) {
      s.thread.detach();  // destroyed by a callback: nothing left to wait for
    } else {
      s.thread.join();
    }
  }
  s.published_client.store(nullptr);
  // Sockets close with their 1 s linger, then the context terminates.
  s.connection.reset();
}

std::int64_t BaseStrategy::strategy_id() const {
  return setting.strategy_id;
}

std::set<std::pair<int, std::string>> BaseStrategy::subscribed_topic() const {
  std::lock_guard lock(state_->topic_mutex);
  return state_->topics;
}

std::exception_ptr BaseStrategy::worker_error() const {
  std::lock_guard lock(state_->end_mutex);
  return state_->error;
}

double BaseStrategy::wall_seconds() const {
  return options_.wall_clock();
}

std::int64_t BaseStrategy::wall_micros() const {
  return static_cast<std::int64_t>(wall_seconds() * 1000000.0);
}

OutgoingQueue& BaseStrategy::_msg_queue() const {
  return state_->queue;
}

void BaseStrategy::hand_over(ChannelType channel, std::string bytes) {
  state_->queue.put(channel, std::move(bytes));
}

void BaseStrategy::worker_body() {
  State& s = *state_;
  s.worker_id.store(std::this_thread::get_id());
  std::exception_ptr error;
  try {
    proxy();
  } catch (...) {
    // A stop makes blocked calls fail; that is the stop, not an error.
    if (!s.stop.stop_requested()) error = std::current_exception();
  }
  {
    std::lock_guard lock(s.end_mutex);
    s.error = error;
    s.alive.store(false);
  }
  s.ended_cv.notify_all();
}

void BaseStrategy::stop_worker() {
  State& s = *state_;
  s.stop.request_stop();
  s.queue.wake();
  if (!s.thread.joinable() || s.thread.get_id() == std::this_thread::get_id()) return;
  {
    // The worker ends its cycle and sends what was queued, giving sends held
    // up by an absent peer the sockets' linger. A worker held up elsewhere (a
    // callback) is cut short soon after.
    std::unique_lock lock(s.end_mutex);
    if (!s.ended_cv.wait_for(lock, kLinger + std::chrono::milliseconds(250),
                             [&] { return !s.alive.load(); })) {
      lock.unlock();
      s.shut_down_connection();
    }
  }
  s.thread.join();
}

void BaseStrategy::run() {
  State& s = *state_;
  bool idle = false;
  if (!s.alive.compare_exchange_strong(idle, true)) {
    throw RuntimeError("proxy thread already running");
  }
  if (s.thread.joinable()) s.thread.join();  // a worker that has ended
  s.stop = std::stop_source{};
  s.give_up_at.reset();
  {
    std::lock_guard lock(s.end_mutex);
    s.error = nullptr;
  }
  try {
    s.thread = std::thread([this] { worker_body(); });
  } catch (...) {
    s.alive.store(false);
    throw;
  }

  {
    std::unique_lock lock(s.ready_mutex);
    const auto ready_by = deadline_after(static_cast<double>(options_.ready_wait.count()));
    if (!s.ready_cv.wait_until(lock, ready_by, [&] { return s.ready; })) {
      if (!s.alive.load()) {
        if (const std::exception_ptr error = worker_error()) logger.error(exception_repr(error));
      }
      throw StrategyError("proxy thread failed to start within 10 seconds");
    }
  }

  const auto interval = static_cast<double>(setting.interval.get());
  double last_calc_time = 0;
  while (s.alive.load()) {
    const double start_time = wall_seconds() * 1000.0;
    if (start_time - last_calc_time >= interval) {
      try {
        calc();
      } catch (...) {
        logger.error(exception_repr(std::current_exception()));
        throw;
      }
      last_calc_time = start_time;
    }
    const double wait_ms = last_calc_time + interval - wall_seconds() * 1000.0;
    if (wait_ms > 0) {
      std::unique_lock lock(s.end_mutex);
      s.ended_cv.wait_until(lock, deadline_after(wait_ms), [&] { return !s.alive.load(); });
    }
  }
  if (const std::exception_ptr error = worker_error()) logger.error(exception_repr(error));
}

}  // namespace velmora::qorin::client_sdk
