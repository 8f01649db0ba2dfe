// The logger's demonstration: one `Logger` named "my_logger" writing to the
// directory "my_log_dir" (under the current directory) and the standard
// output, and "Hello World!" once at each of DEBUG, INFO, WARNING and ERROR.
// With the default minimum level (INFO) the DEBUG line appears nowhere.
#include "velmora/utils/logger.hpp"

int main() {
  const velmora::Logger logger("my_logger", "my_log_dir");
  logger.debug("Hello World!");
  logger.info("Hello World!");
  logger.warning("Hello World!");
  logger.error("Hello World!");
}
