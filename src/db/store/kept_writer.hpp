#pragma once
// The sample writer's connection and its statements, kept from one batch to the next: opening
// and configuring a connection and preparing its statements cost as much as the inserts of a
// whole batch. Touched only under the write lock.
#include <sys/types.h>

#include <optional>

#include "db/sqlite.hpp"

namespace quillmoor::db {

struct KeptWriter {
  // Which file the connection has open: a database file replaced or removed meanwhile is
  // opened again rather than written through a handle to the old one.
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
  };
  Connection conn;  // first, so the statements are finalised before it closes
  FileId file;
  Statement state_of;
  Statement insert;
};

}  // namespace quillmoor::db
