// The node SDK: everything a broker-bridging trading node is built from.
#pragma once

#include "velmora/qorin/node_sdk/account_records.hpp"
#include "velmora/qorin/node_sdk/manager_sqllite.hpp"
#include "velmora/qorin/node_sdk/node.hpp"
#include "velmora/qorin/node_sdk/node_clock.hpp"
#include "velmora/qorin/node_sdk/node_setting.hpp"
#include "velmora/qorin/node_sdk/order_records.hpp"
