// What the operation logs of tamrix-probe and tamrix-cert have in common:
// the folder they share, the line limit, the characters a line keeps, the
// time stamp, where the user sits (the origin), how numbered backups move
// up when a log rotates, and the start-up step that keeps what either
// program prints out of its logs (closed standard descriptors).
//
// Each writer keeps what is its own: its line format, who the user is, when
// it rotates and how it makes, moves and seals a backup (given here as
// steps). The library depends on nothing but the bounded string functions.
#ifndef TAMRIX_OPLOG_H
#define TAMRIX_OPLOG_H

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

namespace oplog {

// The folder of the probe's logs, which tamrix-cert's operation log shares;
// for a non-root effective user the home folder goes in front.
constexpr const char* LOG_FOLDER = "/var/log/tamrix-probe/";

// A line of this many bytes or more is never written (each writer says
// whether its line end counts).
constexpr size_t LINE_LIMIT = 4096;

// True for the bytes a line keeps: ASCII letters and digits, the blank and
// . _ [ ] : - / ~ ' ( ) = , ! @
bool IsKeptChar(unsigned char c);

// Replaces every byte of text[0, length) that is not kept by 'X', in place.
void FilterText(char* text, size_t length);

// "YYYY-MM-DD hh:mm:ss" of a local time (the year with at least four digits,
// the rest with two); "" when it does not format.
std::string FormatTime(const std::tm& local);

// Where the user of the terminal on standard input sits, from the login
// records (the first 1024 are read).
struct Origin {
    enum Kind {
        NO_TERMINAL,    // standard input is not a terminal
        NO_NAME,        // the terminal has no name
        SHORT_NAME,     // the name has 5 characters or fewer
        HOST,           // the terminal's login record names an IPv4 host: text
        NOT_AN_ADDRESS, // its login record names no IPv4 host (empty, a name, IPv6)
        NO_RECORD,      // no login record for the terminal: text is its path
    };
    Kind kind;
    std::string text;
};
Origin LookUpOrigin();

// Opens each of the standard descriptors 0, 1 and 2 that the caller closed
// on /dev/null, read-only: reading it finds the end at once, and writing it
// fails as writing the closed descriptor did, but no file that the program
// opens later (a log, a lock, a backup) can take its number and receive
// what the program prints there. For the start of main, before anything is
// opened. Returns the descriptors that were closed, bit n for descriptor n
// (0 when none was), or -1 when one of them could not be opened (errno
// says why).
int OpenClosedStandardDescriptors();

// The writer's steps of a backup shift. A step that returns false ends the
// shift.
struct BackupSteps {
    std::function<bool(unsigned n, std::string* name)> name; // the name of backup n
    std::function<bool(const std::string& name)> exists;
    std::function<bool(const std::string& name)> drop;               // removes the backup numbered keep (or above)
    std::function<bool(unsigned n, const std::string& name)> moveUp; // makes backup n backup n + 1
};

// Moves numbered backups up by one to make room below them: the existing
// backups first, first + 1, ... up to the first missing number or to keep
// are walked from the highest down; one numbered keep or above is dropped,
// every other one moved up. True, or false at the first failing step (what
// was done stays done).
bool ShiftBackups(unsigned first, unsigned keep, const BackupSteps& steps);

} // namespace oplog

#endif
