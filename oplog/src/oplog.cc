/*
 * These helpers clean and stamp the text of a log line, find where the terminal's user sits, keep
 * the standard descriptors occupied and renumber backups. They keep no state of their own, but
 * LookUpOrigin moves the C library's process-wide login record cursor, so two threads must not run
 * it at once. ShiftBackups touches no file itself: it decides the order, and the caller's steps do
 * the work.
 */
#include "oplog/oplog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "safestr.h"

namespace oplog {

namespace {

constexpr size_t MAX_TERMINAL_NAME = 4096;
constexpr size_t MIN_TERMINAL_NAME = 6;
constexpr size_t DEV_PREFIX_LENGTH = 5; // "/dev/"
constexpr int MAX_LOGIN_RECORDS = 1024;
constexpr size_t TIME_TEXT_SIZE = 64;

} // namespace

bool IsKeptChar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
        case '.':
        case '_':
        case ' ':
        case '[':
        case ']':
        case ':':
        case '-':
        case '/':
        case '~':
        case '\'':
        case '(':
        case ')':
        case '=':
        case ',':
        case '!':
        case '@':
            return true;
        default:
            return false;
    }
}

// A line feed is replaced too, so a caller that wants to keep its line end must leave it out of
// length. A two-byte UTF-8 letter becomes "XX".
void FilterText(char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (!IsKeptChar(static_cast<unsigned char>(text[i]))) {
            text[i] = 'X';
        }
    }
}

std::string FormatTime(const std::tm& local)
{
    char text[TIME_TEXT_SIZE] = {0};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as "2024-01".
    if (sprintf_s(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) < 0) {
        return "";
    }
    return text;
}

Origin LookUpOrigin()
{
    if (isatty(STDIN_FILENO) == 0) {
        return {Origin::NO_TERMINAL, ""};
    }
    char name[MAX_TERMINAL_NAME + 1] = {0};
    if (ttyname_r(STDIN_FILENO, name, sizeof(name)) != 0) {
        return {Origin::NO_NAME, ""};
    }
    if (strnlen(name, sizeof(name)) < MIN_TERMINAL_NAME) {
        return {Origin::SHORT_NAME, ""};
    }
    // The length check above leaves at least one character here: "/dev/pts/0" gives "pts/0".
    const char* line = name + DEV_PREFIX_LENGTH;

    setutent();
    for (int count = 0; count < MAX_LOGIN_RECORDS; ++count) {
        const struct utmp* record = getutent();
        if (record == nullptr) {
            break;
        }
        // ut_line may fill its field without a terminator, so the comparison is bounded; the
        // length test then rejects a longer name that merely starts with the field's text.
        if (strncmp(record->ut_line, line, sizeof(record->ut_line)) != 0 ||
            strnlen(line, sizeof(record->ut_line) + 1) > sizeof(record->ut_line)) {
            continue;
        }
        // Copied before endutent, since the record lies in storage the C library owns.
        const std::string host(record->ut_host, strnlen(record->ut_host, sizeof(record->ut_host)));
        endutent();
        struct in_addr address {};
        if (inet_aton(host.c_str(), &address) != 0) {
            return {Origin::HOST, host};
        }
        return {Origin::NOT_AN_ADDRESS, ""};
    }
    endutent();
    return {Origin::NO_RECORD, name};
}

int OpenClosedStandardDescriptors()
{
    int closed = 0;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number, which is fd: those below it are open by now.
        const int opened = open("/dev/null", O_RDONLY | O_NOCTTY);
        if (opened < 0) {
            return -1;
        }
        if (opened != fd && (dup2(opened, fd) != fd || close(opened) != 0)) {
            return -1;
        }
        closed |= 1 << fd;
    }
    return closed;
}

bool ShiftBackups(unsigned first, unsigned keep, const BackupSteps& steps)
{
    std::vector<std::string> names; // names[i] is backup first + i
    for (unsigned n = first;; ++n) {
        std::string name;
        if (!steps.name(n, &name)) {
            return false;
        }
        if (!steps.exists(name)) {
            break;
        }
        names.push_back(std::move(name));
        // Tested after the push, so that backup keep is in the list to be dropped.
        if (n >= keep) {
            break;
        }
    }
    // Going down frees each target first: with first 1, keep 3 and backups 1 to 3, 3 is dropped,
    // then 2 becomes 3 and 1 becomes 2.
    for (size_t i = names.size(); i > 0; --i) {
        const unsigned n = first + static_cast<unsigned>(i - 1);
        if (!(n >= keep ? steps.drop(names[i - 1]) : steps.moveUp(n, names[i - 1]))) {
            return false;
        }
    }
    return true;
}

} // namespace oplog
