// A small build made the way the kernel makes vmlinux, traced end to end: a
// patch, compiles with -Wp,-MMD and header rows, an in-place rewriter run
// after every compile (objtool), a thin archive whose head object is moved
// with ar mPiT, ld -r, the in-place rewriter on the linked object, the final
// link, the table sorter on the image (sorttable), objcopy, strip and the
// module signer, and a version header made from whoami, uname and date.
// (rvk_trace_build_test compares a traced build with bear's list.)
// The rewriters are small programs of the test under the kernel's names;
// bench/rvk/rvk_kernel_bench.sh runs the real ones in a real kernel build.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
using rvktest::MakeDb;
using rvktest::Result;
using rvktest::Sha256;

namespace {

const char* const kMakefile = R"MK(
OBJS := init/main.o kernel/a.o kernel/b.o lib/c.o arch/entry.o
all: image.bin vmlinux.stripped
patched.stamp: fix.patch
	patch -p1 -i fix.patch
	touch $@
include/generated/compile.h: scripts/mkcompile_h
	mkdir -p include/generated
	sh scripts/mkcompile_h > $@
tools/objtool: tools/objtool.c
	gcc -O1 -o $@ $<
scripts/sorttable: scripts/sorttable.c
	gcc -O1 -o $@ $<
%.o: %.c patched.stamp include/generated/compile.h tools/objtool
	gcc -Wp,-MMD,$(@D)/.$(@F).d -Iinclude -O1 -fno-pic -ffreestanding -c -o $@ $< ; ./tools/objtool --orc $@
arch/entry.o: arch/entry.S tools/objtool
	gcc -Wp,-MMD,arch/.entry.o.d -c -o $@ $< ; ./tools/objtool --orc $@
vmlinux.a: $(OBJS)
	rm -f $@; ar cDPrST $@ $(OBJS); ar mPiT $$(ar t $@ | sed -n 1p) $@ arch/entry.o
vmlinux.o: vmlinux.a tools/objtool
	ld -r -o $@ --whole-archive vmlinux.a
	./tools/objtool --link $@
vmlinux: vmlinux.o scripts/sorttable
	ld -e start_kernel -o $@ vmlinux.o
	scripts/sorttable $@
image.bin: vmlinux
	objcopy -O binary vmlinux $@
vmlinux.stripped: vmlinux
	strip -o $@ vmlinux
	perl ./scripts/sign-file sha256 certs/key.pem certs/cert.x509 $@
)MK";

// Appends a note to each file named on its command line, as the real tools
// rewrite their files in place.
const char* const kRewriter = R"C(
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
int main(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == '-') {
            continue;
        }
        int fd = open(argv[i], O_WRONLY | O_APPEND);
        if (fd < 0 || write(fd, NOTE, sizeof(NOTE) - 1) < 0 || close(fd) != 0) {
            return 1;
        }
    }
    return 0;
}
)C";

void WriteProject(const std::string& root)
{
    for (const char* d : {"init", "kernel", "lib", "arch", "include/linux", "tools", "scripts", "certs"}) {
        sandbox::RemoveTree(root + "/" + d);
        ASSERT_EQ(rvktest::Shell("mkdir -p '" + root + "/" + d + "'").status, 0);
    }
    sandbox::WriteFile(root + "/Makefile", kMakefile);
    sandbox::WriteFile(root + "/include/linux/kernel.h", "#pragma once\nint a(int);\nint b(int);\nint c(int);\n");
    sandbox::WriteFile(root + "/include/linux/types.h", "#pragma once\ntypedef unsigned long ulong;\n");
    sandbox::WriteFile(root + "/init/main.c",
                       "#include <linux/kernel.h>\n#include <linux/types.h>\n#include <generated/compile.h>\n"
                       "const char banner[] = LINUX_COMPILE_BY \"@\" LINUX_COMPILE_HOST \" \" UTS_VERSION;\n"
                       "ulong start_kernel(void) { return a(1) + b(2) + c(3); }\n");
    sandbox::WriteFile(root + "/kernel/a.c", "#include <linux/kernel.h>\nint a(int x) { return x + 1; }\n");
    sandbox::WriteFile(root + "/kernel/b.c", "#include <linux/kernel.h>\nint b(int x) { return x + 1; }\n");
    sandbox::WriteFile(root + "/lib/c.c", "#include <linux/types.h>\nint c(int x) { return (ulong)x * 3; }\n");
    sandbox::WriteFile(root + "/arch/entry.S", ".globl entry\nentry:\n\tret\n");
    sandbox::WriteFile(root + "/fix.patch", "--- a/kernel/b.c\n+++ b/kernel/b.c\n@@ -1,2 +1,2 @@\n"
                                            " #include <linux/kernel.h>\n-int b(int x) { return x + 1; }\n"
                                            "+int b(int x) { return x * 2; }\n");
    sandbox::WriteFile(root + "/scripts/mkcompile_h", "echo \"#define LINUX_COMPILE_BY \\\"$(whoami)\\\"\"\n"
                                                      "echo \"#define LINUX_COMPILE_HOST \\\"$(uname -n)\\\"\"\n"
                                                      "echo \"#define UTS_VERSION \\\"$(LC_ALL=C date)\\\"\"\n");
    sandbox::WriteFile(root + "/tools/objtool.c", std::string("#define NOTE \"ORC\\n\"\n") + kRewriter);
    sandbox::WriteFile(root + "/scripts/sorttable.c", std::string("#define NOTE \"SORTED\\n\"\n") + kRewriter);
    sandbox::WriteFile(root + "/scripts/sign-file",
                       "open(my $m, '>>', $ARGV[3]) or die; print $m \"~Module signature appended~\\n\";\n");
    sandbox::WriteFile(root + "/certs/key.pem", "key\n");
    sandbox::WriteFile(root + "/certs/cert.x509", "cert\n");
}

const std::set<std::string> kTools{"gcc",     "cc1",       "as",      "collect2", "ld",    "ar",
                                   "objtool", "sorttable", "objcopy", "strip",    "patch", "perl"};

class RvkProject : public ::testing::Test {
protected:
    sandbox::TempDir dir;

    std::string Project() const { return dir / "p"; }

    // A fresh copy of the project at the same path, built with make by
    // `user` on host name `host`, with the given settings.
    void Build(const Env& env, const std::string& wrapper = "", const std::string& user = "root",
               const std::string& host = "rvk-a")
    {
        sandbox::RemoveTree(Project());
        mkdir(Project().c_str(), 0777);
        WriteProject(Project());
        ASSERT_EQ(rvktest::Shell("chmod -R a+rwX '" + Project() + "'").status, 0);
        std::string script = "hostname " + host + "\nexec " + wrapper + " ";
        if (user != "root") {
            script += "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups ";
        }
        script += "env";
        for (const auto& kv : env) {
            script += " " + kv.first + "='" + kv.second + "'";
        }
        sandbox::WriteFile(dir / "build.sh", script + " make -s -j4\n");
        Result r = rvktest::Shell("unshare --uts sh '" + dir.Path() + "/build.sh'", {}, Project());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    Env Traced(const std::string& db, const std::string& lib) const
    {
        return {{"LD_PRELOAD", lib}, {"RVK_TRACE_ENABLE", "yes"}, {"RVK_TRACE_OUTPUT", db}};
    }
};

TEST_F(RvkProject, EveryToolRunIsRecordedWithTheFinalChecksums)
{
    std::string db = MakeDb(dir / "t.db");
    std::string trace = dir / "strace.txt";
    Env env = Traced(db, rvktest::LibPath());
    env["RVK_TRACE_HDEPS"] = "m";
    env["TMPDIR"] = dir.Path();
    Build(env, "strace -f -qq -s 65536 -e trace=execve,clone,clone3,fork,vfork -o '" + trace + "'");
    Db d(db);

    // Every run of a build tool has its command row; the second compiler
    // runs of the header lists are the library's own and untraced.
    std::map<std::string, int> rows;
    for (const auto& r : d.Query("select command from build_command_table")) {
        ++rows[r[0]];
    }
    int runs = 0;
    int second = 0;
    for (const rvktest::Exec& e : rvktest::ParseStrace(trace)) {
        std::string first = e.text.substr(0, e.text.find(' '));
        std::string tool = first.substr(first.rfind('/') + 1);
        if (kTools.count(tool) == 0) {
            continue;
        }
        if (e.text.find(" -MF " + dir.Path() + "/rvk_hdeps.") != std::string::npos) {
            ++second;
            continue;
        }
        ++runs;
        EXPECT_GT(rows[e.text]--, 0) << "no row for " << e.text;
    }
    EXPECT_GT(runs, 30);
    EXPECT_EQ(second, 7) << "one second run per compile";

    // The last row of every file a command wrote holds the file's checksum:
    // the objects after objtool, the archive after ar mPiT, vmlinux after
    // sorttable, the stripped image after the signer.
    auto files = d.Query("select f.filename, f.checksum from target_file_table f where f.id in (select max(id) from "
                         "(select id, filename from target_file_table where command_id > 0 union all select id, "
                         "filename from source_file_table where command_id > 0) group by filename) union all "
                         "select f.filename, f.checksum from source_file_table f where f.id in (select max(id) from "
                         "(select id, filename from target_file_table where command_id > 0 union all select id, "
                         "filename from source_file_table where command_id > 0) group by filename)");
    std::set<std::string> names;
    for (const auto& f : files) {
        names.insert(f[0]);
        if (access((Project() + "/" + f[0]).c_str(), F_OK) == 0) {
            EXPECT_EQ(f[1], Sha256(Project() + "/" + f[0])) << f[0];
        }
    }
    for (const char* f : {"init/main.o", "arch/entry.o", "vmlinux.a", "vmlinux.o", "vmlinux", "image.bin",
                          "vmlinux.stripped", "kernel/b.c", "tools/objtool", "scripts/sorttable"}) {
        EXPECT_EQ(names.count(f), 1u) << f;
    }
    auto writer = [&](const std::string& f) {
        return d.One("select c.command from target_file_table t join build_command_table c on c.id = t.command_id "
                     "where t.filename = '" +
                     f + "' order by t.id desc limit 1");
    };
    EXPECT_EQ(writer("init/main.o"), "./tools/objtool --orc init/main.o");
    EXPECT_EQ(writer("vmlinux"), "scripts/sorttable vmlinux");
    EXPECT_EQ(writer("vmlinux.a").substr(0, 8), "ar mPiT ");

    // The chain from the image back to a patched source.
    std::string chain =
        d.One("with recursive up(id) as (select max(id) from target_file_table where filename = 'vmlinux' union select "
              "from_id from target_target_table join up on target_id = up.id) select group_concat(distinct f.filename) "
              "from up join target_file_table f on f.id = up.id");
    for (const char* f : {"vmlinux.o", "vmlinux.a", "kernel/b.o", "init/main.o"}) {
        EXPECT_NE(chain.find(f), std::string::npos) << f << " not in " << chain;
    }
    EXPECT_NE(d.One("select count(*) from target_source_table r join target_file_table t on t.id = r.target_id join "
                    "source_file_table s on s.id = r.source_id where t.filename = 'kernel/b.o' and s.filename = "
                    "'kernel/b.c'"),
              "0");

    // The headers of a compile are the compiler's own list.
    Result m = rvktest::Shell("gcc -Iinclude -O1 -fno-pic -ffreestanding -M init/main.c", {}, Project());
    std::set<std::string> listed;
    std::regex word(R"([^\s\\]+)");
    std::string rule = m.out.substr(m.out.find(':') + 1);
    for (auto it = std::sregex_iterator(rule.begin(), rule.end(), word); it != std::sregex_iterator(); ++it) {
        listed.insert(it->str());
    }
    listed.erase("init/main.c");
    std::set<std::string> recorded;
    for (const auto& r : d.Query("select h.filename from source_head_table r join head_file_table h on h.id = "
                                 "r.head_id join source_file_table s on s.id = r.source_id where s.filename = "
                                 "'init/main.c'")) {
        recorded.insert(r[0]);
    }
    EXPECT_EQ(recorded, listed);
    EXPECT_EQ(rvktest::Shell("ls -A '" + dir.Path() + "' | grep rvk_hdeps").out, "") << "no scratch folder left";
}

// Built by root on one host and by an unprivileged user on another, at
// different times: with the reproducibility lists every output is
// byte-identical, the version header included (whoami asks for the
// effective user); without them the header differs.
TEST_F(RvkProject, TwoUsersOnTwoHostsBuildTheSameImage)
{
    std::string lib = dir / "librvk_env.so";
    ASSERT_EQ(rvktest::Shell("cp '" + rvktest::LibPath() + "' '" + lib + "' && chmod 0755 '" + lib + "'").status, 0);
    const Env lists{{"LD_PRELOAD", lib},     {"RVK_TIME", "2022-02-28 02:42:14"}, {"RVK_TIMELIST", "date"},
                    {"RVK_CGTLIST", "date"}, {"RVK_NAMELIST", "uname"},           {"RVK_UIDLIST", "whoami"}};
    const std::vector<std::string> outputs{"include/generated/compile.h", "image.bin", "vmlinux", "vmlinux.stripped"};
    auto sums = [&] {
        std::string text;
        for (const std::string& f : outputs) {
            text += f + " " + Sha256(Project() + "/" + f) + "\n";
        }
        return text;
    };
    Build(lists, "", "root", "rvk-a");
    std::string a = sums();
    std::string header = sandbox::ReadFile(Project() + "/include/generated/compile.h");
    sleep(1);
    Build(lists, "", "65534", "rvk-b");
    EXPECT_EQ(sums(), a) << header << "\n" << sandbox::ReadFile(Project() + "/include/generated/compile.h");
    EXPECT_EQ(header.substr(0, 32), "#define LINUX_COMPILE_BY \"root\"\n");
}

} // namespace
