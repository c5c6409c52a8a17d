// Pipes that hold a fixed text, for readers that need a stream without a
// file position (standard input, fdopen'ed pipes).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

// Returns the read end of a pipe whose writer has written text and closed.
inline int PipeWithText(const std::string& text)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    ssize_t n = write(fds[1], text.data(), text.size());
    EXPECT_EQ(static_cast<ssize_t>(text.size()), n);
    close(fds[1]);
    return fds[0];
}

// Points standard input at such a pipe for the life of the object.
class StdinFromText {
public:
    explicit StdinFromText(const std::string& text) : saved_(dup(0))
    {
        int fd = PipeWithText(text);
        EXPECT_EQ(0, dup2(fd, 0));
        close(fd);
        clearerr(stdin);
    }
    ~StdinFromText()
    {
        dup2(saved_, 0);
        close(saved_);
        clearerr(stdin);
    }
    StdinFromText(const StdinFromText&) = delete;
    StdinFromText& operator=(const StdinFromText&) = delete;

private:
    int saved_;
};
