/*
 * Renders the node's settings as one line of text and maps an internal side to its business-type
 * text.
 */
#include "velmora/qorin/node_sdk/node_setting.hpp"

#include <fmt/format.h>

#include "velmora/core/errors.hpp"
#include "velmora/core/text.hpp"
#include "velmora/dbo/database/url.hpp"

namespace velmora::qorin::node_sdk {

std::string NodeSetting::repr() const {
  // The store URL is redacted before it is quoted, so a log of this text does not show the
  // password.
  return fmt::format(
      "NodeSetting(node_name={}, node_type={}, broker={}, node_dealer_url={}, scan_path={}, "
      "report_path={}, db_url={})",
      quote_text(node_name.get()), node_type.get(), quote_text(broker.get()),
      quote_text(node_dealer_url.get()), quote_text(scan_path.get()), quote_text(report_path.get()),
      quote_text(dbo::redact_url(db_url)));
}

namespace {

std::string business_text(std::int64_t intra_side) {
  if (intra_side == -1) return "sell";
  if (intra_side == 1) return "buy";
  if (intra_side == 0) return "";
  throw ValueError(fmt::format("未定义如何从 IntraSide({}) 转换为 BusinessType", intra_side));
}

}  // namespace

// The text is worked out before the base string exists, so a refused side such as 2 leaves no
// object behind.
BusinessType::BusinessType(std::int64_t intra_side) : std::string(business_text(intra_side)) {}

}  // namespace velmora::qorin::node_sdk
