// Counting a process's connections while other sockets come and go, as they do
// when tests run side by side.
#include "tests/support/warehouse_connections.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "velmora/core/file_descriptor.hpp"

namespace velmora::testing {
namespace {

// Port 0 leaves the choice to the system when the address is bound.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// A listening socket on a free loopback port.
FileDescriptor listen_on_loopback(int& port) {
  FileDescriptor socket_fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address = loopback(0);
  // getsockname comes after bind and overwrites the address, replacing port 0 with the one
  // assigned. The caller's port is set only when every step worked.
  socklen_t length = sizeof(address);
  if (socket_fd.get() < 0 ||
      ::bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(socket_fd.get(), 16) != 0 ||
      ::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return {};
  }
  port = ntohs(address.sin_port);
  return socket_fd;
}

// The connection completes from the listener's backlog, so this returns before anyone calls accept
// and one thread can do both.
FileDescriptor dial(int port) {
  FileDescriptor socket_fd(::socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in address = loopback(port);
  if (socket_fd.get() < 0 || ::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address),
                                       sizeof(address)) != 0) {
    return {};
  }
  return socket_fd;
}

TEST(TcpConnections, EachHeldConnectionOnceWhileOtherSocketsComeAndGo) {
  int port = 0;
  const FileDescriptor listener = listen_on_loopback(port);
  ASSERT_GE(listener.get(), 0);
  // A listening socket has no peer, so the listener itself is not counted.
  EXPECT_TRUE(tcp_connections_to(port).empty());
  FileDescriptor held = dial(port);
  ASSERT_GE(held.get(), 0);
  // The accepted end belongs to this process too, but its peer is the client's ephemeral port
  // rather than `port`, so the pair counts as one connection.
  const FileDescriptor accepted(::accept(listener.get(), nullptr, nullptr));

  // Listening sockets opened and closed by the hundred shift the system's
  // socket tables while they are read.
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop.load()) {
      // Declared inside the loop so that each pass drops its 50 sockets before opening the next.
      std::vector<FileDescriptor> others;
      for (int i = 0; i < 50; ++i) {
        int unused = 0;
        others.push_back(listen_on_loopback(unused));
      }
    }
  });
  // Mismatches are counted and checked after the join: a fatal assertion in the loop would return
  // with the thread still joinable, which ends the program.
  int wrong = 0;
  std::vector<unsigned long> first;
  for (int read = 0; read < 300; ++read) {
    const std::vector<unsigned long> found = tcp_connections_to(port);
    if (read == 0) first = found;
    // The size check also catches a first read that was already wrong, which comparing with
    // `first` alone would accept.
    if (found.size() != 1 || found != first) ++wrong;
  }
  stop = true;
  churn.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(first.size(), 1u);

  held.reset();
  EXPECT_TRUE(tcp_connections_to(port).empty());
}

}  // namespace
}  // namespace velmora::testing
