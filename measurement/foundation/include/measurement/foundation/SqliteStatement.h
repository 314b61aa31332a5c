#pragma once

#include <memory>

struct sqlite3_stmt;

namespace measurement {

// Owns one prepared statement and finalizes it when it goes. Move-only; an
// empty one owns nothing. The connection the statement belongs to may close
// first: the library keeps a closed connection alive until its last
// statement is finalized.
class SqliteStatement {
 public:
  SqliteStatement() = default;
  explicit SqliteStatement(sqlite3_stmt* statement) : statement_(statement) {}

  sqlite3_stmt* get() const { return statement_.get(); }
  explicit operator bool() const { return statement_ != nullptr; }
  // Finalizes now.
  void reset() { statement_.reset(); }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const;
  };
  std::unique_ptr<sqlite3_stmt, Finalizer> statement_;
};

}  // namespace measurement
