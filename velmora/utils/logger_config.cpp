// `Logger`: the per-level daily files and the console output of the process.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "velmora/utils/logger.hpp"
#include "velmora/utils/logger_sinks.hpp"
#include "velmora/utils/monitor/feishu.hpp"

namespace velmora {

namespace {

// Creates the one directory when no such path exists; parents are not created.
std::optional<std::string> prepare_log_dir(std::optional<std::string> dir) {
  if (dir && !dir->empty()) {
    std::error_code error;
    if (!std::filesystem::exists(*dir, error) && ::mkdir(dir->c_str(), 0777) != 0 &&
        errno != EEXIST) {
      detail::throw_os_error(errno, *dir);
    }
  }
  return dir;
}

std::string line_template(const std::string& name) {
  return "<green>[{time}]</green> <yellow>[{process}]</yellow> <level>[{level}]</level> "
         "<blue>[{file}]</blue> <magenta>[{line}]</magenta> <cyan>[" +
         name + "]</cyan> <level>{message}</level>";
}

}  // namespace

Logger::Logger(std::string name, std::optional<std::string> log_dir, int retention,
               std::string monitor_type, std::string prefix)
    : log_dir(prepare_log_dir(std::move(log_dir))),
      retention(retention),
      name(std::move(name)),
      log_format(line_template(this->name)),
      min_level(level_name(logger.min_level())),
      min_level_no(logger.level(min_level).no),
      monitor_type(std::move(monitor_type)),
      monitor(this->monitor_type == "Feishu" ? std::make_shared<Feishu>() : nullptr) {
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  if (this->log_dir && !this->log_dir->empty()) {
    for (LogLevel level : kLogLevels) {
      if (static_cast<int>(level) >= min_level_no) {
        sinks.push_back(detail::make_level_file_sink(*this->log_dir, prefix, level, this->retention,
                                                     this->name));
      }
    }
  }
  sinks.push_back(detail::make_console_sink(this->name, find_level(min_level).value()));
  // Last, so that any failure above leaves the previous outputs in place.
  logger.configure(std::move(sinks));
}

}  // namespace velmora
