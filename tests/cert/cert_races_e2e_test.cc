// tamrix-cert end to end where runs meet or are cut short: updates of one
// store at once, runs at once across a rotation of the operation log or
// before its folder exists, updates killed part-way, locks held too long or
// not to be had, a log on a full file system or past the caller's file-size
// limit and a log past the checked open's size bound.
// The runs at once start from a shell in one sandbox; hold_call.c holds a
// call of a run at the moment a case needs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cert_e2e_support.h"
#include "file_lock.h"
#include "op_log.h"
#include "sandbox.hpp"

namespace {

using cert_e2e::CertSandbox;
using cert_e2e::EndsWith;
using cert_e2e::Outcome;
using Texts = std::vector<std::string>;

const std::string kStored = "/etc/vnsipcrl/tamrixsip.crl";
const std::string kLockFile = "/etc/vnsipcrl/tamrixsip.lock";
const std::string kLogName = "tamrix-cert-operation.log";
const std::string kLogPath = "/var/log/tamrix-probe/" + kLogName;
const std::string kCopied = "update crl file success!\ninput CRL is newer, update to local success\n";
const std::string kLogAbnormal = "The log is abnormal. Check the log status!\n";

// The update input issued `minutes` minutes ago: aged-01 is the newest of 32.
std::string Aged(int minutes)
{
    const std::string number = std::to_string(minutes);
    return cert_e2e::Pki("update/aged-" + std::string(number.size() < 2 ? "0" : "") + number + ".crl");
}

// A shell line that waits (10 s at most) until `file` exists.
std::string WaitFor(const std::string& file)
{
    return "i=0; while [ ! -e " + file + " ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done; ";
}

// The environment that holds `call` of the run on a file whose path holds
// `path` (by default the new copy of a stored file) for `ms` milliseconds,
// creating /srv/scratch/held then.
std::string Hold(const std::string& call, int ms, const std::string& path = "/tamrixsip.crl.")
{
    return "LD_PRELOAD=" + cert_e2e::HoldCallPreload() + " HOLD_CALL=" + call + " HOLD_PATH=" + path +
           " HOLD_MARK=/srv/scratch/held HOLD_MS=" + std::to_string(ms) + " ";
}

// Puts `input` in the store as the stored file of root 1.
std::string Store(const std::string& input)
{
    return "cp " + input + " " + kStored + " && chmod 600 " + kStored + "; ";
}

// `size` bytes of whole lines: copies of `line`, after one shorter line when
// they do not fill `size` exactly.
std::string WholeLines(size_t size, const std::string& line)
{
    std::string text(size % line.size(), 'o');
    if (!text.empty()) {
        text.back() = '\n';
    }
    while (text.size() < size) {
        text += line;
    }
    return text;
}

// The value after "<key> " on a line of `text`, or -1.
long long ValueOf(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key + " ");
    return at == std::string::npos ? -1 : std::stoll(text.substr(at + key.size() + 1));
}

// The message of an operation-log line: what follows "[level] [time] [who] ".
std::string Message(const std::string& line)
{
    size_t at = 0;
    for (int field = 0; field < 3 && at != std::string::npos; ++field) {
        at = line.find("] ", at);
        at = at == std::string::npos ? at : at + 2;
    }
    return at == std::string::npos ? "" : line.substr(at);
}

// Whether `line` is a whole record of `tamrix-cert -h` by root:
// "[INFO] [YYYY-MM-DD hh:mm:ss] [root@localhost] [tamrix-cert -h] <word>".
bool HelpRecord(const std::string& line, std::string* word)
{
    const std::string head = "[INFO] [";
    const std::string middle = "] [root@localhost] [tamrix-cert -h] ";
    const size_t stamp = std::string("YYYY-MM-DD hh:mm:ss").size();
    if (line.compare(0, head.size(), head) != 0 || line.compare(head.size() + stamp, middle.size(), middle) != 0) {
        return false;
    }
    *word = line.substr(head.size() + stamp + middle.size());
    return *word == "Start" || *word == "Success";
}

class CertRaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "the sandbox needs root";
        }
    }
};

// --- the CRL store --------------------------------------------------------------

TEST_F(CertRaces, NewerUpdateWaitsForAnOlderOneThatIsReplacingTheStore)
{
    // The older update holds its rename for 1.5 s; the newer one, started
    // meanwhile, compares with what the older one stored and replaces it.
    CertSandbox box;
    const Outcome r =
        box.Shell(Store(Aged(32)) + "cd /srv/scratch; " + Hold("rename", 1500) + "/srv/bin/tamrix-cert -u " + Aged(10) +
                  " > older.out & older=$!; " + WaitFor("held") + "[ -e held ] && echo held; /srv/bin/tamrix-cert -u " +
                  Aged(1) + " > newer.out; echo \"newer $?\"; wait $older; echo \"older $?\"; cmp -s " + kStored + " " +
                  Aged(1) + " && echo newest stored");
    EXPECT_EQ(r.out, "held\nnewer 0\nolder 0\nnewest stored\n");
    EXPECT_EQ(sandbox::ReadFile(box.Scratch("older.out")), kCopied);
    EXPECT_EQ(sandbox::ReadFile(box.Scratch("newer.out")), kCopied);
}

TEST_F(CertRaces, UpdatesAtOnceKeepTheNewestCrl)
{
    // Rounds of updates started at once with the newest input and others in
    // random order, from an older stored file or from none. (Their system
    // log goes to /dev/null: the test's socket would fill.)
    const struct {
        int runs;
        int rounds;
    } cases[] = {{8, 10}, {32, 6}};
    for (const auto& c : cases) {
        CertSandbox box;
        const std::string runs = std::to_string(c.runs);
        const Outcome r =
            box.Shell("mount --bind /dev/null /dev/log && cd /srv/pki/update && failed=0 && wrong=0 && "
                      "for round in $(seq " +
                      std::to_string(c.rounds) +
                      "); do "
                      "  if [ $((round % 2)) = 0 ]; then rm -f " +
                      kStored + "; else " + Store("aged-32.crl") +
                      "fi; "
                      "  pids=; "
                      "  for f in $({ echo aged-01.crl; ls aged-*.crl | grep -v aged-01 | shuf -n $((" +
                      runs +
                      " - 1)); } | shuf); do "
                      "    /srv/bin/tamrix-cert -u /srv/pki/update/$f > /dev/null & pids=\"$pids $!\"; "
                      "  done; "
                      "  for p in $pids; do wait $p || failed=$((failed + 1)); done; "
                      "  cmp -s " +
                      kStored +
                      " aged-01.crl || wrong=$((wrong + 1)); "
                      "done; "
                      "echo \"failed runs $failed, rounds without the newest $wrong\"; LC_ALL=C ls -A /etc/vnsipcrl");
        EXPECT_EQ(r.out, "failed runs 0, rounds without the newest 0\ntamrixsip.crl\ntamrixsip.lock\n") << c.runs;
        // One start and one end line per run.
        EXPECT_EQ(r.operations.size(), static_cast<size_t>(2 * c.runs * c.rounds)) << c.runs;
    }
}

TEST_F(CertRaces, KilledUpdateLeavesNoCopyForGood)
{
    // An update killed while its new copy is made (fchmod), written, synced
    // or renamed leaves the copy; the next update removes it, whatever it
    // finds to do. Nothing else in the store folder is taken for such a
    // copy: an administrator's copies of the stored files, and names of the
    // copies' form that are one character longer, another user's file or a
    // link, stay as they are.
    CertSandbox box;
    const Texts kept = {"tamrixsip.crl.backup", "tamrixsip.crl.260101", "tamrixsip_g2.crl.old123",
                        "tamrixsip.crl.tamrix-cert-tmp-1234567", "tamrixsip_g2.crl.tamrix-cert-tmp-othr01"};
    const std::string link = "tamrixsip.crl.tamrix-cert-tmp-link01";
    std::string others = " | grep -v -x -F -e " + link;
    for (const std::string& name : kept) {
        sandbox::WriteFile(box.RootStore(name), "kept: " + name + "\n", 0600);
        others += " -e " + name;
    }
    ASSERT_EQ(chown(box.RootStore(kept.back()).c_str(), 4343, 4343), 0);
    sandbox::WriteFile(box.Scratch("target"), "keep", 0600);
    ASSERT_EQ(symlink("/srv/scratch/target", box.RootStore(link).c_str()), 0);
    for (const std::string call : {"fchmod", "write", "fsync", "rename"}) {
        const Outcome r =
            box.Shell(Store(Aged(32)) + "cd /srv/scratch && rm -f held; " + Hold(call, 60000) +
                      "/srv/bin/tamrix-cert -u " + Aged(10) + " > /dev/null & run=$!; " + WaitFor("held") +
                      "kill -9 $run; wait $run; echo \"killed $?\"; " + "LC_ALL=C ls -A /etc/vnsipcrl" + others +
                      " | sed 's/\\.crl\\.tamrix-cert-tmp-[A-Za-z0-9]\\{6\\}$/.crl.tamrix-cert-tmp-XXXXXX/'; cmp -s " +
                      kStored + " " + Aged(32) + " && echo stored file kept; /srv/bin/tamrix-cert -u " + Aged(32) +
                      " > /dev/null; echo \"next $?\"; LC_ALL=C ls -A /etc/vnsipcrl" + others);
        EXPECT_EQ(r.out, "killed 137\ntamrixsip.crl\ntamrixsip.crl.tamrix-cert-tmp-XXXXXX\ntamrixsip.lock\n"
                         "stored file kept\nnext 0\ntamrixsip.crl\ntamrixsip.lock\n")
            << call;
    }
    for (const std::string& name : kept) {
        EXPECT_EQ(sandbox::ReadFile(box.RootStore(name)), "kept: " + name + "\n") << name;
    }
    char target[64] = {0};
    EXPECT_EQ(readlink(box.RootStore(link).c_str(), target, sizeof(target) - 1), 19);
    EXPECT_STREQ(target, "/srv/scratch/target");
    EXPECT_EQ(sandbox::ReadFile(box.Scratch("target")), "keep");
}

TEST_F(CertRaces, StoreLockHeldTooLongRefusesTheUpdate)
{
    // The update that waited its bound for the lock ends there, with the
    // lock's refusal alone: it does not go on to the attempt under root 2,
    // which would blame the input ("CRL update failed!").
    CertSandbox box;
    const Outcome r = box.Shell(Store(Aged(32)) + "exec 9> " + kLockFile +
                                " && flock -x 9 && start=$(date +%s%N); /srv/bin/tamrix-cert -u " + Aged(1) +
                                "; echo \"status $?\"; echo \"waited $((($(date +%s%N) - start) / 1000000))\"; "
                                "exec 9>&-; cmp -s " +
                                kStored + " " + Aged(32) + " && echo stored file kept; /srv/bin/tamrix-cert -u " +
                                Aged(1) + " > /dev/null; echo \"then $?\"");
    EXPECT_EQ(r.out.substr(0, r.out.find("waited")), kLockFile + " is locked by another process!\nstatus 255\n");
    EXPECT_GE(ValueOf(r.out, "waited"), CERT_LOCK_WAIT_MS) << r.out;
    EXPECT_NE(r.out.find("stored file kept\nthen 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.operations, (Texts{"[tamrix-cert -u] Start", "[tamrix-cert -u] Failed", "[tamrix-cert -u] Start",
                                   "[tamrix-cert -u] Success"}));
    EXPECT_EQ(r.syslog, Texts{"<14> [INFO] input CRL is newer, update to local success"});
}

TEST_F(CertRaces, StoreLockFileMustPassTheChecks)
{
    // The lock file is made 0600 by the first update. What is no regular
    // file of root or the user at its place is refused, never followed or
    // waited on, and so is a read-only store folder where it can not be
    // made. The update ends with that refusal alone, whether the input is
    // under root 1 or (after the attempt under root 1 failed) under root 2,
    // and the stored files stay as they are.
    CertSandbox box;
    sandbox::WriteFile(box.RootStore("tamrixsip.crl"), sandbox::ReadFile(cert_e2e::PkiFolder() + "/update/aged-32.crl"),
                       0600);
    ASSERT_EQ(box.Run({"-u", Aged(10)}).status, 0);
    EXPECT_EQ(box.Shell("stat -c '%a %U' " + kLockFile).out, "600 root\n");
    sandbox::WriteFile(box.Scratch("target"), "keep", 0600);
    const std::string root2 = cert_e2e::Pki("update/root2.crl");
    const struct {
        const char* what;
        std::string make; // shell commands that put it in place
        std::string refusal;
        std::string input;
    } cases[] = {
        {"link", "ln -s /srv/scratch/target " + kLockFile, "FilePath is symbolic link!", Aged(1)},
        {"folder", "mkdir " + kLockFile, "FilePath is not a regular file!", Aged(1)},
        {"FIFO", "mkfifo " + kLockFile, "FilePath is not a regular file!", Aged(1)},
        {"foreign", "touch " + kLockFile + " && chown 4343 " + kLockFile, "Please check the folder owner!", Aged(1)},
        {"read-only folder", "mount -o remount,bind,ro /etc/vnsipcrl", "Open error!", Aged(1)},
        {"read-only folder, input under root 2", "mount -o remount,bind,ro /etc/vnsipcrl", "Open error!", root2},
    };
    for (const auto& c : cases) {
        const Outcome r = box.Shell("rm -rf " + kLockFile + " && " + c.make +
                                    " && timeout 20 /srv/bin/tamrix-cert -u " + c.input + "; echo \"status $?\"");
        const std::string refused =
            c.refusal + "\nThe local crl store lock " + kLockFile + " can not be opened!\nstatus 255\n";
        // Under root 2, what the attempt under root 1 said of the input comes first.
        EXPECT_TRUE(c.input == root2 ? EndsWith(r.out, refused) : r.out == refused) << c.what << ": " << r.out;
        EXPECT_EQ(r.out.find("CRL update failed!"), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(r.operations, (Texts{"[tamrix-cert -u] Start", "[tamrix-cert -u] Failed"})) << c.what;
        EXPECT_TRUE(r.syslog.empty()) << c.what;
        EXPECT_EQ(sandbox::ReadFile(box.RootStore("tamrixsip.crl")),
                  sandbox::ReadFile(cert_e2e::PkiFolder() + "/update/aged-10.crl"))
            << c.what;
        EXPECT_NE(access(box.RootStore("tamrixsip_g2.crl").c_str(), F_OK), 0) << c.what;
    }
    EXPECT_EQ(sandbox::ReadFile(box.Scratch("target")), "keep");
}

// --- the operation log ------------------------------------------------------------

TEST_F(CertRaces, LogLockHeldTooLongRefusesTheCommand)
{
    CertSandbox box;
    sandbox::WriteFile(box.Logs(kLogName), "", 0600);
    const Outcome r = box.Shell("exec 9>> " + kLogPath +
                                " && flock -x 9 && start=$(date +%s%N); /srv/bin/tamrix-cert -h; echo \"status $?\"; "
                                "echo \"waited $((($(date +%s%N) - start) / 1000000))\"");
    EXPECT_EQ(r.out.substr(0, r.out.find("waited")),
              kLogPath + " is locked by another process!\nlog open error!\n" + kLogAbnormal + "status 255\n");
    EXPECT_GE(ValueOf(r.out, "waited"), CERT_LOCK_WAIT_MS) << r.out;
    EXPECT_TRUE(r.operations.empty());
}

TEST_F(CertRaces, RunsAtOnceAcrossARotationLoseNoRecordAndRefuseNoRun)
{
    // The log 40 bytes below its limit: the first record of eight runs
    // started at once rotates it. Every old record must be in the numbered
    // file and every run must have run and logged its start and its end.
    // In the first rounds the first run is held 300 ms in its rotation
    // (the rename of the live file) before the others start.
    const int runs = 8;
    const int heldRounds = 2;
    const long long oldSize = CERT_LOG_FILE_MAX - 40;
    const std::string old = WholeLines(static_cast<size_t>(oldSize),
                                       "[INFO] [2024-01-01 00:00:00] [root@localhost] [tamrix-cert old] Success\n");
    CertSandbox box;
    sandbox::WriteFile(box.Scratch("old.log"), old, 0600);
    Texts expected;
    for (int i = 1; i <= runs; ++i) {
        const std::string text = "[tamrix-cert /srv/scratch/run-" + std::to_string(i) + " x y] ";
        expected.push_back(text + "Failed");
        expected.push_back(text + "Start");
    }
    std::sort(expected.begin(), expected.end());
    // Run $i in the background, its output and status in out-$i.
    const auto run = [](const std::string& environment) {
        return "{ " + environment +
               "/srv/bin/tamrix-cert /srv/scratch/run-$i x y; echo \"status $?\"; } > /srv/scratch/out-$i & ";
    };
    for (int round = 1; round <= heldRounds + 6; ++round) {
        const bool held = round <= heldRounds;
        const std::string first =
            held ? "i=1; " + run(Hold("rename", 300, "/" + kLogName)) + WaitFor("/srv/scratch/held") : "";
        const Outcome r = box.Shell("rm -f " + kLogPath + ".1 /srv/scratch/held && cp /srv/scratch/old.log " +
                                    kLogPath + " || exit 1; " + first + "for i in $(seq " + (held ? "2 " : "") +
                                    std::to_string(runs) + "); do " + run("") + "done; wait");
        ASSERT_EQ(r.status, 0) << round;
        for (int i = 1; i <= runs; ++i) {
            EXPECT_EQ(sandbox::ReadFile(box.Scratch("out-" + std::to_string(i))),
                      "filePath does not exist or is not a file/directory!\nstatus 255\n")
                << "round " << round << ", run " << i;
        }
        const std::string rotated = sandbox::ReadFile(box.Logs(kLogName + ".1"));
        ASSERT_EQ(rotated.compare(0, old.size(), old), 0) << "round " << round << ": old records lost";
        Texts records;
        for (const std::string& text : {rotated.substr(old.size()), sandbox::ReadFile(box.Logs(kLogName))}) {
            size_t start = 0;
            for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
                records.push_back(Message(text.substr(start, end - start)));
                start = end + 1;
            }
        }
        std::sort(records.begin(), records.end());
        EXPECT_EQ(records, expected) << "round " << round;
    }
}

TEST_F(CertRaces, FirstRunsAtOnceMakeTheLogFolder)
{
    // No log folder yet. One run finds none and is held before it makes it;
    // meanwhile another makes it and runs. The held run's mkdir then finds
    // the folder made: it runs too.
    CertSandbox box;
    const Outcome r = box.Shell(
        "umount /var/log/tamrix-probe && rmdir /var/log/tamrix-probe && cd /srv/scratch || exit 1; LD_PRELOAD=" +
        cert_e2e::HoldCallPreload() +
        " HOLD_CALL=mkdir HOLD_PATH=/var/log/tamrix-probe HOLD_MARK=/srv/scratch/held HOLD_UNTIL=/srv/scratch/go "
        "HOLD_MS=10000 /srv/bin/tamrix-cert -h > held.out & held=$!; " +
        WaitFor("held") + "/srv/bin/tamrix-cert -h > other.out; echo \"other $?\"; touch go; wait $held; " +
        "echo \"held $?\"; cmp held.out other.out && grep -c -e '] Start$' -e '] Success$' " + kLogPath +
        "; stat -c '%a %U' /var/log/tamrix-probe");
    EXPECT_EQ(r.out, "other 0\nheld 0\n4\n700 root\n");
    EXPECT_EQ(sandbox::ReadFile(box.Scratch("other.out")).rfind("usage: tamrix-cert", 0), 0u);
}

TEST_F(CertRaces, FullFileSystemLeavesWholeLines)
{
    // The log on a file system of two pages, one taken by another file, the
    // log filling the other but for `left` bytes. A record that does not fit
    // is not written at all: a start line refuses the command, an end line
    // keeps its status and says so. Once there is room again, the next
    // records follow on lines of their own.
    const struct {
        int left;
        int status;
        std::string outEnd;
        Texts words; // the records after the old ones, the next run's included
    } cases[] = {
        {30, 255, "log write error!\n" + kLogAbnormal, {"Start", "Success"}},
        {78, 0, "log write error!\n", {"Start", "Start", "Success"}},
        {100, 0, "log write error!\n", {"Start", "Start", "Success"}},
        {150, 0, "Local CRL files are stored in the default path.\n", {"Start", "Success", "Start", "Success"}},
    };
    for (const auto& c : cases) {
        CertSandbox box;
        const std::string old = WholeLines(static_cast<size_t>(4096 - c.left), "an older record of another run\n");
        sandbox::WriteFile(box.Scratch("old.log"), old, 0600);
        const Outcome r = box.Shell("mount -t tmpfs -o size=8k,mode=0700 full /var/log/tamrix-probe && cd "
                                    "/var/log/tamrix-probe && head -c 4096 /dev/zero > other && cp "
                                    "/srv/scratch/old.log " +
                                    kLogName +
                                    " && /srv/bin/tamrix-cert -h > /srv/scratch/full.out; echo \"status $?\"; "
                                    "rm other && /srv/bin/tamrix-cert -h > /dev/null; echo \"then $?\"; cp " +
                                    kLogName + " /srv/scratch/after.log");
        EXPECT_EQ(r.out, "status " + std::to_string(c.status) + "\nthen 0\n") << c.left;
        const std::string out = sandbox::ReadFile(box.Scratch("full.out"));
        EXPECT_TRUE(out.size() >= c.outEnd.size() &&
                    out.compare(out.size() - c.outEnd.size(), c.outEnd.size(), c.outEnd) == 0)
            << c.left << ": " << out;
        const std::string after = sandbox::ReadFile(box.Scratch("after.log"));
        ASSERT_EQ(after.compare(0, old.size(), old), 0) << c.left;
        ASSERT_EQ(after.back(), '\n') << c.left;
        Texts words;
        size_t start = old.size();
        for (size_t end = after.find('\n', start); end != std::string::npos; end = after.find('\n', start)) {
            std::string word;
            EXPECT_TRUE(HelpRecord(after.substr(start, end - start), &word))
                << c.left << ": " << after.substr(start, end - start);
            words.push_back(word);
            start = end + 1;
        }
        EXPECT_EQ(words, c.words) << c.left;
    }
}

TEST_F(CertRaces, AFileSizeLimitActsAsAFullFileSystem)
{
    // A caller's file-size limit (ulimit -f) of 4096 bytes, the log 30 bytes
    // below it or at it: the start line does not fit, and is not written at
    // all; the command is refused with the reason, and the program is not
    // ended by SIGXFSZ.
    for (const size_t size : {4096 - 30, 4096}) {
        CertSandbox box;
        const std::string old = WholeLines(size, "an older record of another run\n");
        sandbox::WriteFile(box.Logs(kLogName), old, 0600);
        box.options.FileSizeLimit(4096);
        const Outcome r = box.Run({"-h"});
        EXPECT_EQ(r.status, 255) << size;
        EXPECT_EQ(r.out, "log write error!\n" + kLogAbnormal) << size;
        EXPECT_TRUE(sandbox::ReadFile(box.Logs(kLogName)) == old) << size << ": a line was written in part";
    }
}

TEST_F(CertRaces, OversizedLogIsRotatedFirst)
{
    // A log at or past its rotation size, also past the size the checked
    // open refuses to read, is rotated without being read, and the command
    // runs; one that can not be rotated still refuses the command.
    CertSandbox box;
    for (const long long size : {CERT_LOG_FILE_MAX, 20971521LL, 64LL << 20}) {
        const Outcome r = box.Shell("cd /var/log/tamrix-probe && rm -f " + kLogName + "* && truncate -s " +
                                    std::to_string(size) + " " + kLogName + " && chmod 600 " + kLogName +
                                    " && /srv/bin/tamrix-cert -h > /dev/null; echo \"status $?\"; stat -c '%s %a' " +
                                    kLogName + ".1; wc -l < " + kLogName);
        EXPECT_EQ(r.out, "status 0\n" + std::to_string(size) + " 400\n2\n") << size;
    }
    const Outcome r = box.Shell("cd /var/log/tamrix-probe && rm -f " + kLogName + "* && truncate -s 20971521 " +
                                kLogName + " && chmod 600 " + kLogName + " && mkdir " + kLogName +
                                ".1 && /srv/bin/tamrix-cert -h; echo \"status $?\"; stat -c %s " + kLogName);
    EXPECT_EQ(r.out, "log open error!\n" + kLogAbnormal + "status 255\n20971521\n");
}

} // namespace
