#include "velmora/dbo/redis/reply_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace velmora::redis {

namespace {

constexpr std::size_t kInbox = 64 * 1024;
constexpr std::size_t kBlock = 256 * 1024;
// Room left after a bulk string's own bytes, for what follows it in the same read.
constexpr std::size_t kSlack = 64 * 1024;
// While a target looks at a string's first bytes they come in steps at least this large.
constexpr std::size_t kShowStep = 64 * 1024;

std::unique_ptr<char[]> allocate(std::size_t size) {
  return std::make_unique_for_overwrite<char[]>(size);
}

[[noreturn]] void malformed(std::string_view what) {
  throw ReplyProtocolError("malformed reply: " + std::string(what));
}

long long parse_length(std::string_view text, std::string_view what) {
  long long value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) malformed(what);
  return value;
}

}  // namespace

ReplyReader::ReplyReader() = default;
ReplyReader::~ReplyReader() = default;
ReplyReader::ReplyReader(ReplyReader&& other) noexcept = default;
ReplyReader& ReplyReader::operator=(ReplyReader&& other) noexcept = default;

void ReplyReader::reset() noexcept {
  inbox_.size = 0;
  owned_.clear();
  pos_ = 0;
  bulk_.reset();
  showing_ = false;
  placed_.reset();
  nodes_.clear();
  slots_.clear();
  texts_.clear();
  open_.clear();
  done_ = false;
}

std::span<char> ReplyReader::room() {
  if (placed_ && placed_->done < placed_->size) {
    return {placed_->rest + placed_->done, placed_->size - placed_->done};
  }
  if (!inbox_.data) {
    inbox_.data = allocate(kInbox);
    inbox_.capacity = kInbox;
  }
  Block* block = owned_.empty() ? &inbox_ : &owned_.back();
  if (block->size == block->capacity) {
    // Only an unfinished item lies past pos_: it moves to a block with room for it.
    const std::size_t partial = block->size - pos_;
    start_block(bulk_ ? static_cast<std::size_t>(*bulk_) + 2 : 2 * partial);
    block = &owned_.back();
  }
  const std::span<char> room(block->data.get() + block->size, block->capacity - block->size);
  // The target sees the first bytes before the rest arrive; the steps grow
  // with what it has seen, so that a long wait costs few reads.
  if (showing_) return room.first(std::min(room.size(), std::max(kShowStep, block->size - pos_)));
  return room;
}

// A new block for at least `need` bytes from pos_ on; the bytes already there
// move with them.
void ReplyReader::start_block(std::size_t need) {
  Block& from = owned_.empty() ? inbox_ : owned_.back();
  const std::size_t partial = from.size - pos_;
  Block block;
  block.capacity = std::max({kBlock, need + kSlack, partial + kSlack});
  block.data = allocate(block.capacity);
  std::memcpy(block.data.get(), from.data.get() + pos_, partial);
  block.size = partial;
  from.size = pos_;
  owned_.push_back(std::move(block));
  pos_ = 0;
}

std::optional<Reply> ReplyReader::received(std::size_t n) {
  if (placed_ && placed_->done < placed_->size) {
    placed_->done += n;
  } else {
    Block& block = owned_.empty() ? inbox_ : owned_.back();
    block.size += n;
  }
  if (!parse()) return std::nullopt;
  return finish();
}

bool ReplyReader::parse() {
  for (;;) {
    if (bulk_) {
      if (showing_ && !show()) return false;
      std::size_t kept = static_cast<std::size_t>(*bulk_);
      if (placed_) {
        if (placed_->done < placed_->size) return false;
        kept = placed_->kept;
      }
      const Block& block = owned_.empty() ? inbox_ : owned_.back();
      if (block.size - pos_ < kept + 2) return false;
      const char* end = block.data.get() + pos_ + kept;
      if (end[0] != '\r' || end[1] != '\n') malformed("a bulk string does not end in CRLF");
      const std::size_t index = leaf(REDIS_REPLY_STRING);
      nodes_[index].len = kept;
      texts_.push_back({index, owned_.size(), pos_});
      pos_ += kept + 2;
      bulk_.reset();
      placed_.reset();
    } else if (!parse_item()) {
      return false;
    }
    if (done_) return true;
  }
}

// Shows the target the bulk string's bytes so far; false while it waits for more.
bool ReplyReader::show() {
  Block& block = owned_.back();
  const auto length = static_cast<std::size_t>(*bulk_);
  char* string = block.data.get() + pos_;
  const std::size_t have = std::min(block.size - pos_, length);
  const BulkTarget::Decision decision = target_->place({string, have}, length);
  using Kind = BulkTarget::Decision::Kind;
  if (decision.kind == Kind::wait && have < length) return false;
  showing_ = false;
  if (decision.kind != Kind::take) return true;
  if (decision.kept > have) throw std::logic_error("a bulk target kept bytes it was not shown");
  // What arrived past the kept bytes goes to the target; what followed the
  // string in the same read moves up behind the kept bytes.
  const std::size_t after = block.size - pos_ - have;
  std::memcpy(decision.rest, string + decision.kept, have - decision.kept);
  std::memmove(string + decision.kept, string + have, after);
  block.size = pos_ + decision.kept + after;
  placed_ = Placed{decision.rest, length - decision.kept, have - decision.kept, decision.kept};
  return true;
}

// One item from its header line; false when the line is not whole yet.
bool ReplyReader::parse_item() {
  Block& block = owned_.empty() ? inbox_ : owned_.back();
  const char* begin = block.data.get() + pos_;
  const std::size_t available = block.size - pos_;
  const char* cr = nullptr;
  for (std::size_t from = 0; from < available;) {
    const void* hit = std::memchr(begin + from, '\r', available - from);
    if (hit == nullptr) return false;
    cr = static_cast<const char*>(hit);
    const auto at = static_cast<std::size_t>(cr - begin);
    if (at + 1 >= available) return false;
    if (cr[1] == '\n') break;
    cr = nullptr;
    from = at + 1;
  }
  if (cr == nullptr) return false;
  const auto line = static_cast<std::size_t>(cr - begin);  // without CRLF
  if (line == 0) malformed("an empty line where a reply type was due");
  const std::string_view body(begin + 1, line - 1);
  const std::size_t text_at = pos_ + 1;
  pos_ += line + 2;
  switch (begin[0]) {
    case '+':
    case '-': {
      const std::size_t index = leaf(begin[0] == '+' ? REDIS_REPLY_STATUS : REDIS_REPLY_ERROR);
      nodes_[index].len = body.size();
      texts_.push_back({index, owned_.size(), text_at});
      return true;
    }
    case ':':
      nodes_[leaf(REDIS_REPLY_INTEGER)].integer =
          parse_length(body, "an integer reply is no number");
      return true;
    case '$': {
      const long long length = parse_length(body, "a bulk length is no number");
      if (length == -1) {
        (void)leaf(REDIS_REPLY_NIL);
        return true;
      }
      if (length < 0 ||
          static_cast<unsigned long long>(length) > std::numeric_limits<std::size_t>::max() / 2) {
        malformed("a bulk length out of range");
      }
      bulk_ = length;
      showing_ = target_ != nullptr && static_cast<std::size_t>(length) >= BulkTarget::kMinLength;
      // Room for all of the string where it will stay, before its bytes arrive.
      // A string the target sees starts a block of its own: the inbox's bytes
      // move when the reply is made, and the target knows the string by its place.
      const Block& current = owned_.empty() ? inbox_ : owned_.back();
      if (current.capacity - pos_ < static_cast<std::size_t>(length) + 2 ||
          (showing_ && owned_.empty())) {
        start_block(static_cast<std::size_t>(length) + 2);
      }
      return true;
    }
    case '*': {
      const long long count = parse_length(body, "an array length is no number");
      if (count == -1) {
        (void)leaf(REDIS_REPLY_NIL);
        return true;
      }
      if (count < 0 || count > std::numeric_limits<std::int32_t>::max()) {
        malformed("an array length out of range");
      }
      if (count == 0) {
        (void)leaf(REDIS_REPLY_ARRAY);
        return true;
      }
      const std::size_t index = add_node(REDIS_REPLY_ARRAY);
      nodes_[index].elements = static_cast<std::size_t>(count);
      // Until the reply is whole, `integer` holds where the array's elements begin.
      nodes_[index].integer = static_cast<long long>(slots_.size());
      open_.push_back(
          {slots_.size(), static_cast<std::size_t>(count), static_cast<std::size_t>(count)});
      slots_.resize(slots_.size() + static_cast<std::size_t>(count));
      return true;
    }
    default: {
      char code[8];
      const auto [end, ec] =
          std::to_chars(code, code + sizeof code, static_cast<unsigned char>(begin[0]), 16);
      malformed("unknown reply type byte 0x" + std::string(code, end));
    }
  }
}

// A new node, entered as the next element of the array being read.
std::size_t ReplyReader::add_node(int type) {
  const std::size_t index = nodes_.size();
  ::redisReply node{};
  node.type = type;
  nodes_.push_back(node);
  if (!open_.empty()) {
    Open& parent = open_.back();
    slots_[parent.start + (parent.count - parent.left)] = index;
  }
  return index;
}

// A node without elements: whole as soon as it is added.
std::size_t ReplyReader::leaf(int type) {
  const std::size_t index = add_node(type);
  placed();
  return index;
}

// The item just read is whole: it completes its array, perhaps that array's too.
void ReplyReader::placed() {
  for (;;) {
    if (open_.empty()) {
      done_ = true;
      return;
    }
    if (--open_.back().left > 0) return;
    open_.pop_back();
  }
}

// The nodes, the element lists and what the reply keeps of the inbox go into
// one allocation; large strings stay in the blocks they arrived in.
Reply ReplyReader::finish() {
  const bool inbox_used =
      std::any_of(texts_.begin(), texts_.end(), [](const Text& text) { return text.block == 0; });
  const std::size_t inbox_end = inbox_used ? (owned_.empty() ? pos_ : inbox_.size) : 0;
  const std::size_t nodes_size = nodes_.size() * sizeof(::redisReply);
  const std::size_t elements_size = slots_.size() * sizeof(::redisReply*);

  auto storage = std::make_unique<ReplyStorage>();
  storage->compact = allocate(nodes_size + elements_size + inbox_end);
  char* compact = storage->compact.get();
  char* kept_inbox = compact + nodes_size + elements_size;
  if (inbox_end > 0) std::memcpy(kept_inbox, inbox_.data.get(), inbox_end);
  for (const Text& text : texts_) {
    char* base = text.block == 0 ? kept_inbox : owned_[text.block - 1].data.get();
    nodes_[text.node].str = base + text.offset;
  }
  auto* nodes = reinterpret_cast<::redisReply*>(compact);
  auto* elements = reinterpret_cast<::redisReply**>(compact + nodes_size);
  for (std::size_t i = 0; i < slots_.size(); ++i) elements[i] = nodes + slots_[i];
  for (::redisReply& node : nodes_) {
    if (node.type == REDIS_REPLY_ARRAY && node.elements > 0) {
      node.element = elements + node.integer;
      node.integer = 0;
    }
  }
  std::memcpy(static_cast<void*>(nodes), nodes_.data(), nodes_size);
  storage->root = nodes;

  // Bytes after the reply start the next one, at the front of the inbox.
  Block& last = owned_.empty() ? inbox_ : owned_.back();
  const std::size_t rest = last.size - pos_;
  if (!owned_.empty()) {
    if (rest > inbox_.capacity) {
      inbox_.data = allocate(rest);
      inbox_.capacity = rest;
    }
    std::memcpy(inbox_.data.get(), last.data.get() + pos_, rest);
  } else if (rest > 0) {
    std::memmove(inbox_.data.get(), inbox_.data.get() + pos_, rest);
  }
  storage->blocks.reserve(owned_.size());
  for (Block& block : owned_) storage->blocks.push_back(std::move(block.data));

  // The reader's own lists keep their room for the next reply.
  owned_.clear();
  nodes_.clear();
  slots_.clear();
  texts_.clear();
  open_.clear();
  done_ = false;
  pos_ = 0;
  inbox_.size = rest;
  return Reply(std::move(storage));
}

}  // namespace velmora::redis
