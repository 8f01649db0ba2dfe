// A strategy manager for trading-node tests and demonstrations: a ZeroMQ
// ROUTER on tcp://127.0.0.1 (a free port) that a Node's DEALER connects to.
//
//   FakeNodeManager manager;                       // answers by the default script
//   NodeSetting setting{..., manager.endpoint(), ...};
//   ... drive the node ...
//   auto login = manager.expect_as<node_msg::LoginReq>(node_msg::MsgType::login_req);
//
// The node's routing id is learnt from its first frame. Every frame the node
// sends is decoded and recorded in arrival order; `expect` waits (on a
// condition, up to a deadline) for the next message of a type code that no
// earlier `expect` returned. By script the manager answers the login, and
// the two start-up queries with paged replies (the last page marked last,
// unless withheld). `send` and `send_raw` reach the node once it is known.
// A background thread owns the socket; every member is thread-safe.
#pragma once

#include <google/protobuf/message.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velmora/protos/node_msg.hpp"

namespace velmora::testing {

struct NodeManagerScript {
  bool answer_login = true;
  bool login_succeeds = true;
  std::string login_text = "密码错误";
  // Pages answering the start-up queries, in order; `is_last` is set on the
  // last page unless withheld.
  std::vector<node_msg::QryStrategyInfoRsp> strategy_pages;
  std::vector<node_msg::QryInstrumentRsp> instrument_pages;
  bool withhold_last = false;
};

class FakeNodeManager {
 public:
  explicit FakeNodeManager(NodeManagerScript script = {});
  ~FakeNodeManager();
  FakeNodeManager(const FakeNodeManager&) = delete;
  FakeNodeManager& operator=(const FakeNodeManager&) = delete;

  // "tcp://127.0.0.1:<port>".
  [[nodiscard]] std::string endpoint() const;

  // The next message of `code` not yet returned; throws std::runtime_error
  // when none arrives before the deadline.
  std::shared_ptr<const google::protobuf::Message> expect(
      std::int32_t code, std::chrono::milliseconds deadline = std::chrono::seconds(5));
  template <class M>
  M expect_as(std::int32_t code, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
    return dynamic_cast<const M&>(*expect(code, deadline));
  }
  // Waits until the node is known (its first frame arrived).
  void wait_for_node(std::chrono::milliseconds deadline = std::chrono::seconds(5));

  // Every message received so far, in order, and their type codes.
  [[nodiscard]] std::vector<std::shared_ptr<const google::protobuf::Message>> received() const;
  [[nodiscard]] std::vector<std::int32_t> received_codes() const;
  [[nodiscard]] std::size_t count(std::int32_t code) const;
  // Forgets what was received (and what `expect` returned).
  void clear();

  // Frames and sends a message to the node; a raw frame as given.
  void send(const google::protobuf::Message& message);
  void send_raw(std::string frame);

  // The script's paged replies built from instruments and strategies.
  static std::vector<node_msg::QryInstrumentRsp> instrument_pages(
      const std::vector<std::vector<node_msg::Instrument>>& pages);
  static std::vector<node_msg::QryStrategyInfoRsp> strategy_pages(
      const std::vector<std::vector<node_msg::StrategyInfo>>& pages);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora::testing
