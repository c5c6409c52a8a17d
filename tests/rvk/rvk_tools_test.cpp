// Every tool parser on the real tool: the compilers, assemblers and linkers,
// the archivers and object-file tools, copies, patch, perl and a template
// tool, each run traced in a fresh folder. What they wrote must be recorded
// with the checksum sha256sum gives for the file on disk, and related to
// what it was made from.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rvk_test_util.hpp"
#include "rvk_trace_support.hpp"
#include "sandbox.hpp"

using rvktest::Db;
using rvktest::Env;
using rvktest::HasRelation;
using rvktest::MakeDb;
using rvktest::Result;
using rvktest::Sha256;

namespace {

// Runs real build tools under the preloaded library and compares the rows they leave in an SQLite
// database with the files on disk. A test writes its inputs with File, prepares what must have no
// rows with Plain, runs the commands under test with Traced, then asks the database through Last,
// Writer and Made. These share db and the work folder, where the commands run, so a relative name
// on a command line is also the name to look up. ExpectRecorded reads the disk when it is called,
// so it must come before a later command changes the same file.
class RvkTools : public ::testing::Test {
protected:
    sandbox::TempDir dir;
    // Path of the database that Traced writes and the queries read. RvkHeaders::Compile points it
    // at another file, so whatever is asked afterwards sees that run alone.
    std::string db;

    void SetUp() override
    {
        // The database has to exist before the first traced command: the library creates none when
        // it is missing, and the queries would then have no tables to read.
        db = MakeDb(dir / "t.db");
        mkdir(Work().c_str(), 0755);
    }

    std::string Work() const { return dir / "w"; }

    void File(const std::string& name, const std::string& content = "x\n")
    {
        sandbox::WriteFile(Work() + "/" + name, content);
    }

    // Runs a command line untraced, in the work folder.
    void Plain(const std::string& command)
    {
        // The empty environment holds no LD_PRELOAD, so these commands leave no rows, and their
        // results later look like files that were there before. When a command fails, ASSERT_EQ
        // leaves only this helper; the calling test goes on.
        Result r = rvktest::Shell(command, {}, Work());
        ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
    }

    // Runs a command line with the library tracing into the database.
    void Traced(const std::string& command, Env extra = {})
    {
        // These go into the environment of /bin/sh, so the shell and what it starts inherit the
        // preload and the database path.
        Env env{{"LD_PRELOAD", rvktest::LibPath()}, {"RVK_TRACE_ENABLE", "yes"}, {"RVK_TRACE_OUTPUT", db}};
        for (const auto& kv : extra) {
            // Assignment, not insert, so that a value in extra replaces a default of the same
            // name.
            env[kv.first] = kv.second;
        }
        Result r = rvktest::Shell(command, env, Work());
        ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
    }

    // The checksum of the newest row of a file, in either file table.
    std::string Last(const std::string& name)
    {
        // Both tables are searched because a caller need not know whether the library took the
        // file for a source or a target. The name is pasted into the SQL text, so it must hold no
        // single quote. A name in neither table gives an empty string, which the y.c check relies
        // on.
        Db d(db);
        return d.One("select checksum from (select id, checksum from target_file_table where filename = '" + name +
                     "' union all select id, checksum from source_file_table where filename = '" + name +
                     "') order by id desc limit 1");
    }

    // The command text that wrote the newest row of a file.
    std::string Writer(const std::string& name)
    {
        // The inner join drops a file row that no command row belongs to. A file that traced
        // commands only read therefore gives an empty string, as a.o does after ar and strip used
        // it.
        Db d(db);
        return d.One("select c.command from target_file_table f join build_command_table c on c.id = f.command_id "
                     "where f.filename = '" +
                     name + "' order by f.id desc limit 1");
    }

    // Each file was recorded last with its content on disk.
    void ExpectRecorded(const std::vector<std::string>& names)
    {
        for (const std::string& n : names) {
            // EXPECT, not ASSERT, so that one wrong file does not hide the others in the list.
            EXPECT_EQ(Last(n), Sha256(Work() + "/" + n)) << n;
        }
    }

    bool Made(const std::string& to, const std::string& from, bool fromSource = false)
    {
        // The input decides the table: a.c is a source, so its relation to a.o is in
        // target_source_table, while a.o is itself a target, so its relation to app is in
        // target_target_table. A wrong fromSource looks in the wrong table.
        Db d(db);
        return fromSource ? HasRelation(d, "target_source_table", "source_file_table", to, from)
                          : HasRelation(d, "target_target_table", "target_file_table", to, from);
    }
};

TEST_F(RvkTools, CompilerDriversAssemblerAndLinkers)
{
    File("a.c", "int a(void) { return 1; }\n");
    File("b.cc", "int b() { return 2; }\n");
    File("c.c", "int c(void) { return 3; }\n");
    // main calls a and c only. b.o comes from g++, which gives b a mangled name, so a C call to b
    // would not link; b.o is compiled for its rows alone.
    File("m.c", "int a(void); int b(void); int c(void);\nint main(void) { return a() + c(); }\n");
    File("d.s", ".globl d\nd:\n\tret\n");
    File("e.c", "int e(void) { return 5; }\n");
    // White space separates the arguments in a response file, newlines included, so this expands
    // to -c c.c -o c.o.
    File("args.rsp", "-c c.c\n-o c.o\n");
    mkdir((Work() + "/cross").c_str(), 0755);
    // The link runs the native gcc under a prefixed name, so no cross compiler is needed; only the
    // name differs.
    ASSERT_EQ(symlink("/usr/bin/gcc", (Work() + "/cross/aarch64-linux-gnu-gcc").c_str()), 0);

    // The && chain stops at the first tool that fails, and Traced reports it. The order matters,
    // since ld -r and the link read objects made before them. The compile of s.o reads standard
    // input and the -S run writes standard output, so neither may put a file called - into the
    // tables.
    Traced("gcc -c a.c -o a.o && g++ -c b.cc -o b.o && gcc @args.rsp && gcc -c m.c"
           " && gcc -c -x c - -o s.o < a.c && gcc -S a.c -o - > /dev/null && as d.s -o d.o"
           " && ld -r a.o d.o -o ad.o && gcc -o app m.o a.o c.o -Wl,-Map,app.map -Wl,--as-needed"
           " && cross/aarch64-linux-gnu-gcc -c e.c -o e.o");
    ExpectRecorded({"a.o", "b.o", "c.o", "m.o", "s.o", "d.o", "ad.o", "app", "e.o"});
    EXPECT_TRUE(Made("a.o", "a.c", true));
    EXPECT_TRUE(Made("b.o", "b.cc", true));
    EXPECT_TRUE(Made("c.o", "c.c", true));
    EXPECT_TRUE(Made("m.o", "m.c", true)) << "-c without -o names the object after the source";
    EXPECT_TRUE(Made("d.o", "d.s", true)) << "as run by the shell records its files";
    EXPECT_TRUE(Made("ad.o", "a.o") && Made("ad.o", "d.o"));
    EXPECT_TRUE(Made("app", "m.o") && Made("app", "a.o") && Made("app", "c.o")) << "the linker behind the driver";
    EXPECT_TRUE(Made("e.o", "e.c", true)) << "a cross-prefixed name is the same driver";
    // The first 11 characters are compared: gcc, -o and app with a blank after each, 4 + 3 + 4. A
    // row left with the linker would begin with the linker's own command instead.
    EXPECT_EQ(Writer("app").substr(0, 11), "gcc -o app ") << "the driver takes over the linker's row";

    Db d(db);
    // The response file: the command as started, and below it the expanded
    // command that owns the files.
    std::string rsp = d.One("select id from build_command_table where command = 'gcc @args.rsp'");
    // Stops here when the row is missing, since the next check compares a parent id with this
    // value.
    ASSERT_NE(rsp, "");
    EXPECT_EQ(d.One("select parent_id from build_command_table where command = 'gcc -c c.c -o c.o'"), rsp);
    EXPECT_EQ(Writer("c.o"), "gcc -c c.c -o c.o");
    // Standard input and standard output are no files.
    EXPECT_EQ(d.One("select count(*) from source_file_table where filename = '-'"), "0");
    EXPECT_EQ(d.One("select count(*) from target_file_table where filename = '-'"), "0");
    // The command text keeps the program name as it was typed, with folder and prefix, and not the
    // gcc that the link leads to.
    EXPECT_EQ(d.One("select count(*) from build_command_table where command = 'cross/aarch64-linux-gnu-gcc -c e.c -o "
                    "e.o'"),
              "1");
    // The slash ties each pattern to the last part of the tool's path: %/as matches a path ending
    // in /as but not one ending in /gas. At least one row for each shows that the programs behind
    // the drivers are traced too.
    for (const char* tool : {"%/cc1plus", "%/collect2", "%/as"}) {
        EXPECT_NE(d.One(std::string("select count(*) from build_command_table c join tool_file_table t on t.id = "
                                    "c.tool_id where t.filename like '") +
                        tool + "'"),
                  "0")
            << tool;
    }
    // The assembler behind the driver records nothing: the driver does.
    EXPECT_EQ(d.One("select count(*) from target_file_table f join build_command_table c on c.id = f.command_id "
                    "where c.command like 'as %' and c.command like '%/tmp/%'"),
              "0");
}

TEST_F(RvkTools, ArchiversAndObjectTools)
{
    File("a.c", "int a(void) { return 1; }\n");
    File("b.c", "int b(void) { return 2; }\n");
    File("c.c", "int c(void) { return 3; }\n");
    File("main.c", "#include <stdio.h>\nint main(void) { puts(\"hi\"); return 0; }\n");
    // Built untraced, so the objects have no writing command in the database. c.o is stripped here
    // already, which leaves the traced strip below nothing to remove from it.
    Plain("gcc -g -c a.c b.c c.c && gcc -g -o app main.c && strip -g c.o");

    // ar's S leaves out the symbol index, so ranlib has one to add and really changes lib.a. T
    // makes a thin archive, which refers to its members instead of holding them. In mPiT the i
    // takes the next word, a.o, as the member before which c.o is moved; the archive comes after
    // it.
    Traced("ar rcS lib.a a.o b.o && ranlib lib.a && ar rcsT thin.a a.o b.o c.o && ar mPiT a.o thin.a c.o"
           " && cp b.o b2.o && strip -g b.o c.o && strip -o a.stripped a.o");
    ExpectRecorded({"lib.a", "thin.a", "b.o", "a.stripped"});
    EXPECT_TRUE(Made("lib.a", "a.o") && Made("lib.a", "b.o"));
    EXPECT_NE(Writer("lib.a").find("ranlib"), std::string::npos) << "ranlib rewrote the archive in place";
    // The position member of mPi is no output: the archive is.
    EXPECT_EQ(Writer("thin.a"), "ar mPiT a.o thin.a c.o");
    EXPECT_EQ(Writer("a.o"), "") << "a.o was only read";
    // One command is given two files to rewrite in place, but only b.o still had debug information
    // to lose.
    EXPECT_EQ(Writer("b.o"), "strip -g b.o c.o");
    EXPECT_EQ(Writer("c.o"), "") << "stripping the stripped c.o changed nothing";
    EXPECT_TRUE(Made("a.stripped", "a.o"));

    // objcopy with two names writes the second; with one name, as in the debuglink step, it
    // rewrites that file. eu-strip writes two files at once, the stripped program to -o and the
    // debug information to -f, and eu-unstrip joins them again, so these steps depend on their
    // order.
    Traced("objcopy --only-keep-debug app app.debug && objcopy --strip-debug app app.nodebug"
           " && objcopy --add-gnu-debuglink=app.debug app.nodebug"
           " && eu-strip -f app.dbg -o app.stripped app && eu-elfcompress -o app.z app && eu-unstrip -o app.u "
           "app.stripped app.dbg"
           " && cp c.o e.o && elfedit --output-osabi=FreeBSD e.o");
    ExpectRecorded({"app.debug", "app.nodebug", "app.stripped", "app.dbg", "app.z", "app.u", "e.o"});
    EXPECT_TRUE(Made("app.debug", "app"));
    // app.nodebug was written twice; the later command is its writer.
    EXPECT_EQ(Writer("app.nodebug"), "objcopy --add-gnu-debuglink=app.debug app.nodebug");
    // objcopy reads app.debug to store its name and checksum in the link section, so it is an
    // input although it stands inside an option.
    EXPECT_TRUE(Made("app.nodebug", "app.debug"));
    EXPECT_TRUE(Made("app.stripped", "app") && Made("app.dbg", "app"));
    EXPECT_TRUE(Made("app.z", "app"));
    EXPECT_TRUE(Made("app.u", "app.stripped") && Made("app.u", "app.dbg"));
    EXPECT_EQ(Writer("e.o"), "elfedit --output-osabi=FreeBSD e.o");

    // dwz: the programs in place, and the multifile made from both.
    File("common.h", "struct big { int a; long b; char c[10]; double d; struct big *next; };\n"
                     "static inline int use(struct big *p) { return p->a + (int)p->b; }\n");
    // Both programs use struct big, so their debug information has a common part that dwz can move
    // into the multifile.
    File("p1.c", "#include \"common.h\"\nint main(void) { struct big b = {0}; return use(&b); }\n");
    File("p2.c", "#include \"common.h\"\nint main(void) { struct big b = {1}; return use(&b) + 1; }\n");
    Plain("gcc -g -O0 -o p1 p1.c && gcc -g -O0 -o p2 p2.c");
    Traced("dwz -m multi.debug p1 p2");
    ExpectRecorded({"multi.debug", "p1", "p2"});
    EXPECT_TRUE(Made("multi.debug", "p1") && Made("multi.debug", "p2"));

    // debugedit and sepdebugcrcfix rewrite in place.
    File("g.c", "int g(void) { return 7; }\n");
    // g.o is compiled in the work folder, whose path ends up in its debug information; debugedit
    // replaces that path below. app.debug is copied into the folder that sepdebugcrcfix is given.
    Plain("gcc -g -c g.c -o g.o && mkdir -p usr/lib/debug && cp app.debug usr/lib/debug/app.debug");
    Traced("debugedit -b " + Work() + " -d /usr/src/rvk g.o && sepdebugcrcfix usr/lib/debug app.nodebug");
    ExpectRecorded({"g.o"});
    // Searched for rather than compared whole, since the command holds the path of the test's own
    // folder.
    EXPECT_NE(Writer("g.o").find("debugedit"), std::string::npos);
}

TEST_F(RvkTools, AssemblersAndSigningTools)
{
    File("n.asm", "section .text\nglobal n\nn: ret\n");
    File("boot.asm", "bits 16\nhlt\n");
    File("e.c", "int _start(void) { return 0; }\n");
    // Signing needs a key and a certificate: certutil makes a key database without a password,
    // then a self-signed certificate (-x) with the nickname rvktest. The noise file feeds the key
    // generator, since certutil would otherwise wait for key strokes.
    Plain("gcc -c -fno-pic -ffreestanding e.c -o e.o && ld -m i386pep --subsystem 10 -e _start -o e.efi e.o"
          " 2>/dev/null; mkdir nss && certutil -N -d nss --empty-password && head -c 64 /dev/urandom > noise"
          " && certutil -S -n rvktest -s CN=rvktest -x -t ,,u -k rsa -g 2048 -z noise -d nss -v 12 >/dev/null");
    Traced("nasm -f elf64 n.asm && nasm -f bin boot.asm && nasm -f elf64 n.asm -o n2.o"
           " && pesign -n nss -c rvktest -s -i e.efi -o signed.efi");
    // Without -o nasm picks the name: n.asm with elf64 gives n.o, and boot.asm with bin gives
    // boot, the source name without its suffix.
    ExpectRecorded({"n.o", "boot", "n2.o", "signed.efi"});
    EXPECT_TRUE(Made("n.o", "n.asm", true)) << "nasm names an object format's output .o";
    EXPECT_TRUE(Made("boot", "boot.asm", true));
    EXPECT_TRUE(Made("n2.o", "n.asm", true));
    // e.efi was linked untraced, yet it counts as a target and not as a source, so the relation is
    // looked up without fromSource.
    EXPECT_TRUE(Made("signed.efi", "e.efi"));
}

TEST_F(RvkTools, CopiesPatchesAndPerlScripts)
{
    File("x.c", "int x(void) { return 1; }\n");
    File("prog.c", "int main(void) { return 0; }\n");
    Plain("gcc -shared -fPIC -o libx.so x.c && gcc -g -o prog prog.c && mkdir bin");
    // libx.so.1 exists only between cp and mv, so it cannot be compared with the disk afterwards
    // and is not in the list below. The hard link libx.so.3 shares its content with libx.so.2 but
    // needs a row under its own name.
    Traced("cp libx.so libx.so.1 && mv libx.so.1 libx.so.2 && ln libx.so.2 libx.so.3 && cp x.c y.c"
           " && install -s -m 0755 prog bin");
    ExpectRecorded({"libx.so.2", "libx.so.3", "bin/prog"});
    EXPECT_TRUE(Made("libx.so.3", "libx.so.2"));
    EXPECT_TRUE(Made("bin/prog", "prog")) << "install -s into a folder writes the folder's file";
    EXPECT_EQ(Last("y.c"), "") << "a copy of a source is no library";

    // A real diff applied with -p1 from standard input and with -i.
    mkdir((Work() + "/a").c_str(), 0755);
    mkdir((Work() + "/b").c_str(), 0755);
    mkdir((Work() + "/src").c_str(), 0755);
    File("a/src.c", "int v(void) { return 1; }\n");
    File("b/src.c", "int v(void) { return 2; }\n");
    File("a/new file.c", "");
    File("b/new file.c", "int w;\n");
    File("src.c", "int v(void) { return 1; }\n");
    // diff exits with 1 when the files differ, so a semicolon follows each diff, and test -s
    // checks instead that both patches have content. The empty old file makes two.patch one that
    // creates its file, under a name with a blank in it.
    Plain("diff -u a/src.c b/src.c > one.diff; diff -uN a/'new file.c' b/'new file.c' > two.patch;"
          " test -s one.diff && test -s two.patch && rm 'a/new file.c'");
    // -p1 removes the leading a/ or b/, so the patches apply to src.c and new file.c in the work
    // folder and not to the copies in a and b.
    Traced("patch -p1 < one.diff && patch -p1 -i two.patch");
    ExpectRecorded({"src.c", "new file.c"});
    Db d(db);
    EXPECT_TRUE(HasRelation(d, "source_source_table", "source_file_table", "src.c", Work() + "/one.diff"))
        << "a patch on standard input is known by its path";
    // Given with -i, the patch is known by the name on the command line, here a relative one.
    EXPECT_TRUE(HasRelation(d, "source_source_table", "source_file_table", "new file.c", "two.patch"));

    // The kernel's module signer as a perl script: the module is read and
    // rewritten with its signature.
    mkdir((Work() + "/scripts").c_str(), 0755);
    // $ARGV counts from 0 after the script's name: sha256, key.pem, cert.x509, and then mod.ko as
    // $ARGV[3]. Opening with >> keeps the module and adds a line, so its checksum changes.
    File("scripts/sign-file", "open(my $m, '>>', $ARGV[3]) or die; print $m \"~Module signature appended~\\n\";\n");
    File("key.pem", "key\n");
    File("cert.x509", "cert\n");
    Plain("gcc -c -x c /dev/null -o mod.ko");
    Traced("perl ./scripts/sign-file sha256 key.pem cert.x509 mod.ko");
    ExpectRecorded({"mod.ko"});
    // The same name stands on both sides because the module is its own input.
    EXPECT_TRUE(Made("mod.ko", "mod.ko"));
}

// A tool the table does not know, described by a template section: the real
// tar with its short and long output options and a long input option.
TEST_F(RvkTools, TemplateDescribesAnUnknownTool)
{
    // The section name is the tool's name. File names that belong to no listed option, such as
    // a.txt, count as inputs unless ignore_args names them.
    File("tools.tpl", "[tar]\noutput_short_args=-f\noutput_long_args=--file\ninput_long_args=--files-from\n"
                      "ignore_args=skip.txt\n");
    File("a.txt", "alpha\n");
    File("b.txt", "beta\n");
    File("skip.txt", "skip\n");
    File("list", "a.txt\n");
    Traced("tar -c -f one.tar a.txt b.txt skip.txt && tar -c --file=two.tar --files-from=list",
           {{"RVK_TRACE_TEMPLATE", Work() + "/tools.tpl"}});
    ExpectRecorded({"one.tar", "two.tar"});
    EXPECT_TRUE(Made("one.tar", "a.txt", true) && Made("one.tar", "b.txt", true));
    EXPECT_FALSE(Made("one.tar", "skip.txt", true)) << "listed in ignore_args";
    // list, a name without a suffix, is looked up among the targets, whereas a.txt above is looked
    // up among the sources.
    EXPECT_TRUE(Made("two.tar", "list"));
}

// The headers a compile read, from the compiler's second run: the same
// lists that gcc -M and -MM give, one row per header version, one relation
// per inclusion; the second run leaves nothing behind.
class RvkHeaders : public RvkTools {
protected:
    void SetUp() override
    {
        // The base comes first: it makes the work folder that the files below are written to.
        RvkTools::SetUp();
        mkdir((Work() + "/inc").c_str(), 0755);
        // With a scratch folder of the test's own, anything the second run leaves behind can be
        // seen afterwards.
        mkdir(Tmp().c_str(), 0755);
        File("inc/shared.h", "#pragma once\nint shared(void);\n");
        File("inc/only_a.h", "int only_a(void);\n");
        File("a.c", "#include <stdio.h>\n#include \"inc/shared.h\"\n#include \"inc/only_a.h\"\n"
                    "#include \"inc/shared.h\"\nint a(void) { return shared(); }\n");
        File("b.c", "#include \"inc/shared.h\"\nint b(void) { return shared(); }\n");
        File("c.cc", "#include <cstdio>\n#include \"inc/shared.h\"\nint c() { return shared(); }\n");
        File("none.c", "int none(void) { return 0; }\n");
        // Names that are hard to pass through a make-style list or a command line: a blank and a
        // colon here, then a leading dash, then a blank and a single quote in the source.
        File("inc/we ird:1.h", "int weird;\n");
        File("-dash.h", "int dash;\n");
        File("sp ace's.c", "#include \"inc/we ird:1.h\"\n#include \"-dash.h\"\n");
    }
    std::string Tmp() const { return dir / "tmp"; }

    // Compiles under strace with the given header mode into a new database;
    // gives the compiler-proper runs strace saw.
    std::vector<std::string> Compile(const std::string& mode, const std::string& commands)
    {
        // The mode is part of both names, so m gives tm.db and stracem.txt, and runs with
        // different modes in one test do not mix.
        db = MakeDb(dir / ("t" + mode + ".db"));
        std::string trace = dir / ("strace" + mode + ".txt");
        // The commands stand inside single quotes for the inner shell, so a caller has to write a
        // single quote of its own as '"'"'.
        Traced("strace -f -qq -s 65536 -e trace=execve -o '" + trace + "' sh -c '" + commands + "'",
               {{"RVK_TRACE_HDEPS", mode}, {"TMPDIR", Tmp()}});
        std::vector<std::string> runs;
        for (const rvktest::Exec& e : rvktest::ParseStrace(trace)) {
            // The slash before and the blank after each name select the compiler itself and keep
            // /cc1 from matching /cc1plus. The drivers, the assembler and the linker stay out of
            // the count.
            if (e.text.find("/cc1 ") != std::string::npos || e.text.find("/cc1plus ") != std::string::npos) {
                runs.push_back(e.text);
            }
        }
        return runs;
    }

    // Gives the headers related to a source. As a set it would hide a doubled relation, so the
    // test counts relations with a query of its own. The name is taken by value because its quotes
    // are doubled for SQL.
    std::set<std::string> Recorded(std::string source)
    {
        // In sp ace's.c the quote is at 6; the insert makes it two, and the search goes on at 8,
        // past both. Going on at 7 would find the second quote again and never end.
        for (size_t q = source.find('\''); q != std::string::npos; q = source.find('\'', q + 2)) {
            source.insert(q, "'");
        }
        Db d(db);
        std::set<std::string> names;
        for (const auto& r : d.Query("select h.filename from source_head_table r join source_file_table s on s.id = "
                                     "r.source_id join head_file_table h on h.id = r.head_id where s.filename = '" +
                                     source + "'")) {
            names.insert(r[0]);
        }
        return names;
    }

    // The headers gcc lists for the same compile (names without blanks).
    std::set<std::string> Listed(const std::string& compiler, const std::string& option, const std::string& source)
    {
        Result r = rvktest::Shell(compiler + " " + option + " " + source, {}, Work());
        EXPECT_EQ(r.status, 0) << r.err;
        std::set<std::string> names;
        std::istringstream words(r.out);
        std::string w;
        bool rule = false;
        bool first = true;
        while (words >> w) {
            if (!rule) {
                rule = w.back() == ':';
            } else if (w != "\\" && !first) {
                names.insert(w);
            } else if (w != "\\") {
                first = false;
            }
        }
        return names;
    }
};

TEST_F(RvkHeaders, ListsAreTheCompilersAndLeaveNothingBehind)
{
    // The quoting at the end is for Compile: the inner shell reads gcc -c "sp ace's.c".
    const std::string compiles = "gcc -c a.c b.c none.c && g++ -c c.cc && gcc -c \"sp ace'\"'\"'s.c\"";
    std::vector<std::string> runs = Compile("m", compiles);
    // The first gcc starts the compiler once for each of its three sources, g++ and the last gcc
    // once each. That makes 5, and 10 with the second runs.
    ASSERT_EQ(runs.size(), 10u) << "each of the five compiles runs its compiler twice";
    int second = 0;
    for (const std::string& run : runs) {
        size_t mf = run.find(" -MF " + Tmp() + "/rvk_hdeps.");
        second += mf != std::string::npos;
    }
    EXPECT_EQ(second, 5) << "the second runs write their list into a private folder below TMPDIR";
    EXPECT_EQ(Recorded("a.c"), Listed("gcc", "-M", "a.c"));
    EXPECT_EQ(Recorded("c.cc"), Listed("g++", "-M", "c.cc"));
    EXPECT_EQ(Recorded("b.c"), Listed("gcc", "-M", "b.c"));
    // Written out because Listed splits at blanks. gcc reads stdc-predef.h ahead of the source, so
    // it belongs here although the source does not name it.
    EXPECT_EQ(Recorded("sp ace's.c"),
              (std::set<std::string>{"inc/we ird:1.h", "-dash.h", "/usr/include/stdc-predef.h"}));
    Db d(db);
    EXPECT_EQ(d.One("select count(*) from head_file_table where filename = 'inc/shared.h'"), "1");
    EXPECT_EQ(d.One("select count(*) from source_head_table r join head_file_table h on h.id = r.head_id where "
                    "h.filename = 'inc/shared.h'"),
              "3")
        << "a.c (which includes it twice), b.c and c.cc: one relation each";
    EXPECT_EQ(d.One("select checksum from head_file_table where filename = '-dash.h'"), Sha256(Work() + "/-dash.h"));
    // The output is compared and not the status, because grep exits with 1 when it finds nothing.
    // ls -A shows hidden names too.
    EXPECT_EQ(rvktest::Shell("ls -A '" + Tmp() + "'; ls '" + Work() + "' | grep rvk_trace").out, "")
        << "no scratch file is left";

    // -MM: the project's own headers only; a source without one has none.
    Compile("mm", "gcc -c a.c none.c");
    EXPECT_EQ(Recorded("a.c"), Listed("gcc", "-MM", "a.c"));
    // The literal set guards against both sides above being empty or wrong in the same way.
    EXPECT_EQ(Recorded("a.c"), (std::set<std::string>{"inc/shared.h", "inc/only_a.h"}));
    EXPECT_EQ(Recorded("none.c"), (std::set<std::string>{}));
}

TEST_F(RvkHeaders, NoSecondRunWithoutASourceFileOrAnOutput)
{
    // A .i file has its headers expanded already, so a second run would have none to list. Making
    // it untraced keeps this run out of the counts.
    Plain("gcc -E a.c -o a.i");
    // Unset: one run, no rows. Standard input, /dev/null as output and a
    // preprocessed source: one run each, with the mode set.
    EXPECT_EQ(Compile("", "gcc -c a.c").size(), 1u);
    Db unset(db);
    EXPECT_EQ(unset.One("select count(*) from head_file_table"), "0");
    std::vector<std::string> runs =
        Compile("m", "gcc -c -x c - -o s.o < a.c && gcc -S a.c -o /dev/null && gcc -c a.i -o i.o");
    // Three compiles with one compiler start each; a second run of one of them would give 4.
    EXPECT_EQ(runs.size(), 3u);
    Db d(db);
    EXPECT_EQ(d.One("select count(*) from head_file_table"), "0");
}

} // namespace
