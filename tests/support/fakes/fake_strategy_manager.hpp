// A stand-in for the strategy manager and the quote and event services that a
// strategy client connects to, on loopback TCP with ports of its own.
//
//   velmora::testing::FakeStrategyManager manager;     // accepts every login
//   client_sdk::Setting setting{..., .quote_sub_url = manager.quote_url(),
//                               .event_sub_url = manager.event_url(),
//                               .client_dealer_url = manager.client_url()};
//   ... run the client ...
//   manager.wait_until([](const auto& got) { return got.size() >= 2; });
//
// Client and event endpoints are ROUTERs, the quote endpoint a DEALER; every
// frame a client sends is recorded with its routing identity and decoded form.
// The manager answers each LoginReq by its script, answers QryOrdersReq and
// QrySignalKlineReq with a reply carrying their request id, and answers a
// PlaceOrder with an OrderEvent on the event socket. What a test sends goes to
// the identity learnt on the client socket (event sends wait until the event
// socket's handshake has succeeded) or to the connected quote peer; a send made
// before its peer is reachable waits and goes out as soon as it is.
//
// One thread of its own serves the sockets; every member is thread-safe.
#pragma once

#include <google/protobuf/message.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {

enum class FakeSocket { Quote, Event, Client };

struct ReceivedMessage {
  FakeSocket socket = FakeSocket::Client;
  std::string identity;    // the peer's routing identity; empty on the quote socket
  std::uint32_t code = 0;  // the envelope's type code
  std::shared_ptr<const google::protobuf::Message> message;  // null when it did not decode
  std::string frame;

  // The message as class M, or null.
  template <class M>
  [[nodiscard]] const M* as() const {
    return message != nullptr && message->GetDescriptor() == M::descriptor()
               ? static_cast<const M*>(message.get())
               : nullptr;
  }
};

// How the manager answers one LoginReq.
struct LoginAnswer {
  enum class Kind { Accept, Refuse, NotLogin, Silence };
  Kind kind = Kind::Accept;
  std::string error_msg;  // of a refusal

  static LoginAnswer accept() { return {Kind::Accept, ""}; }
  static LoginAnswer refuse(std::string error_msg) { return {Kind::Refuse, std::move(error_msg)}; }
  static LoginAnswer not_login() { return {Kind::NotLogin, ""}; }
  static LoginAnswer silence() { return {Kind::Silence, ""}; }
};

class FakeStrategyManager {
 public:
  struct Options {
    // One answer per LoginReq, in order; `after_script` for the rest.
    std::vector<LoginAnswer> login_script;
    LoginAnswer after_script = LoginAnswer::accept();
  };

  FakeStrategyManager();
  explicit FakeStrategyManager(Options options);
  ~FakeStrategyManager();
  FakeStrategyManager(const FakeStrategyManager&) = delete;
  FakeStrategyManager& operator=(const FakeStrategyManager&) = delete;

  // "tcp://127.0.0.1:<port>" of each socket.
  [[nodiscard]] const std::string& quote_url() const;
  [[nodiscard]] const std::string& event_url() const;
  [[nodiscard]] const std::string& client_url() const;

  [[nodiscard]] std::vector<ReceivedMessage> received() const;
  [[nodiscard]] std::vector<ReceivedMessage> received_on(FakeSocket socket) const;
  // Waits until `done` holds for everything received so far; false after `limit`.
  bool wait_until(const std::function<bool(const std::vector<ReceivedMessage>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits until `count` messages of class `code` have arrived on `socket`.
  bool wait_for(FakeSocket socket, std::uint32_t code, std::size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Sends one message (in its envelope) or one raw frame on `socket`.
  void send(FakeSocket socket, const google::protobuf::Message& message);
  void send_raw(FakeSocket socket, std::string frame);
  // Waits until every send made so far has been handed to ZeroMQ.
  bool wait_sent(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

}  // namespace velmora::testing
