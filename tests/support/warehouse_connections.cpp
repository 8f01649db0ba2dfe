#include "tests/support/warehouse_connections.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::testing {

// Each of our own descriptors is asked for its peer. The system-wide table in
// /proc/net/tcp is no help here: it is read a page at a time, and sockets that
// other tests open or close meanwhile shift it, so one entry can be read twice
// or not at all.
std::vector<unsigned long> tcp_connections_to(int port) {
  std::vector<unsigned long> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET || peer.sin_port != htons(static_cast<std::uint16_t>(port)) ||
        peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
      continue;
    }
    tcp_info info{};
    socklen_t info_length = sizeof(info);
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_length) != 0 ||
        info.tcpi_state != TCP_ESTABLISHED) {
      continue;
    }
    found.push_back(static_cast<unsigned long>(status.st_ino));
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace velmora::testing
