// Turns a failed SFTP request of the SSH library into our error kinds.
#pragma once

#include <string_view>

struct sftp_session_struct;

namespace velmora::sftp {

// Forgets the status of an earlier request, so that a failure of the next one
// is told apart correctly: call it right before each request.
void clear_status(sftp_session_struct* sftp) noexcept;

// Whether the latest request failed with a status that the server answered,
// as opposed to a failure of the connection or of the library.
[[nodiscard]] bool answered_by_server(sftp_session_struct* sftp) noexcept;

// Raises OSError (FileNotFoundError for a missing path) when the server answered
// the request with a failure status, SSHError otherwise. `action` ("stat",
// "read", ...) and `path` name the request in the text.
[[noreturn]] void raise_request_error(sftp_session_struct* sftp, std::string_view action,
                                      std::string_view path);

}  // namespace velmora::sftp
