/*
 * Lets a test check what a traced build did: SQL over the trace database with answers as text,
 * file checksums through the shell, and an strace log turned into a flat list of program images.
 * The images refer to one another by index in that list, so a test can walk from a program back
 * through the earlier images of its process to the one that forked it. A failed statement or
 * schema load is reported to the running test, and the helper still returns a value.
 */
#include "rvk_trace_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <unistd.h>

#include "rvk_test_util.hpp"
#include "sandbox.hpp"

namespace rvktest {

Db::Db(const std::string& path)
{
    // Read-only mode without the create flag makes a missing file an error instead of a new, empty
    // database.
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
}

Db::~Db()
{
    sqlite3_close(db_);
}

std::vector<Db::Row> Db::Query(const std::string& sql)
{
    std::vector<Row> rows;
    sqlite3_stmt* st = nullptr;
    // On failure st stays null, so the loop is skipped and the caller gets no rows beside the
    // reported failure.
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_) << sql;
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
        Row row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            // SQL NULL and empty text both become "". The text is copied because the next step may
            // invalidate the pointer.
            row.push_back(t != nullptr ? reinterpret_cast<const char*>(t) : "");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    return rows;
}

std::string Db::One(const std::string& sql)
{
    auto rows = Query(sql);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
}

std::string MakeDb(const std::string& path)
{
    // A write-ahead log left by an earlier database at this path could be applied to the new one,
    // so the side files go too.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        unlink((path + suffix).c_str());
    }
    Result r = Shell(std::string("sqlite3 '") + path + "' < '" + RVK_SCHEMA_PATH + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

std::string Sha256(const std::string& path)
{
    return Shell("sha256sum < '" + path + "'").out.substr(0, 64);
}

namespace {

std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char c = s[++i];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return out;
}

// The argument list of an execve line: ["a", "b"].
std::string ExecText(const std::string& line)
{
    size_t open = line.find(", [");
    if (open == std::string::npos) {
        return "";
    }
    std::string text;
    size_t i = open + 3;
    while (i < line.size() && line[i] == '"') {
        std::string arg;
        ++i;
        while (i < line.size() && line[i] != '"') {
            // An escape is copied as a pair so that \" does not end the argument; Unescape decodes
            // it afterwards.
            if (line[i] == '\\' && i + 1 < line.size()) {
                arg += line[i];
                ++i;
            }
            arg += line[i++];
        }
        text += (text.empty() ? "" : " ") + Unescape(arg);
        i += 1;
        if (line.compare(i, 2, ", ") == 0) {
            i += 2;
        }
    }
    return text;
}

} // namespace

std::vector<Exec> ParseStrace(const std::string& path)
{
    std::vector<Exec> execs;
    std::map<int, int> current;         // pid -> its running image
    std::map<int, std::string> pending; // pid -> execve text awaiting its result
    std::map<int, int> born;            // pid -> parent's image at its fork
    static const std::regex result(R"(\)\s+= (-?\d+))");
    auto commit = [&](int pid, const std::string& text) {
        Exec e{pid, text, current.count(pid) ? current[pid] : -1, -1};
        // The size before the push is the new image's index: if sh was image 0, a cc run next by
        // the same pid gets previous 0.
        current[pid] = static_cast<int>(execs.size());
        execs.push_back(e);
    };
    for (const std::string& line : sandbox::ReadLines(path)) {
        int pid = std::atoi(line.c_str());
        std::smatch m;
        bool done = std::regex_search(line, m, result);
        long value = done ? std::atol(m[1].str().c_str()) : 0;
        if (line.find(" execve(") != std::string::npos) {
            // Kept by pid, since a resumed line brings the result but not the arguments.
            pending[pid] = ExecText(line);
            if (done) {
                if (value == 0) {
                    commit(pid, pending[pid]);
                }
                pending.erase(pid);
            }
        } else if (line.find("<... execve resumed>") != std::string::npos) {
            if (done && value == 0 && pending.count(pid)) {
                commit(pid, pending[pid]);
            }
            pending.erase(pid);
        } else if ((line.find("clone") != std::string::npos || line.find("fork") != std::string::npos) && done &&
                   value > 0) {
            born[static_cast<int>(value)] = current.count(pid) ? current[pid] : -1;
        }
    }
    // A child may exec before its parent's fork call is reported done.
    for (Exec& e : execs) {
        // Later images of a process have previous set instead, and lead back through it to the
        // image that carries forkParent.
        if (e.previous < 0 && born.count(e.pid)) {
            e.forkParent = born[e.pid];
        }
    }
    return execs;
}

bool HasRelation(Db& db, const std::string& table, const std::string& fromTable, const std::string& to,
                 const std::string& from)
{
    // For target_source_table the join is target_id to the target files and source_id to
    // fromTable; the other two tables use from_id for the second file.
    std::string a = table == "source_source_table" ? "source_id" : "target_id";
    std::string b = table == "target_source_table" ? "source_id" : "from_id";
    std::string toTable = table == "source_source_table" ? "source_file_table" : "target_file_table";
    return db.One("select count(*) from " + table + " r join " + toTable + " x on x.id = r." + a + " join " +
                  fromTable + " y on y.id = r." + b + " where x.filename = '" + to + "' and y.filename = '" + from +
                  "'") != "0";
}

} // namespace rvktest
