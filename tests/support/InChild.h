#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs call in a child process that an alarm ends after `seconds`, so a call that waits for ever fails the
// test instead of holding it. Succeeds when the child ended by itself and call said true.
inline ::testing::AssertionResult SucceedsInAChildWithin(unsigned seconds, const std::function<bool()>& call)
{
    const pid_t pid = fork();
    if (pid < 0)
        return ::testing::AssertionFailure() << "fork failed";
    if (pid == 0) {
        alarm(seconds);
        _exit(call() ? 0 : 1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return ::testing::AssertionFailure() << "the child was lost";
    if (WIFSIGNALED(status))
        return ::testing::AssertionFailure() << "the child was ended by signal " << WTERMSIG(status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return ::testing::AssertionFailure() << "the call failed in the child";
    return ::testing::AssertionSuccess();
}
