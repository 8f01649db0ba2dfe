// The trading node's settings record, the side-to-business-type text and the
// page size of the node's order-query answers.
#pragma once

#include <cstdint>
#include <string>

#include "velmora/core/required.hpp"

namespace velmora::qorin::node_sdk {

// Orders per page of the node's answer to the manager's order query.
inline constexpr std::int64_t PAGE_SIZE = 1000;

// Built by the host program and handed to the node; no field is checked.
struct NodeSetting {
  Required<std::string> node_name;
  Required<std::int32_t> node_type;  // travels in the int32 `node_type` message fields
  Required<std::string> broker;
  Required<std::string> node_dealer_url;  // the manager's endpoint
  Required<std::string> scan_path;        // for subclasses whose counter exchanges files
  Required<std::string> report_path;      // likewise
  std::string db_url = "sqlite:///strategy_manager.db";

  // NodeSetting(node_name='n', node_type=3, …, db_url='sqlite:///…'), the
  // store URL with any password hidden.
  [[nodiscard]] std::string repr() const;
};

// The business-type text of an internal side: -1 "sell", 1 "buy", 0 "".
// Otherwise a text in every respect.
class BusinessType : public std::string {
 public:
  // ValueError for a side other than -1, 1 and 0.
  explicit BusinessType(std::int64_t intra_side);
};

}  // namespace velmora::qorin::node_sdk
