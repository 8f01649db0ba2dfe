/*
 * Replaces a secret from left to right, resuming past each inserted mask, so a mask that contains
 * the secret cannot loop forever.
 */
#include "velmora/core/redact.hpp"

#include <algorithm>

namespace velmora {

std::string redact_secret(std::string text, std::string_view secret, std::string_view mask,
                          std::size_t shortest) {
  // The floor of 1 keeps out an empty secret, which find would match at every position.
  if (secret.size() < std::max<std::size_t>(shortest, 1)) return text;
  for (auto at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + mask.size())) {
    text.replace(at, secret.size(), mask);
  }
  return text;
}

}  // namespace velmora
