// Reading what a traced build wrote: the trace database, sha256sum of the
// files on disk, and the exec tree that `strace -f` saw.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace rvktest {

// The trace database, opened read-only.
class Db {
public:
    explicit Db(const std::string& path);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    using Row = std::vector<std::string>;
    // Every row of a query (a failing statement fails the test).
    std::vector<Row> Query(const std::string& sql);
    // The first column of the first row, "" for none.
    std::string One(const std::string& sql);

private:
    sqlite3* db_ = nullptr;
};

// A new trace database at path made with the library's schema; gives path.
std::string MakeDb(const std::string& path);

// The SHA-256 of a file as sha256sum prints it.
std::string Sha256(const std::string& path);

// A relation row of `table` (target_target_table, target_source_table,
// source_source_table) from a file named `to` to one named `from` in
// `fromTable`.
bool HasRelation(Db& db, const std::string& table, const std::string& fromTable, const std::string& to,
                 const std::string& from);

// One program image that a process ran, in the order strace saw them.
struct Exec {
    int pid;
    std::string text; // arguments joined by blanks
    int previous;     // the image this process ran before, or -1
    int forkParent;   // the parent's image when this process was made, or -1
};

// The successful execs of an `strace -f -e trace=execve,clone,clone3,fork,vfork`
// output file.
std::vector<Exec> ParseStrace(const std::string& path);

} // namespace rvktest
