/*
 * Classifies the latest failed SFTP request from two pieces of library state, the channel's status
 * and the SSH session's error code, and throws the matching exception. The order of calls matters:
 * the status is reset before a request, and both values are read after it fails, before another
 * request replaces them.
 */
#include "velmora/utils/sftp_error.hpp"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <string>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/utils/errors.hpp"

namespace velmora::sftp {
namespace {

// Null for a status without wording here; the caller then prints the number, so 14 becomes "Status
// 14".
const char* status_text(int status) noexcept {
  switch (status) {
    case SSH_FX_EOF:
      return "End of file";
    case SSH_FX_NO_SUCH_FILE:
    case SSH_FX_NO_SUCH_PATH:
      return "No such file";
    case SSH_FX_PERMISSION_DENIED:
      return "Permission denied";
    case SSH_FX_FAILURE:
      return "Failure";
    case SSH_FX_BAD_MESSAGE:
      return "Bad message";
    case SSH_FX_OP_UNSUPPORTED:
      return "Operation unsupported";
    case SSH_FX_INVALID_HANDLE:
      return "Invalid handle";
    case SSH_FX_FILE_ALREADY_EXISTS:
      return "File already exists";
    case SSH_FX_WRITE_PROTECT:
      return "Write protected";
    case SSH_FX_NO_MEDIA:
      return "No media";
    default:
      return nullptr;
  }
}

}  // namespace

void clear_status(sftp_session_struct* sftp) noexcept {
  sftp->errnum = SSH_FX_OK;
}

bool answered_by_server(sftp_session_struct* sftp) noexcept {
  ssh_session session = sftp->session;
  // The session's code can still be SSH_REQUEST_DENIED from an earlier refusal, as clear_status
  // resets only the channel's status; the SSH_FX_OK test keeps such a leftover from counting as an
  // answer.
  const int status = sftp_get_error(sftp);
  // NO_CONNECTION and CONNECTION_LOST are the library's own verdicts, not answers.
  return status != SSH_FX_OK && status != SSH_FX_NO_CONNECTION &&
         status != SSH_FX_CONNECTION_LOST && ssh_get_error_code(session) == SSH_REQUEST_DENIED &&
         ssh_is_connected(session) != 0;
}

void raise_request_error(sftp_session_struct* sftp, std::string_view action,
                         std::string_view path) {
  ssh_session session = sftp->session;
  const int status = sftp_get_error(sftp);
  if (answered_by_server(sftp)) {
    const char* known = status_text(status);
    std::string text = known != nullptr ? known : "Status " + std::to_string(status);
    text += ": ";
    text += quote_text(path);
    if (status == SSH_FX_NO_SUCH_FILE || status == SSH_FX_NO_SUCH_PATH) {
      throw FileNotFoundError(text);
    }
    throw OSError(text);
  }
  // With no status from the server to report, the reason is the SSH session's own error text.
  std::string text = "SFTP ";
  text += action;
  text += " of ";
  text += quote_text(path);
  text += " failed: ";
  text += ssh_get_error(session);
  throw SSHError(text);
}

}  // namespace velmora::sftp
