// Errors raised by the utilities.
//
// The SFTP client raises SSHError for a failure of the connection itself; a
// failure status that the server answers is an OSError (FileNotFoundError for
// a missing path), as everywhere else.
#pragma once

#include "velmora/core/errors.hpp"

namespace velmora {

// A failure of the SSH transport rather than a status answered by the server.
VELMORA_ERROR_KIND(SSHError, Exception);

}  // namespace velmora
