#include "velmora/utils/sftp_files.hpp"

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include "velmora/core/errors.hpp"
#include "velmora/core/frame.hpp"
#include "velmora/utils/sftp_download.hpp"
#include "velmora/utils/sftp_stack.hpp"

namespace velmora::sftp {
namespace {

std::uint64_t total_size(std::span<const RemoteFile> files) {
  std::uint64_t total = 0;
  for (const RemoteFile& file : files) total += file.size;
  return total;
}

// Each file decoded while the next one downloads, its rows stacked as it comes.
Table read_in_turn(sftp_session_struct* sftp, std::span<const RemoteFile> files) {
  TableStack stack(files.size(), total_size(files));
  std::future<frame::ParquetBuffer> reading;
  // Hands back the buffer of the file read last, to take the bytes of the
  // next but one: two buffers of about a file's size serve them all.
  const auto finish_reading = [&]() -> frame::ParquetBuffer {
    return reading.valid() ? reading.get() : frame::ParquetBuffer();
  };
  frame::ParquetBuffer spare;
  for (const RemoteFile& file : files) {
    frame::ParquetBuffer bytes;
    try {
      bytes = download(sftp, file.path, file.size, {}, std::move(spare));
    } catch (...) {
      // The earlier file's failure goes first, as when the files are taken in turn.
      (void)finish_reading();
      throw;
    }
    spare = finish_reading();
    reading = std::async(std::launch::async, [&stack, &file, bytes = std::move(bytes)]() mutable {
      stack.add(frame::read_parquet_buffer(bytes, file.label), file.size);
      return std::move(bytes);
    });
  }
  (void)finish_reading();
  return std::move(stack).finish();
}

// The first `count` downloaded files decoded and stacked in turn.
Table stack_in_turn(std::span<const frame::ParquetBuffer> buffers,
                    std::span<const RemoteFile> files, std::size_t count) {
  TableStack stack(count, total_size(files.first(count)));
  for (std::size_t k = 0; k < count; ++k) {
    stack.add(frame::read_parquet_buffer(buffers[k], files[k].label), files[k].size);
  }
  return std::move(stack).finish();
}

// The decodes started on a stack; all of them are waited for before the stack
// and the buffers they read go, also when a download fails.
class Decodes {
 public:
  explicit Decodes(std::size_t files) { running_.reserve(files); }
  ~Decodes() { wait(); }
  Decodes(const Decodes&) = delete;
  Decodes& operator=(const Decodes&) = delete;

  [[nodiscard]] std::size_t started() const noexcept { return running_.size(); }
  void start(frame::ParquetStack& stack, std::size_t file, const frame::ParquetBuffer& bytes) {
    running_.push_back(
        std::async(std::launch::async, [&stack, file, &bytes] { stack.read(file, bytes); }));
  }
  // Whether every decode succeeded.
  bool wait() noexcept {
    bool all = true;
    for (auto& decode : running_) {
      if (!decode.valid()) continue;
      try {
        decode.get();
      } catch (...) {
        all = false;
      }
    }
    return all;
  }

 private:
  std::vector<std::future<void>> running_;
};

}  // namespace

Table read_files(sftp_session_struct* sftp, std::span<const RemoteFile> files) {
  std::vector<frame::ParquetBuffer> footers;
  if (files.size() > 1) {
    try {
      for (const RemoteFile& file : files) {
        if (file.size == 0) break;
        footers.push_back(download_tail(sftp, file.path, file.size));
      }
    } catch (const Exception&) {
      // Taken in turn, the file fails in its place, after the files before it.
    }
  }
  if (footers.size() != files.size()) return read_in_turn(sftp, files);

  std::vector<std::string> labels;
  labels.reserve(files.size());
  for (const RemoteFile& file : files) labels.push_back(file.label);
  // Planning the stack and sizing its columns overlap the first downloads.
  std::future<std::unique_ptr<frame::ParquetStack>> opening =
      std::async(std::launch::async,
                 [&footers, &labels] { return frame::ParquetStack::open(footers, labels); });
  std::vector<frame::ParquetBuffer> buffers(files.size());
  std::unique_ptr<frame::ParquetStack> stack;
  bool planned = false;
  Decodes decodes(files.size());
  // Starts the decodes of the files downloaded so far, once the plan is known.
  const auto start_decodes = [&](std::size_t downloaded, bool wait) {
    if (!planned) {
      if (!wait && opening.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
      stack = opening.get();
      planned = true;
    }
    if (!stack) return;
    while (decodes.started() < downloaded) {
      const std::size_t k = decodes.started();
      decodes.start(*stack, k, buffers[k]);
    }
  };
  for (std::size_t k = 0; k < files.size(); ++k) {
    try {
      buffers[k] = download(sftp, files[k].path, files[k].size);
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      (void)decodes.wait();
      // The earlier files' failures go first, as when the files are taken in turn.
      (void)stack_in_turn(buffers, files, k);
      std::rethrow_exception(failure);
    }
    start_decodes(k + 1, false);
  }
  start_decodes(files.size(), true);
  const bool decoded = decodes.wait();
  if (stack && decoded) return stack->finish();
  stack.reset();
  // A file that changed since its footer came, or that failed: in turn, each
  // file gives its own result or error in its place.
  return stack_in_turn(buffers, files, files.size());
}

}  // namespace velmora::sftp
