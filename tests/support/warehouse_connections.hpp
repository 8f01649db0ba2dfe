// The TCP connections this process holds open to a local port: a test counts
// the SSH connections a client opened without reaching into the client.
#pragma once

#include <vector>

namespace velmora::testing {

// Socket inode numbers of this process's established TCP connections to
// 127.0.0.1:`port`, in ascending order. An inode names one socket for its
// whole life, so a changed number means a new connection.
[[nodiscard]] std::vector<unsigned long> tcp_connections_to(int port);

}  // namespace velmora::testing
