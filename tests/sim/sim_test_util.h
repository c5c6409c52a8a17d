// Helpers for the tests of the simulated platform: loading the libraries the
// way the probe does (file checks, then dlopen and dlsym by name), switching
// machine descriptions inside one test process, and reading the trace.
#pragma once

#include "sandbox.hpp"
#include "sim.h"
#include "tamrix_platform_abi.h"
#include "test_machines.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <vector>

namespace tamrix::simtest {

using sandbox::ReadFile;
using sandbox::ReadLines;
using sandbox::TempDir;

// Writes content to name in dir and answers the file's path.
inline std::string WriteTemp(const TempDir &dir, const std::string &name, const std::string &content)
{
    const std::string path = dir / name;
    sandbox::WriteFile(path, content);
    return path;
}

// The checks the probe's loader makes before it opens a library: a regular
// file (not a link) with allowed path characters, owned by root or the
// effective user, not group- or other-writable, under 10 MiB.
inline std::string ProbeFileCheck(const std::string &path)
{
    char resolved[4096] = {};
    if (realpath(path.c_str(), resolved) == nullptr) return "does not resolve";
    const std::string real = resolved;
    for (unsigned char c : real) {
        if (!(std::isalnum(c) || std::string(" -./:_~").find(static_cast<char>(c)) != std::string::npos)) {
            return "invalid character in " + real;
        }
    }
    struct stat st {};
    if (lstat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != 0 && st.st_uid != geteuid()) return "owner";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "group or other writable";
    if (st.st_size >= 10 * 1024 * 1024) return "too large";
    return "";
}

// The three libraries bound by name, like the probe's bindings.
struct Platform {
#define TAMRIX_TEST_MEMBER(ret, name, params) name##_fn name = nullptr;
    TAMRIX_ZVCL_REQUIRED_FUNCTIONS(TAMRIX_TEST_MEMBER)
    TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(TAMRIX_TEST_MEMBER)
    TAMRIX_TMC_FUNCTIONS(TAMRIX_TEST_MEMBER)
    TAMRIX_RT_FUNCTIONS(TAMRIX_TEST_MEMBER)
#undef TAMRIX_TEST_MEMBER

    void *zvcl = nullptr;
    void *tmc = nullptr;
    void *rt = nullptr;

    // Opens the libraries of dir after the probe's file checks; throws when a
    // check or a required function fails.
    explicit Platform(const std::string &dir)
    {
        zvcl = Open(dir + "/libzvcl.so");
        tmc = Open(dir + "/libtamrixcl.so");
        rt = Open(dir + "/libruntime.so");
#define TAMRIX_TEST_BIND(handle)                                                                                       \
    [&](const char *n, auto &member) {                                                                                 \
        member = reinterpret_cast<std::remove_reference_t<decltype(member)>>(dlsym(handle, n));                        \
    }
        auto bindZvcl = TAMRIX_TEST_BIND(zvcl);
        auto bindTmc = TAMRIX_TEST_BIND(tmc);
        auto bindRt = TAMRIX_TEST_BIND(rt);
#undef TAMRIX_TEST_BIND
#define TAMRIX_TEST_ZVCL(ret, name, params) bindZvcl(#name, name);
#define TAMRIX_TEST_TMC(ret, name, params) bindTmc(#name, name);
#define TAMRIX_TEST_RT(ret, name, params) bindRt(#name, name);
        TAMRIX_ZVCL_REQUIRED_FUNCTIONS(TAMRIX_TEST_ZVCL)
        TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(TAMRIX_TEST_ZVCL)
        TAMRIX_TMC_FUNCTIONS(TAMRIX_TEST_TMC)
        TAMRIX_RT_FUNCTIONS(TAMRIX_TEST_RT)
#undef TAMRIX_TEST_ZVCL
#undef TAMRIX_TEST_TMC
#undef TAMRIX_TEST_RT
    }
    ~Platform()
    {
        for (void *h : {rt, tmc, zvcl}) {
            if (h != nullptr) dlclose(h);
        }
    }
    Platform(const Platform &) = delete;
    Platform &operator=(const Platform &) = delete;

private:
    static void *Open(const std::string &path)
    {
        const std::string why = ProbeFileCheck(path);
        if (!why.empty()) throw std::runtime_error(path + ": " + why);
        void *h = dlopen(path.c_str(), RTLD_LAZY);
        if (h == nullptr) throw std::runtime_error(dlerror());
        return h;
    }
};

// The libraries of the simulated platform, opened once per test process.
inline Platform &SharedPlatform()
{
    static Platform platform(TAMRIX_SIM_LIB_DIR);
    return platform;
}

// Points the simulator at a machine description (a file path, or JSON text
// written to a scratch file) and a trace file, and starts it afresh.
inline void UseMachine(const std::string &machinePath, const std::string &tracePath = "")
{
    setenv("TAMRIX_SIM_MACHINE", machinePath.c_str(), 1);
    if (tracePath.empty()) {
        unsetenv("TAMRIX_SIM_TRACE");
    } else {
        setenv("TAMRIX_SIM_TRACE", tracePath.c_str(), 1);
    }
    tamrix::sim::Sim::Get().Reload();
}

// A machine description by name (test_machines.hpp).
inline std::string Machine(const std::string &name)
{
    return test_machines::Path(name);
}

inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace tamrix::simtest
