// A Redis connection URL once parsed (the forms and the parser are in
// client.hpp). Streams keep one to open their connections by.
#pragma once

#include <optional>
#include <string>

namespace velmora::redis {

struct Url {
  enum class Transport { tcp, unix_socket };
  Transport transport = Transport::tcp;
  std::string host = "localhost";  // tcp
  int port = 6379;                 // tcp
  std::string path;                // unix_socket
  std::string username;            // empty: the default user
  std::optional<std::string> password;
  int db = 0;

  // "host:port" or "unix:path", for error texts.
  [[nodiscard]] std::string endpoint() const;
};

}  // namespace velmora::redis
