#include "tests/support/devicesim/TLoopbackListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

TLoopbackListener::TLoopbackListener()
{
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port zero in the zeroed address asks the kernel for a free port; getsockname then reads back
    // the port it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int wake[2] = {-1, -1};
    if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(FSocket, 16) != 0 ||
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(wake, O_CLOEXEC) != 0) {
        if (FSocket >= 0)
            close(FSocket);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    FWakeRead = wake[0];
    FWakeWrite = wake[1];
    FPort = ntohs(address.sin_port);
}

TLoopbackListener::~TLoopbackListener()
{
    close(FSocket);
    close(FWakeRead);
    close(FWakeWrite);
}

int TLoopbackListener::Accept()
{
    for (;;) {
        pollfd fds[2] = {{FSocket, POLLIN, 0}, {FWakeRead, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return -1;
        // The wake byte is never read back, so once Stop has been called every later Accept
        // returns -1.
        if (fds[1].revents)
            return -1;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, such as for a client that left before it was taken, is skipped rather
        // than ending the loop.
        if (fd < 0)
            continue;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
}

void TLoopbackListener::Stop()
{
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = write(FWakeWrite, &wake, 1);
}

void BlockSigPipeOnThisThread()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // The mask is per thread, so it covers only the calling thread and threads it starts
    // afterwards.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
