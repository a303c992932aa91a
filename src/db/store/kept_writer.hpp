#pragma once
// The sample writer's connection and its statements, kept from one batch to the next: opening
// and configuring a connection and preparing its statements cost as much as the inserts of a
// whole batch. Touched only under the write lock.
#include "db/sqlite.hpp"

namespace quillmoor::db {

struct KeptWriter {
  // The write lock checks that the path still names the file start-up opened, so the kept
  // connection never writes into a file nobody sees.
  Connection conn;  // first, so the statements are finalised before it closes
  Statement state_of;
  Statement insert;
};

}  // namespace quillmoor::db
