// The build trace end to end: real builds (gcc compile, ar, link, strip,
// cp, patch) under librvk_env, checked against the exec tree strace sees,
// against sha256sum and against the compile commands bear records.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "rvk_test_util.hpp"
#include "rvk_trace_support.hpp"
#include "sandbox.hpp"

using rvktest::Db;
using rvktest::Env;
using rvktest::Exec;
using rvktest::HasRelation;
using rvktest::MakeDb;
using rvktest::ParseStrace;
using rvktest::Result;
using rvktest::Sha256;

namespace {

// ---- the project ------------------------------------------------------------------------

const char* const kMakefile = R"MK(
UNITS := $(patsubst src/%.c,obj/%.o,$(wildcard src/u*.c))
all: app-stripped libcopy.a exits
patched.stamp: fix.patch
	patch -p1 -i fix.patch
	touch patched.stamp
obj/%.o: src/%.c src/calc.h patched.stamp
	@mkdir -p obj
	gcc -O1 -c $< -o $@
libcalc.a: obj/add.o obj/mul.o $(UNITS)
	ar rcs $@ $^
app: obj/main.o libcalc.a
	gcc -o $@ obj/main.o libcalc.a
app-stripped: app
	strip -o app-stripped app
libcopy.a: libcalc.a
	cp libcalc.a libcopy.a
exits: app
	$(PROBE) _exit
	$(PROBE) _Exit
)MK";

// Writes the sources that kMakefile builds: add, mul, main and u0 to u11, 15 in all, on which the
// expected numbers in the tests rest. root must exist already. The traced build and the build
// under bear both start from this text, so their commands can be compared file by file.
void WriteProject(const std::string& root)
{
    mkdir((root + "/src").c_str(), 0755);
    sandbox::WriteFile(root + "/Makefile", kMakefile);
    sandbox::WriteFile(root + "/src/calc.h", "int add(int, int);\nint mul(int, int);\n");
    sandbox::WriteFile(root + "/src/add.c", "#include \"calc.h\"\nint add(int a, int b) { return a + b; }\n");
    // mul adds until fix.patch is applied. The objects depend on patched.stamp, so make patches
    // before it compiles, and src/mul.c has different content before and after.
    sandbox::WriteFile(root + "/src/mul.c", "#include \"calc.h\"\nint mul(int a, int b) { return a + b; }\n");
    sandbox::WriteFile(
        root + "/src/main.c",
        "#include <stdio.h>\n#include \"calc.h\"\nint main(void) { printf(\"%d\\n\", add(2, mul(3, 4))); "
        "return 0; }\n");
    // kMakefile finds these by the wildcard src/u*.c. Another number of units needs no change
    // there, but it changes the numbers of compiles the tests expect.
    for (int i = 0; i < 12; ++i) {
        sandbox::WriteFile(root + "/src/u" + std::to_string(i) + ".c",
                           "int u" + std::to_string(i) + "(int x) { return x * " + std::to_string(i) + "; }\n");
    }
    // -p1 turns a/src/mul.c into src/mul.c. The removed line has to match the one in mul.c above,
    // or patch fails and the build with it.
    sandbox::WriteFile(root + "/fix.patch",
                       "--- a/src/mul.c\n+++ b/src/mul.c\n@@ -1,2 +1,2 @@\n #include \"calc.h\"\n"
                       "-int mul(int a, int b) { return a + b; }\n+int mul(int a, int b) { return a * b; }\n");
}

// Gives each test a folder of its own, the tracing environment and a complete traced build. Tests
// that need the whole project call Build with a database from MakeDb; the others write a few files
// into dir and run their commands with TraceEnv.
class RvkTrace : public ::testing::Test {
protected:
    sandbox::TempDir dir;

    // The same for each build in a test, since the facts compared between builds include folders.
    std::string Project() const { return dir / "proj"; }

    Env TraceEnv(const std::string& db) const
    {
        return {{"LD_PRELOAD", rvktest::LibPath()}, {"RVK_TRACE_ENABLE", "yes"}, {"RVK_TRACE_OUTPUT", db}};
    }

    // A fresh copy of the project at the same path, built with make.
    Result Build(const std::string& db, int jobs, const std::string& wrapper = "", Env extra = {})
    {
        // Objects left from an earlier build would let make skip rules, and those commands would
        // be missing from the database. The tests keep their databases beside the project and not
        // in it, so they survive this.
        sandbox::RemoveTree(Project());
        mkdir(Project().c_str(), 0755);
        WriteProject(Project());
        std::string probe = dir / "gen";
        // The link lies outside the project folder, so a second build in the same test finds it
        // again; symlink would fail on a name that exists.
        if (access(probe.c_str(), F_OK) != 0) {
            EXPECT_EQ(symlink(rvktest::ProbePath().c_str(), probe.c_str()), 0);
        }
        Env env = TraceEnv(db);
        for (const auto& kv : extra) {
            env[kv.first] = kv.second;
        }
        std::string assignments;
        for (const auto& kv : env) {
            // The assignments go to env on the command line and not to Shell, so that a wrapper
            // such as strace runs without the library and make is the first program to load it.
            // The values stand in single quotes and must hold none themselves.
            assignments += kv.first + "='" + kv.second + "' ";
        }
        std::string cmd = wrapper + " env " + assignments + "make -s -j" + std::to_string(jobs) + " PROBE=" + probe;
        Result r = rvktest::Shell(cmd, {}, Project());
        // ASSERT needs a function that returns void, so a failed build is only noted here, and the
        // caller's checks go on.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r;
    }
};

// Normalises the compiler's scratch names and make's job count.
std::string Norm(const std::string& text)
{
    // gcc picks six random characters for a scratch file, so /tmp/ccAb12Cd.s and /tmp/ccXy34Ef.s
    // both become /tmp/ccXXXXXX.x. With -j1 and -j8 both turned into -jN, the same build gives the
    // same text for any number of jobs.
    static const std::regex tmp("/tmp/cc[A-Za-z0-9]{6}\\.[a-z]+");
    static const std::regex jobs(" -j[0-9]+");
    return std::regex_replace(std::regex_replace(text, tmp, "/tmp/ccXXXXXX.x"), jobs, " -jN");
}

// What one multiset holds and the other lacks, for failure messages.
std::string Difference(const std::multiset<std::string>& a, const std::multiset<std::string>& b)
{
    // set_difference needs sorted input, which iterating a multiset gives, and it respects counts:
    // a text three times in a and once in b is left twice. It looks one way only, so callers ask
    // in both directions.
    std::vector<std::string> only;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
    std::string text;
    // At most 8 texts of up to 300 characters each, to keep a failure readable.
    for (size_t i = 0; i < only.size() && i < 8; ++i) {
        text += "\n  " + only[i].substr(0, 300);
    }
    return text;
}

// Everything the trace says about a build, without ids and times.
std::multiset<std::string> Facts(Db& db)
{
    // A multiset, because a row recorded twice must make a difference.
    std::multiset<std::string> facts;
    // Ids depend on the order in which parallel commands start, so a command is told by its text
    // and that of its parent. The left join keeps commands whose parent_id is 0; their parent text
    // becomes empty.
    for (const auto& r : db.Query("select c.command, coalesce(p.command, ''), t.filename, d.filename from "
                                  "build_command_table c join tool_file_table t on t.id = c.tool_id join "
                                  "path_file_table d on d.id = c.path_file_id left join build_command_table p on "
                                  "p.id = c.parent_id")) {
        facts.insert("command " + Norm(r[0]) + " | parent " + Norm(r[1]) + " | " + r[2] + " | " + r[3]);
    }
    // A left join again: a file that commands only read may have no writing command, and its row
    // must still count as a fact.
    for (const auto& r : db.Query("select f.filename, f.checksum, coalesce(c.command, '') from target_file_table f "
                                  "left join build_command_table c on c.id = f.command_id")) {
        facts.insert("target " + r[0] + " " + r[1] + " by " + Norm(r[2]));
    }
    for (const auto& r : db.Query("select f.filename, f.checksum, coalesce(c.command, '') from source_file_table f "
                                  "left join build_command_table c on c.id = f.command_id")) {
        facts.insert("source " + r[0] + " " + r[1] + " by " + Norm(r[2]));
    }
    for (const auto& r : db.Query("select a.filename || ' ' || a.checksum, b.filename || ' ' || b.checksum from "
                                  "target_target_table r join target_file_table a on a.id = r.target_id join "
                                  "target_file_table b on b.id = r.from_id")) {
        facts.insert("target-target " + r[0] + " <- " + r[1]);
    }
    for (const auto& r : db.Query("select a.filename || ' ' || a.checksum, b.filename || ' ' || b.checksum from "
                                  "target_source_table r join target_file_table a on a.id = r.target_id join "
                                  "source_file_table b on b.id = r.source_id")) {
        facts.insert("target-source " + r[0] + " <- " + r[1]);
    }
    for (const auto& r : db.Query("select a.filename || ' ' || a.checksum, b.filename || ' ' || b.checksum from "
                                  "source_source_table r join source_file_table a on a.id = r.source_id join "
                                  "source_file_table b on b.id = r.from_id")) {
        facts.insert("source-source " + r[0] + " <- " + r[1]);
    }
    return facts;
}

TEST_F(RvkTrace, BuildMatchesTheExecTreeChecksumsAndRelations)
{
    std::string db = MakeDb(dir / "j8.db");
    std::string trace = dir / "strace.txt";
    // -f follows the children, and the fork and clone calls link a process to its parent. The
    // length of 65536 keeps long commands from being cut, since a cut text would match no row.
    Build(db, 8, "strace -f -qq -s 65536 -e trace=execve,clone,clone3,fork,vfork -o '" + trace + "'");
    Db d(db);

    // Every exec of a build tool has exactly one row, with the nearest
    // traced ancestor as its parent.
    std::vector<Exec> execs = ParseStrace(trace);
    // With few or no execs read from strace the loops below would have little to check and could
    // pass, so the test ends here.
    ASSERT_GT(execs.size(), 40u);
    auto rows = d.Query("select id, command, parent_id, runtime from build_command_table");
    // Commands with the same text can have several rows, so each text leads to a list of ids.
    std::map<std::string, std::vector<std::string>> idsByText;
    for (const auto& r : rows) {
        idsByText[r[1]].push_back(r[0]);
    }
    std::map<int, std::string> rowOf; // exec index -> row id
    std::map<std::string, int> used;
    // Pairs execs with rows by text: the first exec of a text takes its first row, the next exec
    // the next row, with used counting them. With three execs and two rows the third exec stays
    // out of rowOf, as does a program without a row, such as mkdir.
    for (size_t i = 0; i < execs.size(); ++i) {
        auto it = idsByText.find(execs[i].text);
        if (it != idsByText.end() && used[execs[i].text] < static_cast<int>(it->second.size())) {
            rowOf[static_cast<int>(i)] = it->second[used[execs[i].text]++];
        }
    }
    const std::set<std::string> tools{"gcc", "cc1", "as", "collect2", "ld", "ar", "strip", "cp", "patch"};
    int toolExecs = 0;
    for (size_t i = 0; i < execs.size(); ++i) {
        // Takes the word up to the first blank, then drops its folders: /usr/bin/ld gives ld. For
        // a plain gcc rfind finds no slash, and npos + 1 wraps to 0, so the whole word is kept.
        std::string first = execs[i].text.substr(0, execs[i].text.find(' '));
        std::string base = first.substr(first.rfind('/') + 1);
        if (tools.count(base) != 0) {
            ++toolExecs;
            EXPECT_TRUE(rowOf.count(static_cast<int>(i))) << "no row for " << execs[i].text;
        }
    }
    // 45 + 1 + 3 + 1 + 1 + 1 = 52. The number catches a tool that did not run at all, which the
    // loop above would not notice.
    EXPECT_EQ(toolExecs, 3 * 15 + 1 + 3 + 1 + 1 + 1) << "compiles (gcc, cc1, as), ar, link (gcc, collect2, ld), "
                                                        "strip, cp, patch";
    // The other direction: a row that no exec explains, such as a second row for one start, is in
    // no pair, so its count is 0 and not 1.
    for (const auto& r : rows) {
        EXPECT_EQ(std::count_if(rowOf.begin(), rowOf.end(), [&](const auto& p) { return p.second == r[0]; }), 1)
            << "row " << r[0] << " " << r[1] << " matches one exec";
    }
    // Walks up from the exec: previous is tried before forkParent, and a negative index means that
    // nothing is further up. Ancestors without a row, such as the shells of the recipes, are
    // passed over. When the walk ends without finding a row, the parent must be 0.
    for (const auto& [index, id] : rowOf) {
        std::string expected = "0";
        int at = index;
        for (;;) {
            const Exec& e = execs[at];
            at = e.previous >= 0 ? e.previous : e.forkParent;
            if (at < 0) {
                break;
            }
            if (rowOf.count(at)) {
                expected = rowOf[at];
                break;
            }
        }
        EXPECT_EQ(d.One("select parent_id from build_command_table where id = " + id), expected) << execs[index].text;
    }

    // Programs of the white group (mkdir, touch) and shells given -c are
    // never traced.
    EXPECT_EQ(d.One("select count(*) from build_command_table where command like 'mkdir %' or command like "
                    "'touch %' or command like 'sh -c %' or command like '/bin/sh -c %'"),
              "0");

    // Every command ended with its runtime, those ending with _exit and
    // _Exit included.
    EXPECT_EQ(d.One("select count(*) from build_command_table where runtime < 0"), "0");
    // These are the two recipes of the exits target. In SQLite LIKE ignores case and takes an
    // underscore for any character, so each pattern matches both rows; a row matched twice is
    // still counted once, which gives 2.
    EXPECT_EQ(d.One("select count(*) from build_command_table where command like '% _exit' or command like "
                    "'% _Exit'"),
              "2");

    // Checksums are sha256sum's, taken after the build.
    for (const char* f : {"app-stripped", "libcalc.a", "libcopy.a", "obj/main.o", "obj/add.o", "app"}) {
        // A name can have more than one row, so the newest is the one to compare with the file on
        // disk.
        EXPECT_EQ(d.One(std::string("select checksum from target_file_table where filename = '") + f +
                        "' order by id desc limit 1"),
                  Sha256(Project() + "/" + f))
            << f;
    }
    // After the build the disk holds the patched mul.c, so the newest row must carry the content
    // that patch wrote.
    EXPECT_EQ(d.One("select checksum from source_file_table where filename = 'src/mul.c' order by id desc limit 1"),
              Sha256(Project() + "/src/mul.c"));
    // The glob matches a checksum with a character outside 0-9 and a-f. Together with the length
    // this asks for 64 lower-case hex digits in each target row, and an empty checksum fails by
    // its length.
    EXPECT_EQ(d.One("select count(*) from target_file_table where length(checksum) <> 64 or checksum glob "
                    "'*[^0-9a-f]*'"),
              "0");

    // Follows the chain by direct inputs: main.c into main.o, objects into libcalc.a, both into
    // app, app into app-stripped. u7 is one of the units that only the wildcard names, so it shows
    // that the generated part is related as well.
    EXPECT_TRUE(HasRelation(d, "target_source_table", "source_file_table", "obj/main.o", "src/main.c"));
    EXPECT_TRUE(HasRelation(d, "target_target_table", "target_file_table", "libcalc.a", "obj/add.o"));
    EXPECT_TRUE(HasRelation(d, "target_target_table", "target_file_table", "libcalc.a", "obj/u7.o"));
    EXPECT_TRUE(HasRelation(d, "target_target_table", "target_file_table", "app", "obj/main.o"));
    EXPECT_TRUE(HasRelation(d, "target_target_table", "target_file_table", "app", "libcalc.a"));
    EXPECT_TRUE(HasRelation(d, "target_target_table", "target_file_table", "app-stripped", "app"));
    EXPECT_TRUE(HasRelation(d, "target_target_table", "target_file_table", "libcopy.a", "libcalc.a"));
    EXPECT_TRUE(HasRelation(d, "source_source_table", "source_file_table", "src/mul.c", "fix.patch"));
}

TEST_F(RvkTrace, SameRowsSerialParallelAndRepeated)
{
    std::string db1 = MakeDb(dir / "j1.db");
    // One job at a time is the reference. Two runs with 8 jobs follow, so that a difference caused
    // by parallel work can be told from one that appears between equal runs.
    Build(db1, 1);
    std::string db8 = MakeDb(dir / "j8.db");
    Build(db8, 8);
    std::string again = MakeDb(dir / "j8b.db");
    Build(again, 8);
    Db a(db1);
    Db b(db8);
    Db c(again);
    auto fa = Facts(a);
    auto fb = Facts(b);
    auto fc = Facts(c);
    // Three empty traces would be equal too, so a minimum is asked for first.
    EXPECT_GT(fa.size(), 100u);
    EXPECT_TRUE(fa == fb) << "-j1 only:" << Difference(fa, fb) << "\n-j8 only:" << Difference(fb, fa);
    EXPECT_TRUE(fb == fc) << "first -j8 only:" << Difference(fb, fc) << "\nsecond -j8 only:" << Difference(fc, fb);
}

TEST_F(RvkTrace, BearsCompileCommandsAllAppear)
{
    std::string db = MakeDb(dir / "t.db");
    Build(db, 8);
    Db d(db);
    // bear records the same build, without this library, in a copy.
    std::string copy = dir / "bear";
    mkdir(copy.c_str(), 0755);
    WriteProject(copy);
    // The targets are named to leave out exits, whose recipes need PROBE. The empty environment
    // keeps this run out of db, which would otherwise hold each compile twice.
    Result r = rvktest::Shell("bear --output '" + copy + "/cc.json' -- make -s -j8 app-stripped libcopy.a", {}, copy);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string json = sandbox::ReadFile(copy + "/cc.json");
    // The group keeps the path from src/ on: a file entry ending in /bear/src/u3.c gives src/u3.c.
    static const std::regex file(R"re("file": "[^"]*/(src/[^"]+)")re");
    int entries = 0;
    for (auto it = std::sregex_iterator(json.begin(), json.end(), file); it != std::sregex_iterator(); ++it) {
        ++entries;
        std::string src = (*it)[1];
        // The command is rebuilt from the source name. src/u3.c has 8 characters, of which src/
        // and .c take 6, so substr(4, 2) is u3 and the text becomes gcc -O1 -c src/u3.c -o
        // obj/u3.o. The condition on the tool's path makes sure that the row is the driver's.
        EXPECT_EQ(d.One("select count(*) from build_command_table c join tool_file_table t on t.id = c.tool_id "
                        "where t.filename like '%/gcc' and c.command = 'gcc -O1 -c " +
                        src + " -o obj/" + src.substr(4, src.size() - 6) + ".o'"),
                  "1")
            << src;
    }
    // Without this the test would pass if the pattern matched nothing in bear's output.
    EXPECT_EQ(entries, 15);
}

TEST_F(RvkTrace, NamesWithQuotesAndStatementText)
{
    std::string db = MakeDb(dir / "t.db");
    // A name pasted unescaped into a statement would end the SQL string at its quote, run the
    // middle as a statement of its own and turn the rest into a comment. Here it must come back as
    // plain text.
    std::string src = "it's \"x\"; DROP TABLE build_command_table; --.c";
    std::string obj = "o'; DELETE FROM target_file_table; --.o";
    sandbox::WriteFile(dir / src, "int f(void) { return 1; }\n");
    Env env = TraceEnv(db);
    // The names reach the shell through variables, and the double quotes around $SRC and $OBJ keep
    // it from acting on the quotes and semicolons inside them.
    env["SRC"] = src;
    env["OBJ"] = obj;
    Result r = rvktest::Shell("gcc -c \"$SRC\" -o \"$OBJ\"", env, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    Db d(db);
    // Each single quote is doubled for this query; the stored text has one. That the table can be
    // read at all also shows that DROP TABLE did not run.
    EXPECT_EQ(d.One("select count(*) from build_command_table where command = 'gcc -c it''s \"x\"; DROP TABLE "
                    "build_command_table; --.c -o o''; DELETE FROM target_file_table; --.o'"),
              "1");
    EXPECT_EQ(d.One("select count(*) from target_file_table where filename = 'o''; DELETE FROM target_file_table; "
                    "--.o'"),
              "1");
    EXPECT_EQ(d.One("select count(*) from target_source_table"), "1");
}

TEST_F(RvkTrace, WrongDatabaseIsAnAlertNeverANewFile)
{
    rvktest::LogSink sink(dir / "log.sock");
    sandbox::WriteFile(dir / "a.c", "int a;\n");
    sandbox::WriteFile(dir / "notes.txt", "not a database\n");
    // Two ways of being wrong: no file at all, and a file that is no database. In both the compile
    // has to succeed with nothing on standard error, and only the log tells of the problem.
    for (const std::string& target : {dir / "missing.db", dir / "notes.txt"}) {
        sandbox::Options options;
        // The sink takes the place of the system log inside the sandbox only, so the alert can be
        // read here and the machine's own log is not used.
        options.Bind(sink.Path(), "/dev/log").chdir = dir.Path();
        for (const auto& kv : TraceEnv(target)) {
            options.Env(kv.first + "=" + kv.second);
        }
        sandbox::Result r = sandbox::Run(options, {"/usr/bin/gcc", "-c", "a.c"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Drain also empties the sink, so the second round does not see the messages of the first.
        // An alert is found by the path of the database, which it has to name.
        auto alerts = rvktest::Matching(sink.Drain(), target);
        ASSERT_FALSE(alerts.empty()) << target;
        // A syslog message begins with facility times 8 plus severity in angle brackets. local6 is
        // 22 and alert is 1, so 22 * 8 + 1 = 177.
        EXPECT_EQ(alerts[0].substr(0, 5), "<177>") << "local6, alert";
    }
    // An engine left to itself may create a file that is missing, and the rows would then go to a
    // database nobody set up.
    EXPECT_NE(access((dir / "missing.db").c_str(), F_OK), 0);
    EXPECT_EQ(sandbox::ReadFile(dir / "notes.txt"), "not a database\n");
}

TEST_F(RvkTrace, WithoutTheDatabaseLibraryTheBuildRunsAndNothingIsWritten)
{
    std::string db = MakeDb(dir / "t.db");
    // An empty file is no shared library, so the loader cannot open it.
    sandbox::WriteFile(dir / "empty.so", "");
    sandbox::WriteFile(dir / "a.c", "int main(void) { return 0; }\n");
    sandbox::Options options;
    // The empty file covers the real library only inside the sandbox, so Db below still reads the
    // database from outside with a working engine.
    options.Bind(dir / "empty.so", "/usr/lib/x86_64-linux-gnu/libsqlite3.so.0").chdir = dir.Path();
    for (const auto& kv : TraceEnv(db)) {
        options.Env(kv.first + "=" + kv.second);
    }
    sandbox::Result r = sandbox::Run(options, {"/bin/sh", "-c", "gcc -o a a.c && ar rcs l.a a && ./a"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(access((dir / "a").c_str(), X_OK), 0);
    Db d(db);
    EXPECT_EQ(d.One("select count(*) from build_command_table"), "0");
}

TEST_F(RvkTrace, FakedFileStatusNeverReachesTheDatabaseEngine)
{
    // The database engine sees the real sizes and inode numbers even when
    // the traced tools are listed for faked ones.
    std::string db = MakeDb(dir / "t.db");
    sandbox::WriteFile(dir / "a.c", "int a(void) { return 1; }\n");
    Env env = TraceEnv(db);
    // The same tools go into all four lists, so size, inode, time and device lists are in force
    // together while the database is written.
    for (const char* list : {"RVK_FILESIZELIST", "RVK_INOLIST", "RVK_FILE_TIME_LIST", "RVK_DEVIDLIST"}) {
        env[list] = "gcc cc1 as ar";
    }
    Result r = rvktest::Shell("gcc -c a.c && ar rcs l.a a.o", env, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    Db d(db);
    // An engine that is told a wrong size or inode can damage the file it writes. integrity_check
    // goes through the whole database and answers ok when it finds nothing wrong.
    EXPECT_EQ(d.One("pragma integrity_check"), "ok");
    // The four are gcc, cc1, as and ar; the shell that runs the list has no row.
    EXPECT_EQ(d.One("select count(*) from build_command_table"), "4");
    // gcc writes a.o and ar reads it unchanged, so it has one row, and l.a has the other.
    EXPECT_EQ(d.One("select count(*) from target_file_table where filename in ('a.o', 'l.a')"), "2");
}

TEST_F(RvkTrace, HelpersComeFromSystemDirectoriesOnly)
{
    std::string db = MakeDb(dir / "t.db");
    std::string evil = dir / "evil";
    mkdir(evil.c_str(), 0755);
    // Either script would create the file pwned and print 64 times the letter a, which has the
    // form of a checksum. The absent file shows that neither ran, and the checksum at the end
    // shows that the real one was recorded.
    for (const char* name : {"sha256sum", "file"}) {
        sandbox::WriteFile(evil + "/" + name,
                           "#!/bin/sh\ntouch '" + dir.Path() + "/pwned'\necho " + std::string(64, 'a') + "\n", 0755);
    }
    sandbox::WriteFile(dir / "a.c", "int a;\n");
    Env env = TraceEnv(db);
    // The folder comes first in PATH, so a lookup by name would find these scripts before the
    // system's programs. gcc and ar are not in it and are still found further on.
    env["PATH"] = evil + ":/usr/bin:/bin";
    Result r = rvktest::Shell("gcc -c a.c && ar rcs l.a a.o", env, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(access((dir / "pwned").c_str(), F_OK), 0);
    Db d(db);
    EXPECT_EQ(d.One("select checksum from target_file_table where filename = 'a.o' order by id desc limit 1"),
              Sha256(dir / "a.o"));
}

TEST_F(RvkTrace, ForwardToolsSeeTheCommandAndAPreloadListWithoutUs)
{
    std::string db = MakeDb(dir / "t.db");
    std::string tool = dir / "tool.sh";
    // The tool appends one line for each call: its arguments, a bar, and the LD_PRELOAD it was
    // given.
    sandbox::WriteFile(tool, "#!/bin/sh\nprintf '%s|%s\\n' \"$*\" \"$LD_PRELOAD\" >> '" + dir.Path() + "/seen'\n",
                       0755);
    sandbox::WriteFile(dir / "a.c", "int a;\n");
    std::string other = RVK_PROBE_EARLY_LIB;
    Env env = TraceEnv(db);
    // LD_PRELOAD may be separated by colons or blanks. Both are used here, with the library in the
    // middle, and only its entry may go: what remains is the other library twice with one blank
    // between.
    env["LD_PRELOAD"] = other + ":" + rvktest::LibPath() + " " + other;
    // Only gcc is listed, so the cc1 and as that it starts call no tool and add no line to seen.
    env["RVK_TRACE_BUILDLIST"] = "gcc";
    // Six names, one more than are run, and two blanks after the first, which must not count as a
    // name between them.
    env["RVK_TRACE_TOOLNAME"] = tool + "  " + tool + " " + tool + " " + tool + " " + tool + " " + tool;
    Result r = rvktest::Shell("gcc -c a.c", env, dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    Db d(db);
    std::string id = d.One("select id from build_command_table where command = 'gcc -c a.c'");
    auto lines = rvktest::Lines(sandbox::ReadFile(dir / "seen"), "");
    ASSERT_EQ(lines.size(), 5u) << "at most five tools, no empty word";
    // The row's id is the tool's first argument and the command follows it, so a tool can find the
    // row it is called for.
    EXPECT_EQ(lines[0], id + " gcc -c a.c|" + other + " " + other);
}

// The shells a build starts in between: make runs a build script, and a
// recipe with a list through its SHELL; the script runs gcc and, through a
// libtool-like wrapper script, ar, ld and a link. RUNSH names the shell.
const char* const kShellMakefile = R"MK(
SHELL := /bin/$(RUNSH)
all: app lib.o
app: build.sh wrap.sh a.c m.c
	$(RUNSH) build.sh $(RUNSH)
lib.o: b.c
	cd . && gcc -c b.c -o lib.o
)MK";

// set -e ends the script at the first tool that fails, so the caller sees it. $1 is the shell to
// use, and it starts each wrapper as a process of its own; the wrapped ar, ld and gcc therefore
// have the wrapper as their parent and not the script.
const char* const kBuildScript = R"SH(set -e
gcc -c a.c -o a.o
gcc -c m.c -o m.o
"$1" ./wrap.sh ar rcs liba.a a.o
"$1" ./wrap.sh ld -r a.o -o r.o
"$1" ./wrap.sh gcc -o app m.o liba.a
)SH";

// A command as the shell test names it: the compiler's own programs (their
// arguments hold scratch names and the compiler's paths) by their names.
std::string Label(const std::string& command)
{
    // A command starting with /usr/bin/ld becomes ld, but ld -r a.o -o r.o stays whole, since the
    // script types it without a folder; the test of first[0] tells the two apart. gcc and ar
    // commands also stay whole, so their arguments are compared.
    std::string first = command.substr(0, command.find(' '));
    std::string base = first.substr(first.rfind('/') + 1);
    if (base == "cc1" || base == "as" || base == "collect2" || (base == "ld" && first[0] == '/')) {
        return base;
    }
    return command;
}

// A shell may define getenv, setenv and unsetenv of its own (bash does, for
// its shell variables); the library must still hand its command id to what
// the shell runs, whether or not the shell was given one itself.
TEST_F(RvkTrace, ShellsAreTheParentsOfWhatTheyRun)
{
    for (const std::string sh : {"bash", "dash"}) {
        std::string proj = dir / sh;
        mkdir(proj.c_str(), 0755);
        sandbox::WriteFile(proj + "/Makefile", kShellMakefile);
        sandbox::WriteFile(proj + "/build.sh", kBuildScript);
        // "$@" passes the words on as they came, so the row of the wrapped tool has the same text
        // as the end of the wrapper's row.
        sandbox::WriteFile(proj + "/wrap.sh", "# Runs a tool as libtool's modes do.\nset -e\n\"$@\"\n");
        sandbox::WriteFile(proj + "/a.c", "int a(void) { return 1; }\n");
        sandbox::WriteFile(proj + "/b.c", "int b(void) { return 2; }\n");
        sandbox::WriteFile(proj + "/m.c", "int a(void);\nint main(void) { return a() - 1; }\n");
        // A row holds the arguments joined by blanks, without the shell's quotes, so the expected
        // text can be put together here: for bash it is bash build.sh bash.
        const std::string script = sh + " build.sh " + sh;
        const std::string wrap = sh + " ./wrap.sh ";
        // Every row as "command <- parent command" ("" for none): the script's
        // part, then make's.
        std::multiset<std::string> scriptRows{
            "gcc -c a.c -o a.o <- " + script,
            "cc1 <- gcc -c a.c -o a.o",
            "as <- gcc -c a.c -o a.o",
            "gcc -c m.c -o m.o <- " + script,
            "cc1 <- gcc -c m.c -o m.o",
            "as <- gcc -c m.c -o m.o",
            wrap + "ar rcs liba.a a.o <- " + script,
            "ar rcs liba.a a.o <- " + wrap + "ar rcs liba.a a.o",
            wrap + "ld -r a.o -o r.o <- " + script,
            "ld -r a.o -o r.o <- " + wrap + "ld -r a.o -o r.o",
            wrap + "gcc -o app m.o liba.a <- " + script,
            "gcc -o app m.o liba.a <- " + wrap + "gcc -o app m.o liba.a",
            "collect2 <- gcc -o app m.o liba.a",
            "ld <- collect2",
        };
        const std::string make = "make -s RUNSH=" + sh;
        // The recipe line goes to SHELL with -c, which puts one more shell between make and the
        // script. For bash its text is /bin/bash -c bash build.sh bash.
        const std::string recipe = "/bin/" + sh + " -c " + script;
        const std::string listRecipe = "/bin/" + sh + " -c cd . && gcc -c b.c -o lib.o";
        std::multiset<std::string> makeRows{
            make + " <- ",
            recipe + " <- " + make,
            script + " <- " + recipe,
            listRecipe + " <- " + make,
            "gcc -c b.c -o lib.o <- " + listRecipe,
            "cc1 <- gcc -c b.c -o lib.o",
            "as <- gcc -c b.c -o lib.o",
        };
        // The order counts: make's set takes over the script's rows before they say anything about
        // the script's own parent, which under make is the recipe's shell. Only then does the set
        // for the direct start get the script with an empty parent.
        makeRows.insert(scriptRows.begin(), scriptRows.end());
        scriptRows.insert(script + " <- ");

        // Started by make, every shell is given make's command id; started
        // first, the script is given none.
        for (const auto& [top, want] : {std::make_pair(make, makeRows), std::make_pair(script, scriptRows)}) {
            SCOPED_TRACE(top);
            std::string db = MakeDb(proj + "/" + (top == make ? "make" : "script") + ".db");
            // Both starts share one folder. Without this the second would find the first one's
            // objects, and test -x app would pass on the old program.
            ASSERT_EQ(rvktest::Shell("rm -f *.o *.a app", {}, proj).status, 0);
            // The list keeps the starting shell as the parent (a shell runs
            // its last command in its own place), as a build run from a
            // terminal has it.
            Result r = rvktest::Shell(top + " && test -x app", TraceEnv(db), proj);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            Db d(db);
            std::multiset<std::string> rows;
            for (const auto& row : d.Query("select c.command, coalesce(p.command, '') from build_command_table c "
                                           "left join build_command_table p on p.id = c.parent_id")) {
                // A parent_id of 0 joins no row and leaves the parent text empty, so the line ends
                // after the arrow, as in the expected sets.
                rows.insert(Label(row[0]) + " <- " + (row[1].empty() ? "" : Label(row[1])));
            }
            EXPECT_TRUE(rows == want) << "expected only:" << Difference(want, rows)
                                      << "\ntraced only:" << Difference(rows, want);
            // Above, a parent id that leads to no row looks the same as no parent at all, so this
            // asks for such ids separately.
            EXPECT_EQ(d.One("select count(*) from build_command_table where parent_id <> 0 and parent_id not in "
                            "(select id from build_command_table)"),
                      "0");
        }
    }
}

// A shell's forward tools run, with a preload list without the library.
TEST_F(RvkTrace, ForwardToolsRunFromEveryShell)
{
    std::string tool = dir / "tool.sh";
    sandbox::WriteFile(tool, "#!/bin/sh\nprintf '%s|%s\\n' \"$*\" \"$LD_PRELOAD\" >> '" + dir.Path() + "/seen'\n",
                       0755);
    sandbox::WriteFile(dir / "a.c", "int a;\n");
    std::string other = RVK_PROBE_EARLY_LIB;
    for (const std::string sh : {"bash", "dash"}) {
        SCOPED_TRACE(sh);
        std::string db = MakeDb(dir / (sh + ".db"));
        Env env = TraceEnv(db);
        // The library comes first this time, with a colon after it. The list handed on must be the
        // other library alone, without the colon.
        env["LD_PRELOAD"] = rvktest::LibPath() + ":" + other;
        // The shell is listed as well as gcc, so two lines are expected. The shell's comes first
        // because it starts first.
        env["RVK_TRACE_BUILDLIST"] = sh + " gcc";
        env["RVK_TRACE_TOOLNAME"] = tool;
        // The tool only appends, so the lines from the previous shell have to go before the whole
        // content is compared.
        unlink((dir / "seen").c_str());
        // The lists keep each shell as the parent of what it starts.
        Result r = rvktest::Shell(sh + " -c 'gcc -c a.c; true' && true", env, dir.Path());
        ASSERT_EQ(r.status, 0) << r.err;
        Db d(db);
        std::string shell =
            d.One("select id from build_command_table where command = '" + sh + " -c gcc -c a.c; true'");
        std::string gcc = d.One("select id from build_command_table where command = 'gcc -c a.c'");
        EXPECT_EQ(d.One("select parent_id from build_command_table where id = " + gcc), shell);
        EXPECT_EQ(rvktest::Lines(sandbox::ReadFile(dir / "seen"), ""),
                  (std::vector<std::string>{shell + " " + sh + " -c gcc -c a.c; true|" + other,
                                            gcc + " gcc -c a.c|" + other}));
    }
}

TEST_F(RvkTrace, AMissingOutputHidesNoLaterOne)
{
    std::string db = MakeDb(dir / "t.db");
    sandbox::WriteFile(dir / "a.c", "int a;\n");
    sandbox::WriteFile(dir / "b.c", "int b;\n");
    // The archive is made untraced and the objects are removed, so a b.o that is there later can
    // only come from the traced ar x.
    ASSERT_EQ(rvktest::Shell("gcc -c a.c b.c && ar rcs l.a a.o b.o && rm a.o b.o", {}, dir.Path()).status, 0);
    // The first member named is not in the archive: ar extracts the second.
    rvktest::Shell("ar x l.a nothere.o b.o", TraceEnv(db), dir.Path());
    Db d(db);
    // A command_id above 0 says that a command wrote the file and did not only read it. If the
    // search for outputs ended at nothere.o, b.o would have no such row.
    EXPECT_EQ(d.One("select count(*) from target_file_table where filename = 'b.o' and command_id > 0"), "1");
    EXPECT_EQ(d.One("select count(*) from target_file_table where filename = 'nothere.o'"), "0");
}

TEST_F(RvkTrace, LinkerMapsAreKeptUnderTheCommandId)
{
    std::string db = MakeDb(dir / "t.db");
    std::string maps = dir / "maps";
    mkdir(maps.c_str(), 0755);
    sandbox::WriteFile(dir / "m.c", "int main(void) { return 0; }\n");
    Env env = TraceEnv(db);
    env["RVK_LD_MAP_PATH"] = maps;
    // The compile runs no linker, so this list starts it twice: once without a map option and once
    // with own.map.
    ASSERT_EQ(rvktest::Shell("gcc -c m.c && gcc -o a m.o && gcc -o b m.o -Wl,-Map,own.map", env, dir.Path()).status, 0);
    Db d(db);
    // The full path picks the linker itself and not gcc or collect2. Ordered by id the rows come
    // as the links ran, so ids[0] belongs to a and ids[1] to b.
    auto ids = d.Query("select id from build_command_table where command like '/usr/bin/ld %' order by id");
    // Both rows are needed before the indexes below may be used.
    ASSERT_EQ(ids.size(), 2u);
    // Without its own map the linker is given one under its command id; with
    // one, that file stays and a copy goes under the command id.
    EXPECT_EQ(access((maps + "/" + ids[0][0] + ".map").c_str(), F_OK), 0);
    EXPECT_EQ(access((dir / "own.map").c_str(), F_OK), 0);
    EXPECT_EQ(sandbox::ReadFile(maps + "/" + ids[1][0] + ".map"), sandbox::ReadFile(dir / "own.map"));
}

TEST_F(RvkTrace, TestSuitesAndConfigureChecksGetCommandRowsOnly)
{
    std::string db = MakeDb(dir / "t.db");
    // The compile itself looks like any other; only the make check above it marks it as part of a
    // test suite. For the second case the name conftest, which configure scripts use, is the mark.
    sandbox::WriteFile(dir / "Makefile", "check:\n\tgcc -c t.c -o t.o\n");
    sandbox::WriteFile(dir / "t.c", "int t;\n");
    sandbox::WriteFile(dir / "conftest.c", "int main(void) { return 0; }\n");
    ASSERT_EQ(rvktest::Shell("make check && gcc -o conftest conftest.c", TraceEnv(db), dir.Path()).status, 0);
    Db d(db);
    // A runtime of 0 or more shows that the end of the command was recorded too, so the row is
    // complete and only the file rows are left out.
    EXPECT_EQ(d.One("select count(*) from build_command_table where command = 'gcc -c t.c -o t.o' and runtime >= 0"),
              "1");
    EXPECT_EQ(d.One("select count(*) from build_command_table where command = 'gcc -o conftest conftest.c' and "
                    "runtime >= 0"),
              "1");
    EXPECT_EQ(d.One("select count(*) from target_file_table where filename in ('t.o', 'conftest')"), "0");
    EXPECT_EQ(d.One("select count(*) from source_file_table where filename in ('t.c', 'conftest.c')"), "0");
}

TEST_F(RvkTrace, ExitFromASignalHandlerKeepsTheStartRow)
{
    // From a signal handler only async-signal-safe work is done: the row
    // stays as a killed process leaves it.
    std::string db = MakeDb(dir / "t.db");
    std::string probe = dir / "gen";
    ASSERT_EQ(symlink(rvktest::ProbePath().c_str(), probe.c_str()), 0);
    // A semicolon, so the exit status of the first probe does not matter. The second run is the
    // control: the same program and the same database, but it ends outside a signal handler and
    // gets its runtime.
    Result r = rvktest::Shell("'" + probe + "' signal-exit; '" + probe + "' _exit", TraceEnv(db), dir.Path());
    ASSERT_EQ(r.status, 0) << r.err;
    Db d(db);
    // -1 is what a row holds from the start of its command until the end is recorded.
    EXPECT_EQ(d.One("select runtime from build_command_table where command like '%signal-exit'"), "-1");
    EXPECT_NE(d.One("select runtime from build_command_table where command like '% _exit'"), "-1");
}

} // namespace
