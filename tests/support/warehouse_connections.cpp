#include "tests/support/warehouse_connections.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace velmora::testing {
namespace {

// Inodes of the sockets among this process's file descriptors.
std::set<unsigned long> own_socket_inodes() {
  std::set<unsigned long> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
    unsigned long inode = 0;
    if (std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1) inodes.insert(inode);
  }
  return inodes;
}

}  // namespace

std::vector<unsigned long> tcp_connections_to(int port) {
  const std::set<unsigned long> own = own_socket_inodes();
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column titles
  char wanted[32];
  std::snprintf(wanted, sizeof(wanted), "0100007F:%04X", static_cast<unsigned>(port));
  std::vector<unsigned long> found;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    constexpr const char* kEstablished = "01";
    if (remote == wanted && state == kEstablished && own.count(inode) > 0) found.push_back(inode);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace velmora::testing
