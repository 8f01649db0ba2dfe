// The warehouse functions that MariaDB lacks, as stored functions in the test
// database "research", callable unqualified:
//
//   last_query_id()        the session's query id: 'query-' + CONNECTION_ID() +
//                          '-' + the session variable @probe (empty when unset),
//                          so a test sees which connection and session asked;
//   get_query_profile(id)  a profile text naming the id and the asking
//                          connection ("Query ID: <id>", "Connection: <n>");
//   any_value(x DOUBLE)    an aggregate giving the group's first non-null value.
//
// Created once per process, idempotently: several test processes may create
// them at the same time.
#pragma once

namespace velmora::testing {

void ensure_warehouse_functions();

}  // namespace velmora::testing
