// Transcription checks of the trading schema, by reflection over the generated
// descriptors: counts per file, the few special fields, tricky numbers and
// types, and the facts that relate the two families.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "velmora/protos/client_msg.hpp"
#include "velmora/protos/node_msg.hpp"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Paths are written as the descriptor pool knows them. Results gathered over these lists follow
// their order, so rearranging the files can break tests that compare vectors.
const std::vector<std::string> kClientFiles = {"pb_client/client.proto"};
const std::vector<std::string> kNodeFiles = {"biz/msg/common.proto",   "biz/msg/management.proto",
                                             "biz/msg/position.proto", "biz/msg/query.proto",
                                             "biz/msg/quote.proto",    "biz/msg/signal.proto",
                                             "biz/msg/strategy.proto", "biz/msg/trade.proto"};

// The generated pool holds the files whose generated code is linked into the test. For an unknown
// name this records a failure and still returns null, because ADD_FAILURE does not stop the test.
const FileDescriptor* file(const std::string& name) {
  const FileDescriptor* f = DescriptorPool::generated_pool()->FindFileByName(name);
  if (f == nullptr) ADD_FAILURE() << "file not registered: " << name;
  return f;
}

// Takes the full name with its package. Nested messages are reached with further dots, as in
// biz.msg.OpUser.PropsEntry. A missing message is reported and returned as null.
const Descriptor* message(const std::string& full_name) {
  const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(full_name);
  if (d == nullptr) ADD_FAILURE() << "message not registered: " << full_name;
  return d;
}

// Goes depth first and passes a nested message before the ones inside it. The starting message
// itself is not passed, so callers handle it separately. Map fields have a generated entry
// message, which is visited and counted like a written one.
void for_each_nested(const Descriptor* d, const std::function<void(const Descriptor*)>& fn) {
  for (int i = 0; i < d->nested_type_count(); ++i) {
    fn(d->nested_type(i));
    for_each_nested(d->nested_type(i), fn);
  }
}

// Every message of the given files, nested ones included.
std::vector<const Descriptor*> all_messages(const std::vector<std::string>& files) {
  // A top-level message comes directly before its nested ones, in declaration order and file by
  // file. The expected vectors of special fields rely on this order.
  std::vector<const Descriptor*> out;
  for (const auto& name : files) {
    const FileDescriptor* f = file(name);
    for (int i = 0; i < f->message_type_count(); ++i) {
      out.push_back(f->message_type(i));
      for_each_nested(f->message_type(i), [&](const Descriptor* d) { out.push_back(d); });
    }
  }
  return out;
}

// The first list is taken by value, so appending changes a copy and leaves the shared constants
// untouched.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Looks at the message's own fields by name alone. Number, type and position are covered by a
// separate test.
bool has_msg_type(const Descriptor* d) {
  return d->FindFieldByName("msg_type") != nullptr;
}

TEST(Schema, FilesHaveTheirPackagesImportsAndCounts) {
  // Top-level and nested items are counted apart. The nested counts cover any depth, and
  // with_msg_type counts top-level messages alone because nested ones must not have the field.
  struct Row {
    std::string file;
    std::string package;
    std::vector<std::string> imports;
    int top_messages, nested_messages, top_enums, nested_enums, with_msg_type;
  };
  // The top-level counts of the eight biz/msg files add up to 160, the same total that the
  // comparison of the two families expects. A message added to one of these files changes both
  // numbers.
  const std::vector<Row> rows = {
      {"pb_client/client.proto", "pb_client", {}, 340, 13, 7, 6, 269},
      {"biz/msg/common.proto", "biz.msg", {}, 19, 3, 0, 0, 0},
      {"biz/msg/management.proto", "biz.msg.management", {"biz/msg/common.proto"}, 22, 4, 0, 0, 16},
      {"biz/msg/position.proto", "biz.msg", {"biz/msg/common.proto"}, 25, 0, 3, 0, 20},
      {"biz/msg/query.proto", "biz.msg", {"biz/msg/common.proto"}, 10, 0, 0, 0, 10},
      {"biz/msg/quote.proto", "biz.msg", {}, 14, 0, 0, 1, 12},
      {"biz/msg/signal.proto", "biz.msg", {"biz/msg/common.proto"}, 12, 0, 0, 1, 11},
      {"biz/msg/strategy.proto", "biz.msg", {"biz/msg/common.proto"}, 24, 2, 0, 2, 22},
      {"biz/msg/trade.proto", "biz.msg", {"biz/msg/common.proto"}, 34, 0, 0, 1, 33},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const FileDescriptor* f = file(row.file);
    // Ends the test for an unregistered file, since the checks below dereference f.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->package(), row.package);
    EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO3);
    // Imports are compared in the order in which they are declared, so reordering them fails as
    // well as adding one.
    std::vector<std::string> imports;
    for (int i = 0; i < f->dependency_count(); ++i) imports.push_back(f->dependency(i)->name());
    EXPECT_EQ(imports, row.imports);
    EXPECT_EQ(f->message_type_count(), row.top_messages);
    EXPECT_EQ(f->enum_type_count(), row.top_enums);
    int nested = 0, nested_enums = 0, with_msg_type = 0;
    for (int i = 0; i < f->message_type_count(); ++i) {
      const Descriptor* top = f->message_type(i);
      // The bool adds 0 or 1 to the count.
      with_msg_type += has_msg_type(top);
      nested_enums += top->enum_type_count();
      // Enums inside nested messages are added to the same total as those directly in the
      // top-level message, since the row has one number for both.
      for_each_nested(top, [&](const Descriptor* d) {
        ++nested;
        nested_enums += d->enum_type_count();
        EXPECT_FALSE(has_msg_type(d)) << d->full_name();
      });
    }
    EXPECT_EQ(nested, row.nested_messages);
    EXPECT_EQ(nested_enums, row.nested_enums);
    EXPECT_EQ(with_msg_type, row.with_msg_type);
  }
}

TEST(Schema, MsgTypeIsTheFirstDeclaredPlainInt32FieldNumberOne) {
  for (const Descriptor* d : all_messages(concat(kClientFiles, kNodeFiles))) {
    const FieldDescriptor* f = d->FindFieldByName("msg_type");
    if (f == nullptr) continue;
    SCOPED_TRACE(d->full_name());
    // The number is the tag on the wire, while the index is the position of the declaration in the
    // message. They are independent, so both are checked.
    EXPECT_EQ(f->number(), 1);
    EXPECT_EQ(f->index(), 0);
    EXPECT_EQ(f->type(), FieldDescriptor::TYPE_INT32);
    EXPECT_FALSE(f->is_repeated());
    // Without presence, a msg_type of 0 is not written to the wire and cannot be told apart from
    // an unset one. Marking the field optional or putting it in a oneof would change that.
    EXPECT_FALSE(f->has_presence());
  }
}

// Presence, the oneof, the maps and the packed option are each rare; count them
// all across both families.
TEST(Schema, SpecialFieldsOccurExactlyWhereExpected) {
  int optional_fields = 0;
  std::set<std::string> optional_messages;
  std::vector<std::string> oneofs, maps, packed;
  for (const Descriptor* d : all_messages(concat(kClientFiles, kNodeFiles))) {
    // The real count leaves out the synthetic oneofs that stand behind proto3 optional fields.
    // Those come after the real ones, so indexing oneof_decl up to this count reaches real ones
    // only.
    for (int i = 0; i < d->real_oneof_decl_count(); ++i) {
      const auto* oneof = d->oneof_decl(i);
      std::string members;
      for (int j = 0; j < oneof->field_count(); ++j) {
        // Builds one string from the oneof's name and its members, such as " 5:full_list", so that
        // a renumbered, renamed or reordered member shows up in a single comparison.
        members.append(" ").append(std::to_string(oneof->field(j)->number()));
        members.append(":").append(oneof->field(j)->name());
      }
      oneofs.push_back(oneof->full_name() + members);
    }
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldDescriptor* f = d->field(i);
      if (f->has_optional_keyword()) {
        ++optional_fields;
        optional_messages.insert(d->full_name());
        // Explicit presence is expected in the client schema alone, so an optional field in a node
        // file fails here and names itself.
        EXPECT_EQ(d->file()->name(), "pb_client/client.proto") << f->full_name();
        ASSERT_NE(f->containing_oneof(), nullptr);
        // A proto3 optional field sits alone in a synthetic oneof named after it with a leading
        // underscore.
        EXPECT_EQ(f->containing_oneof()->name(), "_" + f->name());
      }
      if (f->is_map()) {
        maps.push_back(f->full_name() + " " + std::to_string(f->number()));
        // A map is stored as a repeated entry message, so the key and value types are read from
        // that entry.
        EXPECT_EQ(f->message_type()->map_key()->type(), FieldDescriptor::TYPE_STRING);
        EXPECT_EQ(f->message_type()->map_value()->type(), FieldDescriptor::TYPE_STRING);
      }
      // Tests whether the option is written out, not whether the field is packed. Proto3 packs
      // repeated numeric fields by default, and those without an explicit option are not
      // collected.
      if (f->options().has_packed()) {
        packed.push_back(f->full_name() + (f->options().packed() ? " packed" : " unpacked"));
      }
    }
  }
  // A message with several optional fields enters the set once, which is how 37 fields come down
  // to 11 messages.
  EXPECT_EQ(optional_fields, 37);
  EXPECT_EQ(optional_messages.size(), 11u);
  EXPECT_EQ(oneofs,
            std::vector<std::string>{"pb_client.UpdateUserPermissionsReq.update_type 5:full_list "
                                     "6:from_role_id 7:incremental"});
  EXPECT_EQ(maps, (std::vector<std::string>{"biz.msg.OpUser.props 19",
                                            "biz.msg.CounterAccount.props 10"}));
  EXPECT_EQ(packed, std::vector<std::string>{"biz.msg.BarMatrix.data_matrix packed"});
  // These entry messages are generated from the two props maps and are found in the pool like any
  // other nested message.
  EXPECT_NE(message("biz.msg.OpUser.PropsEntry"), nullptr);
  EXPECT_NE(message("biz.msg.CounterAccount.PropsEntry"), nullptr);
}

// No options beyond the map entries and the one packed field, no services,
// extensions, reserved numbers or names, defaults or custom JSON names.
TEST(Schema, FilesCarryNothingButMessagesEnumsAndFields) {
  for (const auto& name : concat(kClientFiles, kNodeFiles)) {
    SCOPED_TRACE(name);
    const FileDescriptor* f = file(name);
    // The descriptor is turned back into its proto form because options, reserved ranges and
    // extension ranges can be read there uniformly with has_ and _size calls.
    google::protobuf::FileDescriptorProto proto;
    f->CopyTo(&proto);
    EXPECT_FALSE(proto.has_options());
    EXPECT_EQ(proto.service_size(), 0);
    EXPECT_EQ(proto.extension_size(), 0);
    // The check calls itself for nested messages. A std::function captured by reference gives the
    // lambda a name it can call, which a lambda held in auto could not use within its own
    // initializer.
    std::function<void(const google::protobuf::DescriptorProto&)> check =
        [&](const google::protobuf::DescriptorProto& m) {
          SCOPED_TRACE(m.name());
          // Sizes cannot be negative, so a sum of 0 means that both parts are empty.
          EXPECT_EQ(m.extension_range_size() + m.extension_size(), 0);
          EXPECT_EQ(m.reserved_range_size() + m.reserved_name_size(), 0);
          // The generated entry message of a map carries the map_entry option. It is the one
          // reason accepted here for a message to have options.
          EXPECT_TRUE(!m.has_options() || m.options().map_entry());
          for (const auto& field : m.field()) {
            EXPECT_FALSE(field.has_default_value()) << field.name();
            EXPECT_NE(field.label(), google::protobuf::FieldDescriptorProto::LABEL_REQUIRED);
          }
          for (const auto& e : m.enum_type()) EXPECT_FALSE(e.has_options());
          for (const auto& nested : m.nested_type()) check(nested);
        };
    for (const auto& m : proto.message_type()) check(m);
    for (const auto& e : proto.enum_type()) {
      EXPECT_FALSE(e.has_options());
      EXPECT_EQ(e.reserved_range_size() + e.reserved_name_size(), 0);
    }
  }
  // JSON names need this second pass over the descriptors because CopyTo leaves them out of the
  // proto form. has_json_name reports a name written in the schema, not the lowerCamelCase one
  // derived by default.
  for (const Descriptor* d : all_messages(concat(kClientFiles, kNodeFiles))) {
    for (int i = 0; i < d->field_count(); ++i) {
      EXPECT_FALSE(d->field(i)->has_json_name()) << d->field(i)->full_name();
    }
  }
}

// Numbers, types and declaration places that differ between siblings or between
// the families, where a slip in transcription would go unnoticed on the wire.
TEST(Schema, TrickyFieldsHaveTheirNumbersTypesAndPlaces) {
  // Number and index are kept apart because they can disagree: LoginReq.passwd has number 5 but is
  // declared third, at index 2, while last_timestamp has number 3 and index 3.
  struct Row {
    std::string field;  // full name
    int number;
    std::string type;  // FieldDescriptor::type_name(), "repeated " prefixed
    int index;         // declaration index, -1: not checked
  };
  // Many of these pairs would still decode if mixed up. An int32 and an int64 lot_size both travel
  // as varints, so a wrong width would show only on large values. In BarMatrix, a bytes field and
  // a packed repeated float are both length-delimited, so the parser would accept either one.
  const std::vector<Row> rows = {
      {"pb_client.LoginReq.passwd", 5, "string", 2},
      {"pb_client.LoginReq.last_timestamp", 3, "int64", 3},
      {"pb_client.QryFundRsp.is_last", 5, "bool", 5},
      {"biz.msg.QryFundRsp.is_last", 9, "bool", 8},
      {"pb_client.QryFundReq.node_name", 2, "string", 1},
      {"pb_client.QryBrokerFundReq.node_type", 2, "int32", 1},
      {"pb_client.QryBrokerFundReq.node_name", 3, "string", 2},
      {"pb_client.QryPosiReq.node_name", 6, "string", -1},
      {"biz.msg.QryFundReq.node_type", 2, "int32", 1},
      {"biz.msg.PositionReport.node_type", 4, "int32", -1},
      {"biz.msg.RequestForPosition.node_name", 6, "string", -1},
      {"biz.msg.Heartbeat.node_type", 2, "int32", 1},
      {"biz.msg.Heartbeat.timestamp", 4, "int32", -1},
      {"biz.msg.RiskEvent.timestamp", 5, "int64", -1},
      {"biz.msg.Instrument.lot_size", 10, "int32", -1},
      {"pb_client.Instrument.lot_size", 10, "int64", -1},
      {"pb_client.BarMatrix.data_matrix", 10, "bytes", -1},
      {"biz.msg.BarMatrix.data_matrix", 10, "repeated float", -1},
      {"pb_client.MDSnapshot.depth_quote", 28, "repeated message", 27},
      {"biz.msg.MDSnapshot.depth_quote", 28, "repeated message", 30},
      {"pb_client.StrategyStatDetail.account_id", 57, "string", 1},
      {"pb_client.StrategyStatDetail.orders", 48, "repeated message", 29},
      {"pb_client.PositionReport.pos_qty", 20, "repeated message", 22},
      {"pb_client.PositionReport.cost_price", 18, "int64", -1},
      {"pb_client.Position.cost_price", 20, "double", -1},
      {"pb_client.PosiEvent.position", 10, "repeated message", -1},
      {"biz.msg.PosiEvent.position", 10, "message", -1},
      {"pb_client.StrategyStatEvent.strategy_stat", 5, "message", -1},
      {"biz.msg.StrategyStatEvent.strategy_stat", 8, "repeated message", -1},
      {"biz.msg.StrategyLogEvent.text", 20, "string", -1},
      {"pb_client.Fund.market_value", 17, "double", -1},
      {"biz.msg.Fund.market_value", 14, "double", -1},
      {"pb_client.PlaceOrder.order_source", 37, "string", -1},
      {"biz.msg.PlaceOrder.order_source", 36, "string", -1},
      {"pb_client.OrderEvent.order", 3, "message", -1},
      {"biz.msg.OrderEvent.order", 10, "message", -1},
      {"pb_client.QryTradesReq.request_id", 11, "string", -1},
      {"biz.msg.QryTradesReq.request_id", 10, "string", -1},
      {"pb_client.RiskItem.account_id", 2, "string", 0},
      {"pb_client.TickerMonitorParam.filter_mode", 3, "enum", 0},
      {"pb_client.OptionVolSabrElasticResult.skew_elatic_adjustment", 11, "double", -1},
      {"pb_client.UpdateOptionVolFitSabrParamRsp.operate_type", 7, "int32", 3},
      {"pb_client.UpdateStrategyParamsReq.monitor_params", 9, "string", 5},
      {"pb_client.OptionPositionRiskResultEvent.FutureMaturityPosition.message_amount", 3, "int32",
       -1},
      {"biz.msg.SignalInfoL2.comments", 9, "string", 3},
      {"biz.msg.UpdateStrategyParamsRsp.monitor_params", 12, "string", 10},
      {"biz.msg.UpdateSignalParamsReq.op_user", 13, "message", 14},
      {"biz.msg.management.QryStrategyInfoRsp.StrategyInfoData.strategy_template_type", 4, "string",
       1},
      {"biz.msg.management.HttpLoginRsp.status", 1, "string", -1},
      {"biz.msg.FundQty.qty", 2, "double", -1},
      {"biz.msg.PositionQty.qty", 2, "int64", -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    const FieldDescriptor* f = DescriptorPool::generated_pool()->FindFieldByName(row.field);
    // Inside the test body an ASSERT ends the whole test, so rows after a missing field are not
    // checked until that field is found.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->number(), row.number);
    // type_name gives the kind, so record and enum fields appear as plain message or enum. Which
    // type they refer to is checked in the next test.
    EXPECT_EQ((f->is_repeated() ? "repeated " : "") + std::string(f->type_name()), row.type);
    if (row.index >= 0) {
      EXPECT_EQ(f->index(), row.index);
    }
  }
}

TEST(Schema, RecordFieldsReferToTheirOwnTypes) {
  // Several types share a short name in different scopes. QuoteLevelData exists in biz.msg and
  // again inside StrategyStatDetail, and protobuf resolves an unqualified name from the innermost
  // scope outwards, so moving or removing the inner one would silently switch the field to the
  // outer type.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"biz.msg.MDSnapshot.depth_quote", "biz.msg.QuoteLevelData"},
      {"biz.msg.StrategyStatDetail.depth_quote", "biz.msg.StrategyStatDetail.QuoteLevelData"},
      {"pb_client.OptionOrderStatEvent.quote", "pb_client.QuoteLevelData"},
      {"biz.msg.management.QryInstrumentRsp.data", "biz.msg.Instrument"},
      {"biz.msg.management.QryStrategyInfoRsp.data",
       "biz.msg.management.QryStrategyInfoRsp.StrategyInfoData"},
      {"biz.msg.QryBookStatRsp.books", "biz.msg.QryBookStatRsp.Book"},
      {"pb_client.QryBookStatRsp.books", "pb_client.Book"},
      {"pb_client.PlaceBatchOrder.orders", "pb_client.BasketInfoDetail"},
      {"pb_client.QryStrategyLogRsp.logs", "pb_client.StrategyLogEvent"},
      {"pb_client.SubscribeReq.sub_type", "pb_client.SubscribeReq.SubscribeType"},
      {"pb_client.PositionQty.type", "pb_client.PosType"},
      {"biz.msg.FundQty.type", "biz.msg.PosType"},
  };
  for (const auto& [field, type] : rows) {
    const FieldDescriptor* f = DescriptorPool::generated_pool()->FindFieldByName(field);
    ASSERT_NE(f, nullptr) << field;
    // A field has a message type or an enum type, and the other is null. Rows must therefore name
    // record or enum fields, because a scalar field has neither.
    EXPECT_EQ(f->message_type() ? f->message_type()->full_name() : f->enum_type()->full_name(),
              type)
        << field;
  }
}

TEST(Schema, EnumsHaveTheirValues) {
  using Values = std::vector<std::pair<std::string, int>>;
  // Values are listed in declaration order. Similar enums differ between the families: number 1 of
  // StrategyControlReq.ControlType is kRunning for the client and kRun for the node, and
  // PosReqType ends at 5 for the client but at 7 for the node.
  const std::map<std::string, Values> rows = {
      {"pb_client.StrategyControlReq.ControlType",
       {{"kInit", 0},
        {"kRunning", 1},
        {"kPause", 2},
        {"kStop", 3},
        {"kClose", 4},
        {"kLoadAccnt", 91},
        {"kUnloadAccnt", 92}}},
      {"biz.msg.StrategyControlReq.ControlType",
       {{"kInit", 0}, {"kRun", 1}, {"kPause", 2}, {"kStop", 3}, {"kClose", 4}}},
      {"pb_client.OptionProductStrategyControlReq.ControlType",
       {{"kInit", 0},
        {"kRun", 1},
        {"kPause", 2},
        {"kStop", 3},
        {"kClose", 4},
        {"kLoadAccnt", 91},
        {"kUnloadAccnt", 92}}},
      {"biz.msg.StrategyLogEvent.LogLevel",
       {{"TRACE", 0}, {"DEBUG", 1}, {"INFO", 2}, {"WARN", 3}, {"ERROR", 4}, {"FATAL", 5}}},
      {"biz.msg.UserMockRequest.ExecType",
       {{"kUnknown", 0},
        {"kNew", 48},
        {"kCanceled", 52},
        {"kPendingCancel", 54},
        {"kRejected", 56},
        {"kPendingNew", 65},
        {"kTrade", 70},
        {"kCancelRejected", 77}}},
      {"pb_client.PosReqType",
       {{"kReplace", 0},
        {"kInit", 1},
        {"kDelta", 2},
        {"kTransIn", 3},
        {"kTransOut", 4},
        {"kQuery", 5}}},
      {"biz.msg.PosReqType",
       {{"kReplace", 0},
        {"kInit", 1},
        {"kDelta", 2},
        {"kTransIn", 3},
        {"kTransOut", 4},
        {"kQuery", 5},
        {"kFullQuery", 6},
        {"kSetting", 7}}},
  };
  for (const auto& [name, values] : rows) {
    const EnumDescriptor* e = DescriptorPool::generated_pool()->FindEnumTypeByName(name);
    ASSERT_NE(e, nullptr) << name;
    // Building the complete list and comparing it in one go catches missing and extra values as
    // well as wrong names, numbers and order.
    Values got;
    for (int i = 0; i < e->value_count(); ++i)
      got.emplace_back(e->value(i)->name(), e->value(i)->number());
    EXPECT_EQ(got, values) << name;
  }
  // For the two PosType enums the number of values is pinned rather than each value. The node enum
  // has one more than the client enum.
  EXPECT_EQ(
      DescriptorPool::generated_pool()->FindEnumTypeByName("pb_client.PosType")->value_count(), 11);
  EXPECT_EQ(DescriptorPool::generated_pool()->FindEnumTypeByName("biz.msg.PosType")->value_count(),
            12);

  // Every enum of both families starts at 0.
  for (const auto& name : concat(kClientFiles, kNodeFiles)) {
    const FileDescriptor* f = file(name);
    // Collects the enums at file level first, then those inside messages at any depth through
    // all_messages.
    std::vector<const EnumDescriptor*> enums;
    for (int i = 0; i < f->enum_type_count(); ++i) enums.push_back(f->enum_type(i));
    for (const Descriptor* d : all_messages({name})) {
      for (int i = 0; i < d->enum_type_count(); ++i) enums.push_back(d->enum_type(i));
    }
    // Proto3 requires a first value of 0, which is also what an unset enum field reads as.
    for (const EnumDescriptor* e : enums) EXPECT_EQ(e->value(0)->number(), 0) << e->full_name();
  }
}

TEST(Schema, ClientFileDeclaresItsBlocksInOrder) {
  const FileDescriptor* f = file("pb_client/client.proto");
  ASSERT_NE(f, nullptr);
  std::vector<std::string> first;
  // The first sixteen messages fix the start of the file. The pairs further down fix the places
  // where one block meets the next, without listing all 340 messages.
  for (int i = 0; i < 16; ++i) first.push_back(f->message_type(i)->name());
  EXPECT_EQ(first,
            (std::vector<std::string>{"Ping", "Pong", "ManagerNotLogin", "ManagerErrorMsg",
                                      "ManagerSyncReq", "ManagerSyncRsp", "Order", "Trade", "Fund",
                                      "LoginReq", "LoginRsp", "SubscribeReq", "SubscribeRsp",
                                      "QryQuoteReq", "QryQuoteRsp", "StrategyControlReq"}));
  // For a top-level message, index() is its position in the file. For a nested one it would be the
  // position inside its parent, so top-level names alone make sense here.
  auto index = [&](const std::string& name) { return message("pb_client." + name)->index(); };
  const std::vector<std::pair<std::string, std::string>> adjacent = {
      {"SignalControlRsp", "QryFundReq"},     {"PositionReport", "AlgoParams"},
      {"PlaceBatchOrderRsp", "QryOrdersReq"}, {"QryStrategyInfoRsp", "SignalInfoL2"},
      {"QrySignalInfoRsp", "Currency"},
  };
  for (const auto& [before, after] : adjacent) {
    // The second message of a pair must directly follow the first, so inserting a message between
    // the two blocks fails even though the counts elsewhere could be updated to match.
    EXPECT_EQ(index(before) + 1, index(after)) << before << " -> " << after;
  }
  std::vector<std::string> enums;
  for (int i = 0; i < f->enum_type_count(); ++i) enums.push_back(f->enum_type(i)->name());
  EXPECT_EQ(enums, (std::vector<std::string>{"QuoteType", "PosType", "PosReqType", "PosAccountType",
                                             "UserOpType", "FilterMode", "EventType"}));
}

// Two messages are alike when they have the same fields (number, name, label,
// type and the short name of a record or enum type).
std::set<std::tuple<int, std::string, bool, std::string>> shape(const Descriptor* d) {
  // The set is ordered by number, so the order of declaration does not affect the comparison.
  // Presence and options are not part of the shape either.
  std::set<std::tuple<int, std::string, bool, std::string>> out;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    std::string type = f->type_name();
    // Replaces the plain kind with the short type name. Leaving out the package lets a field of
    // type pb_client.Fund match one of type biz.msg.Fund. The comparison stops there: the fields
    // inside that type are not compared, so two alike messages can still hold records that differ.
    if (f->message_type()) type = f->message_type()->name();
    if (f->enum_type()) type = f->enum_type()->name();
    out.emplace(f->number(), f->name(), f->is_repeated(), type);
  }
  return out;
}

TEST(Schema, FamiliesShareNamesButMostLayoutsDiffer) {
  // Both maps are keyed by short name and hold top-level messages only, so that messages can be
  // matched across packages.
  std::map<std::string, const Descriptor*> client, node;
  for (const auto& name : kClientFiles) {
    const FileDescriptor* f = file(name);
    for (int i = 0; i < f->message_type_count(); ++i) {
      client[f->message_type(i)->name()] = f->message_type(i);
    }
  }
  for (const auto& name : kNodeFiles) {
    const FileDescriptor* f = file(name);
    for (int i = 0; i < f->message_type_count(); ++i) {
      // The node files span two packages, so protobuf itself would allow the same short name in
      // both. That must not happen, because node_msg offers both packages under one name, and this
      // map would also keep just the first.
      EXPECT_TRUE(node.emplace(f->message_type(i)->name(), f->message_type(i)).second)
          << "defined twice: " << f->message_type(i)->name();
    }
  }
  EXPECT_EQ(node.size(), 160u);
  int shared = 0, identical = 0, node_identity = 0;
  std::vector<std::string> identical_names;
  for (const auto& [name, d] : node) {
    auto it = client.find(name);
    // Messages found in the node family alone are skipped, so all the counts below concern shared
    // names.
    if (it == client.end()) continue;
    ++shared;
    if (shape(d) == shape(it->second)) identical_names.push_back(name);
    const FieldDescriptor* node_name = d->FindFieldByName("node_name");
    const FieldDescriptor* node_type = d->FindFieldByName("node_type");
    // Counts shared messages whose node version has node_name as number 2 and node_type as number
    // 3. The pointers are tested first, so a message lacking either field adds 0 and is not
    // dereferenced.
    node_identity += node_name && node_type && node_name->number() == 2 && node_type->number() == 3;
  }
  identical = static_cast<int>(identical_names.size());
  // Of 115 shared names 23 have the same shape, which leaves 92 that differ. A message of one
  // family therefore cannot be assumed to parse correctly as its namesake in the other.
  EXPECT_EQ(shared, 115);
  EXPECT_EQ(identical, 23);
  EXPECT_EQ(node_identity, 75);
  // Names a few of the identical messages, so that one of them drifting apart is reported by name
  // and not only as a changed count.
  for (const char* name : {"Ping", "ManagerNotLogin", "ManagerErrorMsg", "AlgoParams", "SblList",
                           "LockRecord", "LockPosition", "PositionQty", "RequestForPosition",
                           "QryBookStatReq", "SignalControlRsp", "Ticker"}) {
    EXPECT_NE(std::find(identical_names.begin(), identical_names.end(), name),
              identical_names.end())
        << name;
  }
}

// The classes, nested enum constants and top-level enum values are reachable
// under the codec modules' names; misnamed ones would not compile.
TEST(Schema, ModulesExposeTheSchema) {
  using namespace velmora;
  // These are compile-time checks, so a missing or misnumbered constant breaks the build before a
  // test runs.
  static_assert(client_msg::MD_SNAPSHOT == 0 && client_msg::PREDICTOR_MATRIX == 5);
  static_assert(client_msg::SubscribeReq::UNSUBSCRIBE == 1);
  static_assert(client_msg::StrategyControlReq::kRunning == 1);
  static_assert(client_msg::StrategyLogEvent::WARN == 3);
  static_assert(client_msg::BarMatrix::FACTOR == 2);
  // Values of a top-level enum are placed directly in the namespace, without the enum's name in
  // front. A short name such as OR therefore takes up that name for the whole of client_msg.
  static_assert(client_msg::OP_CREATE == 1 && client_msg::OR == 1);
  static_assert(client_msg::OPTION_POSITION_RISK_RESULT == 10);
  static_assert(node_msg::kPosTypeBuyinNodeal == 11 && node_msg::kSetting == 7);
  static_assert(node_msg::UserMockRequest::kNew == 48);
  static_assert(node_msg::SignalControlReq::kPause == 2);
  // The static checks cannot tell which package a class comes from. The full names show that
  // BarMatrix leads to a different class in each family.
  EXPECT_EQ(client_msg::BarMatrix::descriptor()->full_name(), "pb_client.BarMatrix");
  EXPECT_EQ(node_msg::BarMatrix::descriptor()->full_name(), "biz.msg.BarMatrix");
  // The management package is reached through node_msg directly, without a nested namespace, which
  // is why short names have to be unique across the node files.
  EXPECT_EQ(node_msg::QryInstrumentReq::descriptor()->full_name(),
            "biz.msg.management.QryInstrumentReq");
  // A nested message is reached through its parent class, and its full name shows that it is the
  // one declared inside TradingSession.
  EXPECT_EQ(node_msg::TradingSession::TimeSlice::descriptor()->full_name(),
            "biz.msg.TradingSession.TimeSlice");
}

}  // namespace
