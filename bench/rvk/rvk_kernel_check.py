#!/usr/bin/env python3
"""Checks the trace of a kernel build against what strace -f and bear saw
and against the files on disk.

    rvk_kernel_check.py <trace.db> <strace output> <compile_commands.json> <build dir>

Prints one line per check; exits 1 when a check fails. The header rows of a
sample of units (RVK_CHECK_UNITS, 25) are compared with what gcc lists for the
same compile with -M (RVK_CHECK_HDEPS=m, the default) or -MM, run beside it:
the build folder must still hold the generated headers. RVK_CHECK_HDEPS=
(empty) checks a build without header rows.
"""
import collections
import hashlib
import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

db_path, strace_path, bear_path, out_dir = sys.argv[1:5]
out_dir = os.path.abspath(out_dir)
db = sqlite3.connect(db_path)
failed = False

# The tools whose runs must all be recorded, by their program's base name.
TOOLS = {"gcc", "cc1", "as", "ld", "ar", "collect2", "objtool", "sorttable", "objcopy", "strip", "recordmcount"}


def report(ok, text):
    global failed
    failed |= not ok
    print(("ok    " if ok else "FAIL  ") + text)


def unescape(s):
    return re.sub(r'\\(.)', lambda m: {"n": "\n", "t": "\t"}.get(m.group(1), m.group(1)), s)


def execs(path):
    """The argument vectors of the successful execve calls."""
    pending = {}
    result = re.compile(r'\)\s+= (-?\d+)')
    args = re.compile(r'"((?:[^"\\]|\\.)*)"')
    for line in open(path, errors="replace"):
        pid = line.split(" ", 1)[0]
        if " execve(" in line:
            start = line.find(", [")
            end = line.find("], ", start)
            pending[pid] = [unescape(a) for a in args.findall(line[start + 3:end])]
            m = result.search(line)
            if m:
                if m.group(1) == "0":
                    yield pending[pid]
                del pending[pid]
        elif "<... execve resumed>" in line:
            m = result.search(line)
            if m and m.group(1) == "0" and pid in pending:
                yield pending[pid]
            pending.pop(pid, None)


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


# ---- every tool run has its command row ------------------------------------------------
rows = collections.Counter(r[0] for r in db.execute("select command from build_command_table"))
seen = collections.Counter()
missing = collections.defaultdict(list)
second_runs = 0
for argv in execs(strace_path):
    if not argv:
        continue
    tool = os.path.basename(argv[0])
    if tool not in TOOLS:
        continue
    # The library's own second compiler run lists headers untraced.
    if "-MF" in argv and "/rvk_hdeps." in argv[argv.index("-MF") + 1]:
        second_runs += 1
        continue
    seen[tool] += 1
    text = " ".join(argv)
    if rows[text] > 0:
        rows[text] -= 1
    else:
        missing[tool].append(text)
for tool in sorted(seen):
    report(not missing[tool], "%-12s %5d runs, %d without a command row%s" % (
        tool, seen[tool], len(missing[tool]), (": " + missing[tool][0][:200]) if missing[tool] else ""))
mode = os.environ.get("RVK_CHECK_HDEPS", "m")
if mode:
    report(second_runs > 0, "second compiler runs for the header lists: %d, none of them traced" % second_runs)

# ---- outputs and inputs of the compiles, links and archives -----------------------------
commands = db.execute("select c.id, c.command, p.filename from build_command_table c "
                      "join path_file_table p on p.id = c.path_file_id").fetchall()
parent = dict(db.execute("select id, parent_id from build_command_table"))


def lineage(cid):
    """The command and the commands above it (a driver takes over its linker's row)."""
    while cid:
        yield cid
        cid = parent.get(cid, 0)

written = collections.defaultdict(set)   # command id -> files it has rows for
for cid, name in db.execute("select command_id, filename from target_file_table where command_id > 0"):
    written[cid].add(name)
related = set(r[0] for r in db.execute(
    "select t.command_id from target_file_table t where t.id in "
    "(select target_id from target_source_table union select target_id from target_target_table)"))
kinds = collections.Counter()
lacking = collections.defaultdict(list)
for cid, text, cwd in commands:
    argv = text.split(" ")
    tool = os.path.basename(argv[0])
    output = None
    members = True
    if tool in ("gcc", "ld", "as") and "-o" in argv:
        output = argv[len(argv) - 1 - argv[::-1].index("-o") + 1] if argv[-1] != "-o" else None
        if tool == "as" and "/tmp/" in text:
            continue  # behind the driver, which records the object
    elif tool == "ar":
        operands = [a for a in argv[2:] if not a.startswith("-")]
        key = argv[1].lstrip("-")
        skip = (1 if set(key) & set("abi") else 0) + (1 if "N" in key else 0)
        if set(key) & set("dmqrs") and len(operands) > skip:
            output = operands[skip]
            members = len(operands) > skip + 1
    if output is None or output in ("-", "/dev/null") or not os.path.exists(os.path.join(cwd, output)):
        continue
    kinds[tool] += 1
    owner = next((c for c in lineage(cid) if output in written[c]), None)
    if owner is None:
        lacking[tool].append(text)
    elif members and owner not in related:
        lacking[tool].append("no inputs: " + text)
for tool in sorted(kinds):
    report(not lacking[tool], "%-12s %5d commands with an output, %d without its output row or inputs%s" % (
        tool, kinds[tool], len(lacking[tool]), (": " + lacking[tool][0][:200]) if lacking[tool] else ""))

# ---- the last recorded checksum of every file is the file's ------------------------------
newest = {}
for table in ("target_file_table", "source_file_table"):
    for fid, name, cwd, checksum in db.execute(
            "select f.id, f.filename, p.filename, f.checksum from %s f join path_file_table p on "
            "p.id = f.path_file_id where f.command_id > 0" % table):
        path = os.path.normpath(os.path.join(cwd, name))
        if path not in newest or newest[path][0] < fid:
            newest[path] = (fid, checksum)
stale = [p for p, (_, c) in newest.items() if os.path.exists(p) and sha256(p) != c]
report(not stale, "%d files written by traced commands, %d whose last recorded checksum is not the file's%s" % (
    len(newest), len(stale), (": " + ", ".join(sorted(stale)[:5])) if stale else ""))
vmlinux = os.path.join(out_dir, "vmlinux")
report(os.path.exists(vmlinux) and newest.get(vmlinux, (0, ""))[1] == sha256(vmlinux),
       "vmlinux recorded with its final checksum" if os.path.exists(vmlinux) else "no vmlinux in " + out_dir)
chain = db.execute("with recursive up(id) as (select max(id) from target_file_table where filename = 'vmlinux' "
                   "union select from_id from target_target_table join up on target_id = up.id) "
                   "select count(*) from up").fetchone()[0]
report(chain > 2, "vmlinux's chain of target rows reaches %d files" % chain)

# ---- every compile bear saw -------------------------------------------------------------
def norm(argv):
    return " ".join([os.path.basename(argv[0])] + list(argv[1:]))


def seen(entry, texts, bear_root):
    # bear's build ran in another output folder (the shortest folder its
    # compiles ran in); its compile list names that folder where the traced
    # build names its own.
    args = [a.replace(bear_root, out_dir) for a in entry["arguments"]]
    if norm(args) in texts:
        return True
    # A compile-and-link command (gcc -o prog prog.c -lpthread) is listed by
    # bear as a compile with a -c of its own and without the link options.
    if len(args) > 1 and args[1] == "-c":
        prefix = norm([args[0]] + args[2:])
        return any(t == prefix or t.startswith(prefix + " ") for t in texts)
    return False


if os.path.exists(bear_path):
    entries = json.load(open(bear_path))
    texts = set(norm(r[0].split(" ")) for r in db.execute("select command from build_command_table"))
    bear_root = min((e["directory"] for e in entries), key=len, default="")
    lost = [e for e in entries if not seen(e, texts, bear_root)]
    report(not lost, "%d compiles seen by bear, %d without a command row%s" % (
        len(entries), len(lost), (": " + " ".join(lost[0]["arguments"])[:200]) if lost else ""))
else:
    print("skip  no compile list of bear (%s)" % bear_path)

if not mode:
    print("skip  header rows (a build without them)")
    sys.exit(1 if failed else 0)
headers = db.execute("select count(*) from head_file_table").fetchone()[0]
report(headers > 0, "%d header rows, %d source-header relations" % (
    headers, db.execute("select count(*) from source_head_table").fetchone()[0]))


# ---- the header rows of a unit are gcc's own list ----------------------------------------
def rule_names(text):
    """The prerequisites of a make rule as gcc writes it (escaped blanks, '$$')."""
    text = text.replace("\\\n", " ")
    words, word, i = [], "", 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text) and text[i + 1] in " \t#":
            word += text[i + 1]
            i += 2
            continue
        if c == "$" and text[i + 1:i + 2] == "$":
            word += "$"
            i += 2
            continue
        if c.isspace():
            if word:
                words.append(word)
            word = ""
        else:
            word += c
        i += 1
    if word:
        words.append(word)
    colon = next(n for n, w in enumerate(words) if w.endswith(":"))
    return words[colon + 1:]


def listed_by_gcc(argv, cwd, mode):
    """What `gcc -M`/`-MM` lists for the compile, run beside it."""
    vec, skip = [], False
    for a in argv:
        if skip:
            skip = False
        elif a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif a.startswith(("-Wp,-MD,", "-Wp,-MMD,")) or a in ("-MD", "-MMD"):
            pass
        else:
            vec.append(a)
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(vec + ["-" + mode.upper(), "-MF", tmp + "/d"], cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL)
        return rule_names(open(tmp + "/d").read())


units = collections.defaultdict(list)  # (source, cwd) -> command texts
for text, cwd in db.execute("select c.command, p.filename from build_command_table c join path_file_table p on "
                            "p.id = c.path_file_id"):
    argv = text.split(" ")
    if os.path.basename(argv[0]) == "gcc" and "-c" in argv and argv[-1].endswith(".c") and "-o" in argv:
        units[(argv[-1], cwd)].append(argv)
        # A compile that did not finish (a stopped build) has no object.
        if not os.path.exists(os.path.join(cwd, argv[argv.index("-o") + 1])):
            units[(argv[-1], cwd)].append(None)
once = sorted(k for k, v in units.items() if len(v) == 1)
sample = once[::max(1, len(once) // int(os.environ.get("RVK_CHECK_UNITS", "25")))]
differ = []
for source, cwd in sample:
    full = lambda d, n: os.path.normpath(os.path.join(d, n))
    listed = set(full(cwd, n) for n in listed_by_gcc(units[(source, cwd)][0], cwd, mode)) - {full(cwd, source)}
    recorded = set(full(hp, h) for h, hp in db.execute(
        "select h.filename, hp.filename from source_head_table r join source_file_table s on s.id = r.source_id "
        "join path_file_table sp on sp.id = s.path_file_id join head_file_table h on h.id = r.head_id "
        "join path_file_table hp on hp.id = h.path_file_id where s.filename = ? and sp.filename = ?", (source, cwd)))
    if listed != recorded:
        differ.append("%s (%d listed, %d recorded, e.g. %s)" % (
            source, len(listed), len(recorded), sorted(listed ^ recorded)[:2]))
report(sample and not differ, "%d of %d units compiled once sampled: header rows equal gcc -%s's list, %d differ%s" % (
    len(sample), len(once), mode.upper(), len(differ), (": " + differ[0]) if differ else ""))
sys.exit(1 if failed else 0)
