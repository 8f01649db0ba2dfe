#include "velmora/utils/sftp_pattern.hpp"

#include <cstddef>
#include <utility>
#include <vector>

namespace velmora::sftp {
namespace {

// Decodes UTF-8 into code points; a byte that starts no valid sequence stands
// for itself, so arbitrary bytes still match one "?" each.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07u;
    }
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = byte(i + k);
      if ((next & 0xC0u) != 0x80u) valid = false;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (valid && ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) ||
                  (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)) {
      valid = false;
    }
    if (valid) {
      out.push_back(cp);
      i += length;
    } else {
      out.push_back(lead);
      ++i;
    }
  }
  return out;
}

struct Token {
  enum Kind { literal, any_one, any_run, set };
  Kind kind;
  char32_t ch = 0;                                    // literal
  bool negated = false;                               // set
  std::vector<std::pair<char32_t, char32_t>> ranges;  // set: inclusive bounds

  explicit Token(Kind k, char32_t c = 0) : kind(k), ch(c) {}
};

// The index just past the "]" that closes the set opened at `open`, or 0 when
// the "[" is not closed and so stands for itself.
std::size_t set_end(const std::vector<char32_t>& p, std::size_t open) {
  std::size_t j = open + 1;
  if (j < p.size() && p[j] == U'!') ++j;
  if (j < p.size() && p[j] == U']') ++j;
  while (j < p.size() && p[j] != U']') ++j;
  return j < p.size() ? j + 1 : 0;
}

std::vector<Token> compile(std::string_view pattern) {
  const std::vector<char32_t> p = code_points(pattern);
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < p.size()) {
    const char32_t c = p[i];
    if (c == U'*') {
      // Consecutive stars match what one does.
      if (tokens.empty() || tokens.back().kind != Token::any_run) {
        tokens.emplace_back(Token::any_run);
      }
      ++i;
    } else if (c == U'?') {
      tokens.emplace_back(Token::any_one);
      ++i;
    } else if (c == U'[' && set_end(p, i) != 0) {
      const std::size_t end = set_end(p, i);  // one past "]"
      Token token(Token::set);
      std::size_t k = i + 1;
      if (p[k] == U'!') {
        token.negated = true;
        ++k;
      }
      const std::size_t close = end - 1;
      // The first member may be "]" (set_end stepped over it); a "-" between
      // two members makes a range, a "-" first or last is itself.
      while (k < close) {
        if (k + 2 < close && p[k + 1] == U'-') {
          token.ranges.emplace_back(p[k], p[k + 2]);
          k += 3;
        } else {
          token.ranges.emplace_back(p[k], p[k]);
          ++k;
        }
      }
      tokens.push_back(std::move(token));
      i = end;
    } else {
      tokens.emplace_back(Token::literal, c);
      ++i;
    }
  }
  return tokens;
}

bool matches_one(const Token& token, char32_t c) {
  switch (token.kind) {
    case Token::literal:
      return token.ch == c;
    case Token::any_one:
      return true;
    case Token::set: {
      bool in = false;
      for (const auto& [low, high] : token.ranges) {
        if (low <= c && c <= high) {
          in = true;
          break;
        }
      }
      return in != token.negated;
    }
    case Token::any_run:
      break;
  }
  return false;
}

}  // namespace

bool match_pattern(std::string_view name, std::string_view pattern) {
  const std::vector<Token> tokens = compile(pattern);
  const std::vector<char32_t> s = code_points(name);
  // Every token but "*" consumes exactly one character, so retrying from the
  // latest "*" with one more character swallowed finds a match if one exists.
  std::size_t t = 0, i = 0;
  std::size_t star = tokens.size(), star_i = 0;
  while (i < s.size()) {
    if (t < tokens.size() && tokens[t].kind == Token::any_run) {
      star = t++;
      star_i = i;
    } else if (t < tokens.size() && matches_one(tokens[t], s[i])) {
      ++t;
      ++i;
    } else if (star != tokens.size()) {
      t = star + 1;
      i = ++star_i;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t].kind == Token::any_run) ++t;
  return t == tokens.size();
}

}  // namespace velmora::sftp
