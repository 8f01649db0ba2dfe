/*
 * Plays the manager's end of a ROUTER socket on one worker thread, sharing a mutex-guarded State
 * with the test threads. The worker records each incoming frame that decodes, queues the scripted
 * replies, then sends the queued frames to the peer it heard from last. Test threads leave the
 * socket alone after construction: they read the records, wait on the condition variable or add to
 * the outgoing queue.
 */
#include "tests/support/fakes/fake_node_manager.hpp"

#include <zmq.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmora::testing {

struct FakeNodeManager::State {
  NodeManagerScript script;
  zmq::context_t context;
  // Declared after the context so that it is destroyed first; closing a context waits for its
  // sockets.
  zmq::socket_t router{context, zmq::socket_type::router};
  std::string endpoint;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::string node_id;
  // `received`, `codes` and `taken` run in parallel: index i in each describes the same message,
  // so they grow and are cleared together.
  std::vector<std::shared_ptr<const google::protobuf::Message>> received;
  std::vector<std::int32_t> codes;
  std::vector<bool> taken;
  std::deque<std::string> outgoing;
  std::atomic<bool> stop{false};
  std::thread worker;

  // Takes no lock: the worker already holds the mutex when it answers, and locking it again would
  // deadlock.
  void queue(const google::protobuf::Message& m) { outgoing.push_back(node_msg::serialize(m)); }

  // Answers by the script; called with the mutex held.
  void answer(const google::protobuf::Message& m) {
    if (const auto* req = dynamic_cast<const node_msg::LoginReq*>(&m)) {
      if (!script.answer_login) return;
      node_msg::LoginRsp rsp;
      rsp.set_msg_type(node_msg::MsgType::login_rsp);
      rsp.set_node_name(req->node_name());
      rsp.set_request_id(req->request_id());
      rsp.set_is_succ(script.login_succeeds);
      if (!script.login_succeeds) rsp.set_text(script.login_text);
      queue(rsp);
    } else if (dynamic_cast<const node_msg::QryStrategyInfoReq*>(&m) != nullptr) {
      for (std::size_t i = 0; i < script.strategy_pages.size(); ++i) {
        // A copy, so that a repeated query gets the same pages. An empty page list gives no reply
        // at all.
        auto page = script.strategy_pages[i];
        page.set_msg_type(node_msg::MsgType::qry_strategy_info_rsp);
        // Overwrites the page's own mark. With three pages, i = 0 and 1 give false, and i = 2
        // gives 2 + 1 == 3, true unless withheld.
        page.set_is_last(i + 1 == script.strategy_pages.size() && !script.withhold_last);
        queue(page);
      }
    } else if (dynamic_cast<const node_msg::QryInstrumentReq*>(&m) != nullptr) {
      for (std::size_t i = 0; i < script.instrument_pages.size(); ++i) {
        auto page = script.instrument_pages[i];
        page.set_msg_type(node_msg::MsgType::qry_instrument_rsp);
        page.set_is_last(i + 1 == script.instrument_pages.size() && !script.withhold_last);
        queue(page);
      }
    }
  }

  void loop() {
    while (!stop.load()) {
      zmq::pollitem_t item{static_cast<void*>(router), 0, ZMQ_POLLIN, 0};
      // The short timeout bounds how long a stop request or a newly queued frame waits, since
      // neither wakes the poll.
      zmq::poll(&item, 1, std::chrono::milliseconds(2));
      // `revents` does not change in here; the loop ends when the non-blocking receive finds
      // nothing more.
      while ((item.revents & ZMQ_POLLIN) != 0) {
        zmq::message_t id;
        zmq::message_t frame;
        if (!router.recv(id, zmq::recv_flags::dontwait)) break;
        (void)router.recv(frame, zmq::recv_flags::none);
        std::lock_guard lock(mutex);
        node_id = id.to_string();
        const std::string_view bytes(static_cast<const char*>(frame.data()), frame.size());
        std::shared_ptr<const google::protobuf::Message> message;
        try {
          message = node_msg::deserialize(bytes);
        } catch (const std::exception&) {
          // An undecodable frame leaves no record, though its sender has already become the peer
          // to send to.
          continue;
        }
        received.push_back(message);
        codes.push_back(static_cast<std::int32_t>(protos::envelope_type_code(bytes)));
        taken.push_back(false);
        answer(*message);
        changed.notify_all();
      }
      std::deque<std::string> batch;
      std::string to;
      {
        std::lock_guard lock(mutex);
        // Until a peer is known, outgoing frames stay queued.
        if (node_id.empty()) continue;
        batch.swap(outgoing);
        to = node_id;
      }
      for (const auto& frame : batch) {
        try {
          router.send(zmq::buffer(to), zmq::send_flags::sndmore);
          router.send(zmq::buffer(frame), zmq::send_flags::none);
        } catch (const zmq::error_t&) {
          // The node went away; what it was sent is lost, as with a real manager.
        }
      }
    }
  }
};

FakeNodeManager::FakeNodeManager(NodeManagerScript script) : state_(std::make_unique<State>()) {
  state_->script = std::move(script);
  state_->router.set(zmq::sockopt::router_mandatory, 1);
  state_->router.set(zmq::sockopt::linger, 0);
  state_->router.bind("tcp://127.0.0.1:*");
  state_->endpoint = state_->router.get(zmq::sockopt::last_endpoint);
  // Started last, as the socket is the worker's alone from here on. The raw pointer stays valid
  // because the destructor joins the thread before `state_` is released.
  state_->worker = std::thread([s = state_.get()] { s->loop(); });
}

FakeNodeManager::~FakeNodeManager() {
  state_->stop = true;
  state_->worker.join();
}

std::string FakeNodeManager::endpoint() const {
  return state_->endpoint;
}

std::shared_ptr<const google::protobuf::Message> FakeNodeManager::expect(
    std::int32_t code, std::chrono::milliseconds deadline) {
  std::unique_lock lock(state_->mutex);
  std::shared_ptr<const google::protobuf::Message> found;
  // The predicate runs under the lock, and once before any waiting, so an earlier message is found
  // at once. Marking it in the same step keeps two callers from getting the same one. With codes
  // {5, 7, 5} and taken {true, false, false}, asking for 5 returns index 2.
  const bool ok = state_->changed.wait_for(lock, deadline, [&] {
    for (std::size_t i = 0; i < state_->codes.size(); ++i) {
      if (state_->codes[i] == code && !state_->taken[i]) {
        state_->taken[i] = true;
        found = state_->received[i];
        return true;
      }
    }
    return false;
  });
  if (!ok) throw std::runtime_error("the node sent no message of type " + std::to_string(code));
  return found;
}

void FakeNodeManager::wait_for_node(std::chrono::milliseconds deadline) {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, deadline, [&] { return !state_->node_id.empty(); })) {
    throw std::runtime_error("the node never sent a frame");
  }
}

std::vector<std::shared_ptr<const google::protobuf::Message>> FakeNodeManager::received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<std::int32_t> FakeNodeManager::received_codes() const {
  std::lock_guard lock(state_->mutex);
  return state_->codes;
}

std::size_t FakeNodeManager::count(std::int32_t code) const {
  std::lock_guard lock(state_->mutex);
  std::size_t n = 0;
  for (const auto c : state_->codes) n += c == code ? 1 : 0;
  return n;
}

// Keeps the peer's id and the queued frames, so sending goes on as before.
void FakeNodeManager::clear() {
  std::lock_guard lock(state_->mutex);
  state_->received.clear();
  state_->codes.clear();
  state_->taken.clear();
}

void FakeNodeManager::send(const google::protobuf::Message& message) {
  send_raw(node_msg::serialize(message));
}

void FakeNodeManager::send_raw(std::string frame) {
  std::lock_guard lock(state_->mutex);
  state_->outgoing.push_back(std::move(frame));
}

std::vector<node_msg::QryInstrumentRsp> FakeNodeManager::instrument_pages(
    const std::vector<std::vector<node_msg::Instrument>>& pages) {
  // An empty inner list still makes a page. The type and last mark are set when the query is
  // answered.
  std::vector<node_msg::QryInstrumentRsp> out;
  for (const auto& page : pages) {
    node_msg::QryInstrumentRsp rsp;
    for (const auto& i : page) *rsp.add_data() = i;
    out.push_back(std::move(rsp));
  }
  return out;
}

std::vector<node_msg::QryStrategyInfoRsp> FakeNodeManager::strategy_pages(
    const std::vector<std::vector<node_msg::StrategyInfo>>& pages) {
  std::vector<node_msg::QryStrategyInfoRsp> out;
  for (const auto& page : pages) {
    node_msg::QryStrategyInfoRsp rsp;
    // All strategies of a page share one data entry, which is there even when the page is empty.
    auto* data = rsp.add_data();
    for (const auto& s : page) *data->add_strategy_list() = s;
    out.push_back(std::move(rsp));
  }
  return out;
}

}  // namespace velmora::testing
