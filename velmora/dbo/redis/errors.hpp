// Errors raised by the Redis client.
//
// Every failure of the client is a RedisError. An error reply leaves the
// connection usable; a RedisConnectionError (RedisTimeoutError for a time-out)
// means the connection was dropped. No text holds the password.
#pragma once

#include "velmora/core/errors.hpp"

namespace velmora {

// Any failure of the Redis client.
VELMORA_ERROR_KIND(RedisError, Exception);

// An error reply; the text is the server's, unchanged ("BUSYGROUP Consumer Group
// name already exists", "WRONGTYPE ...").
VELMORA_ERROR_KIND(RedisReplyError, RedisError);

// The connection could not be opened, or failed during a command.
VELMORA_ERROR_KIND(RedisConnectionError, RedisError);

// A command found no answer within its time-out.
VELMORA_ERROR_KIND(RedisTimeoutError, RedisConnectionError);

namespace redis {

// The bytes do not follow the protocol; the text says where.
VELMORA_ERROR_KIND(ReplyProtocolError, RedisError);

}  // namespace redis
}  // namespace velmora
