// RsTopic: the names of the Redis streams the facade reads and writes.
//
// A holder of constants, never instantiated. `kRsTopicMembers` lists every
// member with its name, in declaration order; the facade creates its consumer
// groups on `rs_topics_by_member_name()`, the same topics ordered by member
// name, so a member added to both lists takes its sorted place there.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace velmora {

struct RsTopic {
  RsTopic() = delete;
  static constexpr std::string_view indicator_1min = "indicator:1min";
  static constexpr std::string_view indicator_5min = "indicator:5min";
  static constexpr std::string_view factor_5min = "factor:5min";
  static constexpr std::string_view predictor = "predictor";
  static constexpr std::string_view notify_sbl = "NOTIFY:SBL";
};

struct RsTopicMember {
  std::string_view name;
  std::string_view value;
};

inline constexpr std::array<RsTopicMember, 5> kRsTopicMembers = {{
    {"indicator_1min", RsTopic::indicator_1min},
    {"indicator_5min", RsTopic::indicator_5min},
    {"factor_5min", RsTopic::factor_5min},
    {"predictor", RsTopic::predictor},
    {"notify_sbl", RsTopic::notify_sbl},
}};

// The topic values ordered by member name (byte order).
consteval std::array<std::string_view, kRsTopicMembers.size()> rs_topics_by_member_name() {
  std::array<RsTopicMember, kRsTopicMembers.size()> members = kRsTopicMembers;
  std::sort(members.begin(), members.end(),
            [](const RsTopicMember& a, const RsTopicMember& b) { return a.name < b.name; });
  std::array<std::string_view, kRsTopicMembers.size()> topics{};
  for (std::size_t i = 0; i < members.size(); ++i) topics[i] = members[i].value;
  return topics;
}

}  // namespace velmora
