// The program's handling of SIGPIPE: writes to a closed pipe fail instead of ending it, and the
// programs it starts get the signal's default back.

#include "Interrupt.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

namespace
{
// The SigIgn mask a freshly exec'd program reports for itself, read through a pipe.
unsigned long long ignoredSignalsOfAStartedProgram()
{
    int out[2];
    if (::pipe (out) != 0)
        return ~0ull;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::dup2 (out[1], STDOUT_FILENO);
        ::close (out[0]);
        ::execl ("/bin/sh", "sh", "-c", "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status", nullptr);
        ::_exit (127);
    }
    ::close (out[1]);
    std::string text;
    char buffer[64];
    for (ssize_t n; (n = ::read (out[0], buffer, sizeof (buffer))) > 0;)
        text.append (buffer, static_cast<std::size_t> (n));
    ::close (out[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    if (!WIFEXITED (status) || WEXITSTATUS (status) != 0 || text.empty())
        return ~0ull;
    return std::stoull (text, nullptr, 16);
}
} // namespace

TEST (BrokenPipe, AWriteToAClosedPipeFailsAndAStartedProgramGetsTheDefaultBack)
{
    installBrokenPipeHandler();

    int ends[2];
    ASSERT_EQ (::pipe (ends), 0);
    ::close (ends[0]);
    errno = 0;
    EXPECT_EQ (::write (ends[1], "x", 1), -1); // the process is still here to see it
    EXPECT_EQ (errno, EPIPE);
    ::close (ends[1]);

    const unsigned long long ignored = ignoredSignalsOfAStartedProgram();
    ASSERT_NE (ignored, ~0ull) << "the started program did not report its signal mask";
    EXPECT_EQ (ignored & (1ull << (SIGPIPE - 1)), 0u) << "SIGPIPE would stay ignored in the browser";
}
