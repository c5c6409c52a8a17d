// The build trace's command-line parsers, argument vectors, tool tables and
// helpers, called in librvk_env loaded into the test process (dlopen with
// local symbols, so the test's own C-library calls stay untouched).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rvk_env.h"
#include "rvk_test_util.hpp"
#include "sandbox.hpp"

namespace {

// The library's exported operations, looked up by name.
class Lib {
public:
    // RTLD_NOW resolves the library's undefined functions here, so an incomplete library shows up
    // as a null handle at load time and not in the middle of a test. The handle is not checked
    // here; SetUp does that before a test body runs.
    Lib() { handle = dlopen(rvktest::LibPath().c_str(), RTLD_NOW | RTLD_LOCAL); }
    ~Lib()
    {
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    // F may be a function type or a data type: Get<uint32_t>("g_ar_option_type") points at the
    // library's own variable, so writing through it changes library state. A name that is not
    // exported gives null, which callers must not dereference.
    template <typename F> F* Get(const char* name) { return reinterpret_cast<F*>(dlsym(handle, name)); }
    void* handle;
};

// The library is loaded at the first call and shared by the tests that follow in this process. Its
// globals therefore outlive a single test, which is why the archiver and template tests clear what
// they set.
Lib& L()
{
    static Lib lib;
    return lib;
}

// Takes the function's type from its declaration in rvk_env.h and its address from the loaded
// library, so a call is checked by the compiler but runs the library's code. It works only for
// names declared at global scope; other lookups use Get and spell the type out.
#define FN(name) (*L().Get<decltype(::name)>(#name))

// Keeps the list's order, so comparing with a vector checks order as well as content. A null list
// gives an empty vector.
std::vector<std::string> Paths(const rvk_trace_file_t* list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) {
        out.push_back(list->path);
    }
    return out;
}

// Writes each pair as "in>out" with "-" for a null side: "a.o>-" is an input without an output,
// "->src/x.c" an output without an input.
std::vector<std::string> Pairs(const rvk_trace_paired_file_t* list)
{
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) {
        out.push_back(std::string(list->in_name ? list->in_name : "-") + ">" + (list->out_path ? list->out_path : "-"));
    }
    return out;
}

// Runs one parse operation in a directory of fixture files and keeps the
// trace info it made.
class RvkParse : public ::testing::Test {
protected:
    // The parsers look at real files, so the test moves into its temporary directory, where
    // relative names such as "a.c" find the fixtures. A failed assertion here keeps the test body
    // from running.
    void SetUp() override
    {
        ASSERT_NE(L().handle, nullptr) << dlerror();
        ASSERT_EQ(getcwd(old, sizeof(old)), old);
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    }
    // Leaves the temporary directory before the fixture's members, dir among them, are destroyed.
    void TearDown() override
    {
        FreeInfo();
        ASSERT_EQ(chdir(old), 0);
    }
    // The library call releases what the info holds; the struct itself is freed separately.
    // Nulling the pointer makes a second call harmless, as when TearDown follows a Parse that
    // recorded nothing.
    void FreeInfo()
    {
        if (entry.info != nullptr) {
            FN(rvk_free_trace_info)(entry.info);
            free(entry.info);
            entry.info = nullptr;
        }
    }
    void File(const std::string& name, const std::string& content = "x\n") { sandbox::WriteFile(dir / name, content); }
    // Parses argv with the entry of `tool` from the tool table.
    rvk_trace_info_t* Parse(const std::string& tool, std::vector<std::string> args)
    {
        // Ends the life of the previous result: a pointer returned by an earlier Parse must not be
        // read after this call.
        FreeInfo();
        rvk_cmd_entry_t* table = FN(get_compile_parse_cmd)(tool.c_str());
        EXPECT_NE(table, nullptr) << tool;
        // A null table means the tool is unknown; a null parse means it is listed without a
        // parser, as collect2 is.
        if (table == nullptr || table->parse == nullptr) {
            return nullptr;
        }
        // Works on a private entry instead of the table's own, so info starts out null and the
        // result is not left behind in the library's shared table.
        entry = rvk_cmd_entry_t{};
        entry.name = table->name;
        entry.parse = table->parse;
        // The parser gets writable strings, as a real main would. They belong to args and die when
        // Parse returns, yet the tests read the info afterwards, so whatever the info keeps must
        // not point into them.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        // The closing null is not counted in argc.
        argv.push_back(nullptr);
        entry.parse(static_cast<int>(args.size()), argv.data(), &entry);
        // The parser's return code is ignored; a null info is how the tests see that a command
        // line is not recorded.
        return entry.info;
    }

    sandbox::TempDir dir;
    char old[4096];
    // Owns the info of the latest parse until FreeInfo releases it.
    rvk_cmd_entry_t entry{};
};

TEST_F(RvkParse, ToolTablesAndNames)
{
    rvk_cmd_entry_t* gcc = FN(get_compile_parse_cmd)("gcc");
    ASSERT_NE(gcc, nullptr);
    // Compares addresses: the table must hold the very function that the library exports under
    // this name.
    EXPECT_EQ(gcc->parse, L().Get<int(int, char**, rvk_cmd_entry_t*)>("rvk_parse_gcc_cmd"));
    ASSERT_NE(FN(get_compile_parse_cmd)("collect2"), nullptr);
    EXPECT_EQ(FN(get_compile_parse_cmd)("collect2")->parse, nullptr);
    // The lookup wants the exact tool name. A version suffix has to be taken off first, which the
    // conversion functions checked below do.
    EXPECT_EQ(FN(get_compile_parse_cmd)("gcc-12"), nullptr);
    EXPECT_EQ(FN(get_compile_parse_cmd)(""), nullptr);
    EXPECT_STREQ(FN(rvk_get_trace_white_cmd)("touch"), "touch");
    EXPECT_EQ(FN(rvk_get_trace_white_cmd)(""), nullptr);

    struct Case {
        const char* name;
        const char* tool;
    } cases[] = {{"aarch64-linux-gnu-gcc", "gcc"},
                 {"arm-none-eabi-gcc", "gcc"},
                 {"eu-strip", "eu-strip"},
                 {"x86_64-linux-gnu-eu-unstrip", "eu-unstrip"},
                 {"gcc", "gcc"},
                 {"ld.bfd", "ld.bfd"}};
    // Not every dash ends a prefix: "x86_64-linux-gnu-eu-unstrip" must give "eu-unstrip", not
    // "unstrip", and a plain "eu-strip" stays whole.
    for (const Case& c : cases) {
        // The function takes a writable string, so each case gets its own copy, which is then
        // compared with the original name.
        std::string n = c.name;
        EXPECT_STREQ(FN(rvk_get_cmd_after_dash)(&n[0]), c.tool) << c.name;
        EXPECT_EQ(n, c.name) << "the name is left as it was";
    }
    // Both ends go: the prefix "arm-none-eabi-" and the version "-10" leave "g++". The result is a
    // heap string that the caller frees.
    char* v = FN(rvk_convert_gnu_cmd_endswith_digit)("arm-none-eabi-g++-10");
    EXPECT_STREQ(v, "g++");
    free(v);
    v = FN(rvk_convert_gnu_cmd_endswith_digit)("gcc-12");
    EXPECT_STREQ(v, "gcc");
    free(v);
    EXPECT_STREQ(FN(rvk_convert_gnu_cmd)("x86_64-linux-gnu-ld.bfd"), "ld.bfd");
    EXPECT_STREQ(FN(rvk_convert_gnu_cmd)("eu-strip"), "eu-strip");
}

TEST_F(RvkParse, ResponseFiles)
{
    // Covers the splitting rules in one text: a newline inside quotes becomes a blank, a backslash
    // does not protect the blank after it ("plain" and "x" are two words), and an unclosed quote
    // runs to the end of the text.
    std::string text = "-c \"a b\nc\" 'q d' plain\\ x \"open rest";
    int count = 0;
    char** words = FN(rvk_buildargv)(&text[0], &count);
    ASSERT_NE(words, nullptr);
    // The words are copied before the vector is released. One free is enough here, unlike the
    // expanded argument vector below, whose strings are released one by one.
    std::vector<std::string> got(words, words + count);
    free(words);
    EXPECT_EQ(got, (std::vector<std::string>{"-c", "a b c", "q d", "plain", "x", "open rest"}));

    File("args.rsp", "-c src.c\n-o obj.o\n");
    File("more.rsp", "-DX=1");
    std::vector<std::string> args{"gcc", "@args.rsp", "--via=more.rsp", "@missing.rsp", "-g"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    int n = 0;
    // Five arguments become seven: "gcc", four words from args.rsp, one from more.rsp, none for
    // the missing file, and "-g". As something was expanded, the result is a new vector that the
    // caller owns.
    char** expanded = FN(rvk_expand_argv)(5, argv.data(), &n);
    ASSERT_NE(expanded, argv.data());
    std::vector<std::string> e(expanded, expanded + n);
    EXPECT_EQ(e, (std::vector<std::string>{"gcc", "-c", "src.c", "-o", "obj.o", "-DX=1", "-g"}));
    FN(rvk_free_str_list)(expanded);
    free(expanded);

    std::vector<std::string> only{"gcc", "@missing.rsp"};
    std::vector<char*> oargv{&only[0][0], &only[1][0], nullptr};
    // When no response file can be read, the caller's own vector comes back with its count of 2
    // and the missing file's word still in it. Callers compare the pointers to know whether there
    // is anything to free.
    EXPECT_EQ(FN(rvk_expand_argv)(2, oargv.data(), &n), oargv.data()) << "only missing files: unexpanded";
    EXPECT_EQ(n, 2);
}

TEST_F(RvkParse, GccCompileLinkAndPreprocess)
{
    File("a.c");
    File("b.cc");
    File("h.h");
    File("m.o");
    mkdir((dir / "inc").c_str(), 0755);
    mkdir((dir / "sub").c_str(), 0755);
    File("sub/s.c");

    // Without -o each source is paired with an object in the working directory, so sub/s.c gives
    // s.o and not sub/s.o. The directory after -I is that option's value and does not count as a
    // source.
    rvk_trace_info_t* c = Parse("gcc", {"gcc", "-I", "inc", "-c", "a.c", "sub/s.c", "b.cc"});
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Pairs(c->paired), (std::vector<std::string>{"a.c>a.o", "sub/s.c>s.o", "b.cc>b.o"}));
    EXPECT_TRUE(c->flags & RVK_TI_IN_PLACE);
    // From here on c is stale, since each Parse frees the info before it.
    EXPECT_EQ(Pairs(Parse("gcc", {"gcc", "-S", "a.c"})->paired), (std::vector<std::string>{"a.c>a.s"}));
    // Compiling a header makes a precompiled header, whose name is the whole header name plus
    // ".gch".
    EXPECT_EQ(Pairs(Parse("gcc", {"gcc", "-c", "h.h"})->paired), (std::vector<std::string>{"h.h>h.h.gch"}));
    EXPECT_EQ(Parse("gcc", {"gcc", "-E", "a.c"}), nullptr);

    // A link fills the outputs and inputs lists instead of pairs. m.o exists but is left out,
    // because the linker's own command line reports it.
    rvk_trace_info_t* link = Parse("gcc", {"gcc", "-o", "app", "m.o", "a.c"});
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(Paths(link->outputs), (std::vector<std::string>{"app"}));
    EXPECT_EQ(Paths(link->inputs), (std::vector<std::string>{"a.c"})) << "objects are the linker's inputs";
    EXPECT_TRUE(link->flags & RVK_TI_REUSE_FIRST);
    // An output of /dev/null leaves nothing worth recording, so there is no info at all.
    EXPECT_EQ(Parse("gcc", {"gcc", "-c", "a.c", "-o", "/dev/null"}), nullptr);
    EXPECT_EQ(Paths(Parse("gcc", {"gcc", "-c", "a.c", "-oglued.o"})->outputs), (std::vector<std::string>{"glued.o"}));
}

TEST_F(RvkParse, LinkerLibrariesAndScripts)
{
    mkdir((dir / "both").c_str(), 0755);
    mkdir((dir / "static").c_str(), 0755);
    // The literal is split because a hex escape takes every hex digit that follows: in "\x7fELF"
    // the E would become part of the number.
    File("both/libfoo.so", "\x7f"
                           "ELF");
    File("both/libfoo.a", "!<arch>\n");
    File("static/libbar.a", "!<arch>\n");
    File("main.o");
    // In one directory the shared library wins over the static one, so -lfoo gives both/libfoo.so.
    // "-l bar" with a blank works like "-lbar", and -lnone, found in neither directory, is dropped
    // without failing the parse.
    rvk_trace_info_t* info =
        Parse("ld", {"ld", "-o", "app", "-L", "both", "-Lstatic", "main.o", "-lfoo", "-l", "bar", "-lnone"});
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Paths(info->inputs), (std::vector<std::string>{"main.o", "both/libfoo.so", "static/libbar.a"}));

    mkdir((dir / "scr").c_str(), 0755);
    // A ".so" that is really a text script: the files it names are inputs of the link too.
    File("scr/libgrp.so", "/* GNU ld script */\nGROUP ( scr/libreal.a AS_NEEDED ( -lbar ) )\n");
    File("scr/libreal.a", "!<arch>\n");
    // The script comes first, then its members in order. scr/libreal.a is taken as the path it is,
    // while the -lbar inside AS_NEEDED is searched for in the -L directories and found as
    // static/libbar.a.
    rvk_trace_info_t* script = Parse("ld", {"ld", "-o", "app", "-Lscr", "-Lstatic", "-lgrp"});
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(Paths(script->inputs), (std::vector<std::string>{"scr/libgrp.so", "scr/libreal.a", "static/libbar.a"}));
}

TEST_F(RvkParse, ArchiverKeys)
{
    File("a.o");
    File("b.o");
    // lib.a does not exist yet, so the archive is an output only.
    rvk_trace_info_t* fresh = Parse("ar", {"ar", "rcs", "lib.a", "a.o", "b.o"});
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Paths(fresh->outputs), (std::vector<std::string>{"lib.a"}));
    EXPECT_EQ(Paths(fresh->inputs), (std::vector<std::string>{"a.o", "b.o"}));

    // The key state of ar lives for the process (one command line each).
    auto reset = [] {
        *L().Get<uint32_t>("g_ar_option_type") = 0;
        *L().Get<uint32_t>("g_ar_first_option_state") = 0;
    };
    // Now the archive exists, and the same kind of command updates it: its old content goes into
    // the new one, so lib.a is expected as the first input.
    File("lib.a", "!<arch>\n");
    // The keys of the previous ar command are still in the library's globals and would be mixed
    // with those of the next one.
    reset();
    // --plugin takes the next word as its value, so p.so is neither the keys nor the archive.
    rvk_trace_info_t* update = Parse("ar", {"ar", "--plugin", "p.so", "-rcs", "lib.a", "a.o"});
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(Paths(update->inputs), (std::vector<std::string>{"lib.a", "a.o"}));
    reset();
    // Extraction turns the roles round: the archive is read and the named members are written.
    rvk_trace_info_t* extract = Parse("ar", {"ar", "x", "lib.a", "m1.o", "m2.o"});
    ASSERT_NE(extract, nullptr);
    EXPECT_EQ(Paths(extract->inputs), (std::vector<std::string>{"lib.a"}));
    EXPECT_EQ(Paths(extract->outputs), (std::vector<std::string>{"m1.o", "m2.o"}));
    reset();
    EXPECT_EQ(Parse("ar", {"ar", "t", "lib.a"}), nullptr) << "listing records nothing";
    // Leaves the key state clear for later tests in the same process.
    reset();
}

TEST_F(RvkParse, ObjectTools)
{
    File("p1");
    File("p2");
    // Without -o, strip rewrites its operands, so each file is paired with itself; with an output
    // option the pair names the new file.
    EXPECT_EQ(Pairs(Parse("strip", {"strip", "p1", "p2"})->paired), (std::vector<std::string>{"p1>p1", "p2>p2"}));
    EXPECT_EQ(Pairs(Parse("strip", {"strip", "-o", "out", "p1"})->paired), (std::vector<std::string>{"p1>out"}));
    EXPECT_EQ(Pairs(Parse("strip", {"strip", "--output-file=out", "p1"})->paired),
              (std::vector<std::string>{"p1>out"}));
    EXPECT_EQ(Pairs(Parse("ranlib", {"ranlib", "p1", "p2"})->paired), (std::vector<std::string>{"p1>p1", "p2>p2"}));

    // ".text" is the value of --only-section, not a file. The single operand is both read and
    // written back, so p1 stands in both lists.
    rvk_trace_info_t* oc = Parse("objcopy", {"objcopy", "--only-section", ".text", "p1"});
    ASSERT_NE(oc, nullptr);
    EXPECT_EQ(Paths(oc->outputs), (std::vector<std::string>{"p1"}));
    EXPECT_EQ(Paths(oc->inputs), (std::vector<std::string>{"p1"}));
    EXPECT_TRUE(oc->flags & RVK_TI_IN_PLACE);

    mkdir((dir / "dbg").c_str(), 0755);
    // With -d the result goes into that directory under the name of the first operand, while both
    // operands are inputs.
    rvk_trace_info_t* un = Parse("eu-unstrip", {"eu-unstrip", "-d", "dbg", "p1", "p2"});
    ASSERT_NE(un, nullptr);
    EXPECT_EQ(Paths(un->outputs), (std::vector<std::string>{"dbg/p1"}));
    EXPECT_EQ(Paths(un->inputs), (std::vector<std::string>{"p1", "p2"}));

    // The file after -m is the recorded output, not one of the files to work on.
    rvk_trace_info_t* dwz = Parse("dwz", {"dwz", "-m", "multi", "p1", "p2"});
    ASSERT_NE(dwz, nullptr);
    EXPECT_EQ(Paths(dwz->outputs), (std::vector<std::string>{"multi"}));
    EXPECT_TRUE(dwz->flags & RVK_TI_MULTIFILE);

    // nasm names its own output after the source: without an extension
    // for the flat binary format (its default), with ".o" for object
    // formats.
    File("src.asm");
    EXPECT_EQ(Pairs(Parse("nasm", {"nasm", "-f", "bin", "src.asm"})->paired),
              (std::vector<std::string>{"src.asm>src"}));
    EXPECT_EQ(Pairs(Parse("nasm", {"nasm", "src.asm"})->paired), (std::vector<std::string>{"src.asm>src"}));
    EXPECT_EQ(Pairs(Parse("nasm", {"nasm", "-f", "elf64", "src.asm"})->paired),
              (std::vector<std::string>{"src.asm>src.o"}));
    // The format may be glued to -f, and win64 objects end in ".obj" rather than ".o".
    EXPECT_EQ(Pairs(Parse("nasm", {"nasm", "-fwin64", "src.asm"})->paired),
              (std::vector<std::string>{"src.asm>src.obj"}));
}

TEST_F(RvkParse, CopiesAndPatches)
{
    File("libx.so");
    File("x.h");
    File("prog");
    mkdir((dir / "d").c_str(), 0755);
    // The shared library's copy is recorded under its new name. The cases below give no info: a
    // header, a directory as the target, and a command with -S.
    rvk_trace_info_t* cp = Parse("cp", {"cp", "libx.so", "libx.so.1"});
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(Paths(cp->inputs), (std::vector<std::string>{"libx.so"}));
    EXPECT_EQ(Paths(cp->outputs), (std::vector<std::string>{"libx.so.1"}));
    EXPECT_EQ(Parse("cp", {"cp", "x.h", "y.h"}), nullptr);
    EXPECT_EQ(Parse("cp", {"cp", "libx.so", "d"}), nullptr);
    EXPECT_EQ(Parse("cp", {"cp", "-S", ".bak", "libx.so", "liby.so"}), nullptr);
    // Unlike cp, install into a directory is recorded, with the file's name added to the
    // directory. The mode 0755 is the value of -m and must not pass for a source.
    rvk_trace_info_t* inst = Parse("install", {"install", "-s", "-m", "0755", "prog", "d"});
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(Paths(inst->outputs), (std::vector<std::string>{"d/prog"}));

    // The first change has a tab and a date after the name, which must be cut off. The second
    // creates a file, so its "---" side is /dev/null, and its name holds a blank, which must stay.
    File("fix.patch", "--- a/src/x.c\t2020\n+++ b/src/x.c\n@@ -1 +1 @@\n"
                      "--- /dev/null\n+++ b/src/new file.c\n@@ -0,0 +1 @@\n");
    // -p1 takes one leading directory off: a/src/x.c becomes src/x.c. The patched files are pairs
    // without an input, and the patch file itself is listed under related.
    rvk_trace_info_t* p = Parse("patch", {"patch", "-i", "fix.patch", "-p1"});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Pairs(p->paired), (std::vector<std::string>{"->src/x.c", "->src/new file.c"}));
    ASSERT_NE(p->related, nullptr);
    EXPECT_STREQ(p->related->path, "fix.patch");
    EXPECT_EQ(p->related->type, static_cast<uint32_t>(RVK_FT_PATCH));
    EXPECT_TRUE(p->flags & RVK_TI_PAIR_SOURCE);
    // -p0 keeps the names whole and so shows which line they come from: the "---" line normally,
    // the "+++" line when the other is /dev/null.
    EXPECT_EQ(Pairs(Parse("patch", {"patch", "-p0", "-i", "fix.patch"})->paired),
              (std::vector<std::string>{"->a/src/x.c", "->b/src/new file.c"}));
}

TEST_F(RvkParse, ListsAndConfigureTests)
{
    rvk_trace_file_t* list = nullptr;
    // The list's address is passed because the first append sets the head. The result is 0 for a
    // new path, 1 for one already in the list, and -1 for a null path.
    EXPECT_EQ(FN(rvk_append_trace_file)(&list, "a"), 0);
    EXPECT_EQ(FN(rvk_append_trace_file)(&list, "a"), 1);
    EXPECT_EQ(FN(rvk_append_trace_file)(&list, nullptr), -1);
    EXPECT_EQ(FN(trace_file_exist)(list, "a"), 1);
    FN(rvk_free_trace_file)(list);

    File("conftest.c");
    rvk_trace_info_t* conf = Parse("gcc", {"gcc", "-o", "conftest", "conftest.c"});
    // conf must be checked before the next Parse, which frees it.
    EXPECT_EQ(FN(rvk_outfile_is_test)(conf), 1);
    rvk_trace_info_t* pairOnly = Parse("gcc", {"gcc", "-c", "conftest.c"});
    EXPECT_EQ(FN(rvk_outfile_is_test)(pairOnly), 0) << "a compile with -c of such a source is recorded";
}

TEST_F(RvkParse, PreloadListLosesOnlyThisLibrary)
{
    const std::string me = rvktest::LibPath();
    struct Case {
        std::string in;
        const char* out; // null: nothing to remove
    } cases[] = {
        {me + " /x/other.so", "/x/other.so"},   {"/x/other.so:" + me + ":/y/third.so", "/x/other.so:/y/third.so"},
        {"/x/a.so  " + me, "/x/a.so"},          {"/opt/librvk_env.so", ""},
        {"/x/myrvk_env.so.1:/x/b.so", nullptr}, {"/x/a.so /x/b.so", nullptr},
    };
    // The library is recognised by its file name, whatever the directory, so /opt/librvk_env.so
    // goes as well, while myrvk_env.so.1 only contains the name and stays. Both blanks and colons
    // separate entries.
    for (const Case& c : cases) {
        char* out = FN(rvk_strip_ldpreload)(c.in.c_str());
        if (c.out == nullptr) {
            EXPECT_EQ(out, nullptr) << c.in;
        } else {
            ASSERT_NE(out, nullptr) << c.in;
            // A result of nothing but separators counts as an empty list; otherwise the text, with
            // its separators, must match exactly.
            EXPECT_EQ(std::string(out).find_first_not_of(" :") == std::string::npos ? std::string() : std::string(out),
                      c.out)
                << c.in;
        }
        // Null when nothing was removed, which free accepts.
        free(out);
    }
}

TEST_F(RvkParse, ChecksumsAndFileTypes)
{
    // Names that look like options or like standard input are still files.
    for (const std::string name : {"-n", "-", "it's \"q\".c", "--version"}) {
        File(name, "content of " + name);
        char sum[RVK_CHECKSUM_SIZE] = "";
        ASSERT_EQ(FN(rvk_get_sha256sum)(name.c_str(), sum, sizeof(sum)), 0) << name;
        // The expected value comes from the sha256sum program reading standard input, so the
        // file's name can not be taken for an option. The path is single-quoted for the shell,
        // hence the name's own quote is written as '\''.
        rvktest::Result r = rvktest::Shell("sha256sum < '" + dir.Path() + "/" +
                                           (name == "it's \"q\".c" ? std::string("it'\\''s \"q\".c") : name) + "'");
        // A SHA-256 sum is 64 hex digits; the rest of the program's line is cut off.
        EXPECT_EQ(std::string(sum), r.out.substr(0, 64)) << name;
    }
    char sum[RVK_CHECKSUM_SIZE];
    EXPECT_EQ(FN(rvk_get_sha256sum)("missing", sum, sizeof(sum)), -1);
    // The file exists, but ten bytes can not hold a sum, so the call fails instead of returning a
    // shortened one.
    EXPECT_EQ(FN(rvk_get_sha256sum)("-n", sum, 10), -1);

    File("README", "plain words\n");
    // The length is given because the content starts with a zero byte, which would otherwise end
    // the string at once.
    File("blob.xyz", std::string("\0\1\2\3\xff\xfe", 6));
    // No "." at all says "anything else"; a path with a dot but an unlisted
    // extension asks the file program.
    EXPECT_EQ(FN(rvk_input_file_type)("README"), static_cast<uint32_t>(RVK_FT_OTHER));
    EXPECT_EQ(FN(rvk_input_file_type)("./README"), static_cast<uint32_t>(RVK_FT_TEXT));
    EXPECT_EQ(FN(rvk_input_file_type)("blob.xyz"), static_cast<uint32_t>(RVK_FT_OTHER));
    EXPECT_EQ(FN(rvk_input_file_type)("x.c"), static_cast<uint32_t>(RVK_FT_C));
    EXPECT_EQ(FN(rvk_input_file_type)("lib.so"), static_cast<uint32_t>(RVK_FT_LIBRARY));
    // The file -n was made by the loop above, yet as a command-line input such a word is taken for
    // an option.
    EXPECT_EQ(FN(rvk_check_input_valid)("-n"), 0);
    EXPECT_EQ(FN(rvk_check_input_valid)("README"), 1);
    // Directories are dropped and only the last extension is replaced. A dot in a directory name
    // is not an extension, so "dir.d/name" below gives null.
    char* o = FN(rvk_change_filename_suffix)("dir/sub/name.tar.gz", ".o");
    EXPECT_STREQ(o, "name.tar.o");
    free(o);
    EXPECT_EQ(FN(rvk_change_filename_suffix)("dir.d/name", ".o"), nullptr);
}

// The operands before the archive: the member a position modifier (a, b,
// i) names, and the instance count of N. ar mPiT init/main.o vmlinux.a ...
// is how a kernel build moves one member to the front of its thin archive.
TEST_F(RvkParse, ArchiverPositionAndCountOperands)
{
    File("main.o");
    File("a.o");
    File("b.o");
    File("lib.a", "!<arch>\n");
    auto reset = [] {
        *L().Get<uint32_t>("g_ar_option_type") = 0;
        *L().Get<uint32_t>("g_ar_first_option_state") = 0;
    };
    // In the first case the i in "mPiT" makes the first main.o a position, so lib.a is the archive
    // and only the second main.o a member. In "xN" the 2 is the count and is skipped the same way.
    // "rcs" has no such operand, and its archive follows at once.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> outputs;
        std::vector<std::string> inputs;
    } cases[] = {
        {{"ar", "mPiT", "main.o", "lib.a", "main.o"}, {"lib.a"}, {"lib.a", "main.o"}},
        {{"ar", "rb", "a.o", "lib.a", "b.o"}, {"lib.a"}, {"lib.a", "b.o"}},
        {{"ar", "-ra", "a.o", "lib.a", "b.o"}, {"lib.a"}, {"lib.a", "b.o"}},
        {{"ar", "--plugin", "p.so", "ri", "a.o", "lib.a", "b.o"}, {"lib.a"}, {"lib.a", "b.o"}},
        {{"ar", "xN", "2", "lib.a", "m1.o"}, {"m1.o"}, {"lib.a"}},
        {{"ar", "rcs", "lib.a", "a.o"}, {"lib.a"}, {"lib.a", "a.o"}},
    };
    for (const Case& c : cases) {
        // Keys left from the case before, such as a position modifier, would make the next command
        // skip a word too many.
        reset();
        rvk_trace_info_t* info = Parse("ar", c.args);
        ASSERT_NE(info, nullptr) << c.args[1];
        EXPECT_EQ(Paths(info->outputs), c.outputs) << c.args[1];
        EXPECT_EQ(Paths(info->inputs), c.inputs) << c.args[1];
    }
    reset();
}

// Tools Debian does not carry, read from command lines as their builds
// write them.
TEST_F(RvkParse, ArmAndIarCommandLines)
{
    mkdir((dir / "src").c_str(), 0755);
    File("src/a.c");
    File("src/b.c");
    File("a.o");
    File("b.o");
    File("app.axf");
    File("scatter.sct");
    // The directory build is never created: the object paths are put together from --output_dir
    // and the source's base name. a.o is already an object, so it has no output of its own.
    rvk_trace_info_t* cc =
        Parse("armcc", {"armcc", "--cpu", "Cortex-M4", "-c", "--output_dir=build", "src/a.c", "src/b.c", "a.o"});
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(Pairs(cc->paired), (std::vector<std::string>{"src/a.c>build/a.o", "src/b.c>build/b.o", "a.o>-"}));
    rvk_trace_info_t* named = Parse("armcc", {"armcc", "-c", "src/a.c", "-o", "a1.o"});
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(Paths(named->outputs), (std::vector<std::string>{"a1.o"}));
    EXPECT_EQ(Paths(named->inputs), (std::vector<std::string>{"src/a.c"}));
    File("via.txt", "-c src/b.c -o b1.o\n");
    // The parser reads the via file itself; the command line holds no source and no output apart
    // from it.
    rvk_trace_info_t* via = Parse("armcc", {"armcc", "--via=via.txt"});
    ASSERT_NE(via, nullptr);
    EXPECT_EQ(Paths(via->outputs), (std::vector<std::string>{"b1.o"}));
    EXPECT_EQ(Parse("armasm", {"armasm", "-o", "s.o", "s.s"}), nullptr);

    // Two options name outputs here, --output and --feedback. The scatter file is an input, and
    // x.o, the value of --cpu, is not.
    rvk_trace_info_t* link = Parse("armlink", {"armlink", "--output=app.axf", "--feedback=fb.txt", "--scatter",
                                               "scatter.sct", "a.o", "b.o", "--cpu", "x.o"});
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(Paths(link->outputs), (std::vector<std::string>{"app.axf", "fb.txt"}));
    EXPECT_EQ(Paths(link->inputs), (std::vector<std::string>{"scatter.sct", "a.o", "b.o"}));

    EXPECT_EQ(Pairs(Parse("fromelf", {"fromelf", "--bin", "--output", "app.bin", "app.axf"})->paired),
              (std::vector<std::string>{"app.axf>app.bin"}));
    // A trailing slash makes the output a directory, and the input's name is added to it.
    EXPECT_EQ(Pairs(Parse("fromelf", {"fromelf", "--bin", "--output=out/", "app.axf"})->paired),
              (std::vector<std::string>{"app.axf>out/app.axf"}));

    // src/b.c exists, so only knowing that -I takes a value keeps it out of the inputs.
    rvk_trace_info_t* icc = Parse("iccarm", {"iccarm", "src/a.c", "-o", "obj/a.o", "-I", "src/b.c", "--cpu=Cortex-M7"});
    ASSERT_NE(icc, nullptr);
    EXPECT_EQ(Paths(icc->outputs), (std::vector<std::string>{"obj/a.o"}));
    EXPECT_EQ(Paths(icc->inputs), (std::vector<std::string>{"src/a.c"})) << "the value of -I is no input";
    // The inputs are expected in the reverse of their order on the command line.
    rvk_trace_info_t* iar = Parse("iarchive", {"iarchive", "a.o", "b.o", "-o", "lib.a"});
    ASSERT_NE(iar, nullptr);
    EXPECT_EQ(Paths(iar->outputs), (std::vector<std::string>{"lib.a"}));
    EXPECT_EQ(Paths(iar->inputs), (std::vector<std::string>{"b.o", "a.o"}));

    // An IAR command file: three bytes of header, double-quoted words, one
    // byte at the end. An output directory becomes the source's object.
    File("cmd.xcl", std::string("\xef\xbb\xbf") + "\"/p/src/main.c\" \"-o\" \"/p/obj\" \"--debug\"" + "\n");
    // The buffer comes from calloc and is passed with its size by address, so the reader can
    // replace either of them.
    size_t size = 64;
    char* text = static_cast<char*>(calloc(1, size));
    ASSERT_EQ(FN(read_validdata_from_tmpfile)("cmd.xcl", &text, &size), 0);
    EXPECT_STREQ(text, "\"/p/src/main.c\" \"-o\" \"/p/obj\" \"--debug\"");
    // The text is passed by value and so is edited in place: "/p/obj" grows by "/main.o", seven
    // characters, which must fit within size.
    ASSERT_EQ(FN(rvk_get_iarbuild_output_file)(text, size), 0);
    EXPECT_STREQ(text, "\"/p/src/main.c\" \"-o\" \"/p/obj/main.o\" \"--debug\"");
    // Hands the buffer over to the library, whose word splitter takes its text from this global.
    // free_g_iarbuild_cmd_log releases it at the end, so the test must not free text itself.
    char** log = L().Get<char*>("g_iarbuild_cmd_log");
    *log = text;
    int count = 0;
    char** words = FN(rvk_iarbuild_nargv)(&count);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(std::vector<std::string>(words, words + count),
              (std::vector<std::string>{"/p/src/main.c", "-o", "/p/obj/main.o"}))
        << "the last word, which no blank follows, is not counted";
    free(words);
    FN(free_g_iarbuild_cmd_log)();
}

// The make rule of the compiler's dependency listing, with the quoting
// gcc writes for names with blanks, '#' and '$'.
TEST_F(RvkParse, HeaderListRules)
{
    // The cases fix these rules: a backslash before a line end, "\n" or "\r\n", joins lines; a
    // repeated header is listed once; "$$" stands for "$" and "\#" for "#"; a colon inside a name
    // such as a:b.o does not end the target; and only the first rule is read, so the empty "a.h:"
    // rule adds nothing.
    struct Case {
        const char* rule;
        const char* source; // null: no rule read
        std::vector<std::string> headers;
    } cases[] = {
        {"x.o: src/x.c inc/a.h \\\n inc/b.h inc/a.h\n", "src/x.c", {"inc/a.h", "inc/b.h"}},
        {"sp\\ ace.o: sp\\ ace.c we\\ ird:1.h -dash.h q'uote\".h d$$.h h\\#.h tab\\\tx.h\n",
         "sp ace.c",
         {"we ird:1.h", "-dash.h", "q'uote\".h", "d$.h", "h#.h", "tab\tx.h"}},
        {"x.o x.d: x.c a.h\n\na.h:\n", "x.c", {"a.h"}},
        {"a:b.o: a:b.c c:d.h\n", "a:b.c", {"c:d.h"}},
        {"x.o: x.c\n", "x.c", {}},
        {"-: x.c a.h\n", nullptr, {}},
        {"no rule here\n", nullptr, {}},
        {"x.o: x.c /usr/include/stdio.h \\\r\n a.h", "x.c", {"/usr/include/stdio.h", "a.h"}},
    };
    for (const Case& c : cases) {
        // Stays null when no rule is read; otherwise it receives a heap string that the test frees
        // apart from the header list.
        char* source = nullptr;
        rvk_trace_file_t* headers = FN(rvk_get_hdep_input)(c.rule, &source);
        if (c.source == nullptr) {
            EXPECT_EQ(source, nullptr) << c.rule;
        } else {
            ASSERT_NE(source, nullptr) << c.rule;
            EXPECT_STREQ(source, c.source) << c.rule;
        }
        EXPECT_EQ(Paths(headers), c.headers) << c.rule;
        FN(rvk_free_trace_file)(headers);
        free(source);
    }
}

// The template file: its line rules, and the template entry's parse.
class RvkTemplate : public RvkParse {
protected:
    // The loaded template lives in the library and the variable in the process environment, so
    // both would reach the next test if they were left set.
    void TearDown() override
    {
        FN(rvk_free_template_cfg)();
        unsetenv("RVK_TRACE_TEMPLATE");
        RvkParse::TearDown();
    }
    // Refers to the library's own variable, so it shows whatever the latest template lookup
    // loaded.
    rvk_template_conf_t& Conf() { return *L().Get<rvk_template_conf_t>("g_rvk_template_conf"); }
    // key is one of the RVK_TPL_ constants. A list that was never filled has null words and reads
    // as empty.
    std::vector<std::string> List(int key)
    {
        const rvk_template_list_t& l = Conf().lists[key];
        return l.words == nullptr ? std::vector<std::string>{} : std::vector<std::string>(l.words, l.words + l.count);
    }
    // Calls the template parser directly instead of through the tool table. It works from the
    // loaded template, so rvk_is_template_cmd must have succeeded for the tool first.
    rvk_trace_info_t* ParseTemplate(std::vector<std::string> args)
    {
        FreeInfo();
        entry = rvk_cmd_entry_t{};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        FN(rvk_parse_template_cmd)(static_cast<int>(args.size()), argv.data(), &entry);
        return entry.info;
    }
};

TEST_F(RvkTemplate, FileRulesAndLists)
{
    // 300 options make a line of about 2,600 characters, to show that its length does not cut the
    // list.
    std::string many;
    for (int i = 0; i < 300; ++i) {
        many += " --opt" + std::to_string(i);
    }
    // Only the indented [mytool] opens the section: the head after "#" is a comment, and [other]
    // is a different tool whose -x must not leak in. Inside it, a line without "=", an unknown key
    // and a key with a blank before "=" are passed over.
    File("tools.tpl", "# tools of this build\n"
                      "#[mytool]\n"
                      "[other]\n"
                      "output_short_args=-x\n"
                      "  [mytool]\n"
                      "ab\n"
                      "output_short_args=NULL\n"
                      "output_short_args=-o\t  --out \n"
                      "output_short_args=-z\n"
                      "input_long_args = --ignored\n"
                      "input_long_args=" +
                          many +
                          "\n"
                          "ignore_args=null\n"
                          "ignore_args=skip.txt\n"
                          "unknown_key=1\n"
                          "[later]\n"
                          "input_short_args=-i\n");
    unsetenv("RVK_TRACE_TEMPLATE");
    char path[4096];
    // Three results to tell apart: -1 when the variable is not set, 1 when it names a missing
    // file, and 0 when the file is there.
    EXPECT_EQ(FN(rvk_get_templatefile)(path, sizeof(path)), -1);
    setenv("RVK_TRACE_TEMPLATE", (dir / "missing.tpl").c_str(), 1);
    EXPECT_EQ(FN(rvk_get_templatefile)(path, sizeof(path)), 1);
    EXPECT_EQ(FN(rvk_is_template_cmd)("mytool"), -1);
    setenv("RVK_TRACE_TEMPLATE", (dir / "tools.tpl").c_str(), 1);
    EXPECT_EQ(FN(rvk_get_templatefile)(path, sizeof(path)), 0);
    // The file can be read but has no section of that name, which has its own code, -2;
    // rvk_is_template_cmd answers -1 for the same case.
    EXPECT_EQ(FN(rvk_read_template_conf)((dir / "tools.tpl").c_str(), "none"), -2);
    EXPECT_EQ(FN(rvk_is_template_cmd)("none"), -1);

    ASSERT_EQ(FN(rvk_is_template_cmd)("mytool"), 0);
    EXPECT_STREQ(Conf().name, "mytool");
    EXPECT_EQ(List(RVK_TPL_OUTPUT_SHORT), (std::vector<std::string>{"-o", "--out"}))
        << "NULL leaves the list open; the first non-empty line holds; tabs and runs of blanks are one blank";
    EXPECT_EQ(List(RVK_TPL_INPUT_LONG).size(), 300u) << "a long line is read whole";
    EXPECT_EQ(List(RVK_TPL_IGNORE), (std::vector<std::string>{"skip.txt"}));
    EXPECT_EQ(List(RVK_TPL_INPUT_SHORT), (std::vector<std::string>{})) << "the next section head ends the section";
    EXPECT_EQ(List(RVK_TPL_PARENT), (std::vector<std::string>{}));

    // Blanks at both ends go and the run of blank, tab, blank in the middle becomes a single
    // blank. The value is a heap string for the caller to free.
    char* value = FN(rvk_get_args_conf)("ignore_args=  a \t b  ", "ignore_args");
    EXPECT_STREQ(value, "a b");
    free(value);
    EXPECT_EQ(FN(rvk_get_args_conf)("ignore_args =a", "ignore_args"), nullptr);
}

TEST_F(RvkTemplate, ParseTakesOutputsInputsAndIgnores)
{
    File("tools.tpl", "[mytool]\noutput_short_args=-o\noutput_long_args=--out\ninput_short_args=-i\n"
                      "input_long_args=--in\nignore_args=skip.txt\n");
    File("a.txt");
    File("b.txt");
    File("c.txt");
    File("skip.txt");
    setenv("RVK_TRACE_TEMPLATE", (dir / "tools.tpl").c_str(), 1);
    ASSERT_EQ(FN(rvk_is_template_cmd)("mytool"), 0);
    // b.txt has no option before it but exists, so it is an input; skip.txt exists too but is on
    // the ignore list. Neither missing.txt nor nothere is recorded, as they do not exist. a.txt
    // ends up in both lists, first read through --in and later named by -o.
    rvk_trace_info_t* info =
        ParseTemplate({"mytool", "-o", "out.bin", "--in=a.txt", "b.txt", "skip.txt", "--out=second.bin", "-i",
                       "missing.txt", "-i", "c.txt", "--in=nothere", "-o", "a.txt"});
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(Paths(info->outputs), (std::vector<std::string>{"out.bin", "second.bin", "a.txt"}));
    EXPECT_EQ(Paths(info->inputs), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}))
        << "a missing file after a short input option is passed over, not recorded";
}

// dh_strip_nondeterminism: the archives, message catalogs and EPUB files
// below ./debian, whatever their names hold.
TEST_F(RvkParse, PackagingToolFilesWithAnyName)
{
    mkdir((dir / "debian").c_str(), 0755);
    mkdir((dir / "debian/sub dir").c_str(), 0755);
    // The length is given because the zero bytes would otherwise end the string early.
    std::string mo("\xde\x12\x04\x95\0\0\0\0\0\0\0\0\x1c\0\0\0\x1c\0\0\0\0\0\0\0\x1c\0\0\0", 28);
    std::vector<std::string> kept{"debian/a:b.a", "debian/-dash.a", "debian/q'uote\".a", "debian/sub dir/cat.mo"};
    for (const std::string& name : kept) {
        File(name, name.size() > 3 && name.substr(name.size() - 3) == ".mo" ? mo : "!<arch>\n");
    }
    // A decoy: its text speaks of an archive, but it must not be picked up.
    File("debian/notes.txt", "an archive of notes, in words\n");
    // The command line names no file to work on; the parser knows the script by its path and
    // searches ./debian itself.
    rvk_trace_info_t* info = Parse("perl", {"perl", "-w", "/usr/bin/dh_strip_nondeterminism"});
    ASSERT_NE(info, nullptr);
    std::vector<std::string> pairs = Pairs(info->paired);
    // A directory walk has no fixed order, so both sides are sorted before they are compared.
    std::sort(pairs.begin(), pairs.end());
    std::vector<std::string> want;
    for (const std::string& name : kept) {
        // The files are rewritten in place, so each is paired with itself, with the "./" that the
        // search puts in front.
        want.push_back("./" + name + ">./" + name);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(pairs, want);
    EXPECT_TRUE(info->flags & RVK_TI_IN_PLACE);
}

} // namespace
