#pragma once

#include <QByteArray>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The prefixes the writers of RunWritersAtOnce use, each for its own keys.
inline const std::vector<QByteArray> WriterPrefixes{"p1-", "p2-", "t-", "m-"};

// Runs write at the same time in two child processes ("p1-", "p2-"), a thread ("t-") and the
// calling thread ("m-"), each with its prefix; true when every writer said it succeeded.
inline bool RunWritersAtOnce(const std::function<bool(const QByteArray& prefix)>& write)
{
    std::vector<pid_t> children;
    for (const QByteArray& prefix : {WriterPrefixes[0], WriterPrefixes[1]}) {
        const pid_t pid = fork();
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            return false;
        }
        if (pid == 0)
            _exit(write(prefix) ? 0 : 1);
        children.push_back(pid);
    }
    bool threadOk = false;
    std::thread thread([&] { threadOk = write(WriterPrefixes[2]); });
    bool ok = write(WriterPrefixes[3]);
    thread.join();
    for (const pid_t pid : children) {
        int status = 0;
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok && threadOk;
}
