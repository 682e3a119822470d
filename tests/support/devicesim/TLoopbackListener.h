#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <thread>

// A listening TCP socket on 127.0.0.1 on a free port, for the test device and the download server.
// Accept() blocks until a client comes (its socket, with TCP_NODELAY) or Stop() is called (-1).
class TLoopbackListener
{
public:
    TLoopbackListener();
    ~TLoopbackListener();
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;

    std::uint16_t Port() const { return FPort; }
    int Accept();
    void Stop();

private:
    int FSocket = -1;
    int FWakeRead = -1;
    int FWakeWrite = -1;
    std::uint16_t FPort = 0;
};

// A write to a socket the client has closed must fail, not end the test program with SIGPIPE.
void BlockSigPipeOnThisThread();

// Starts serve(connection) on a thread of its own (SIGPIPE blocked) and keeps the connection in the
// list, after joining and forgetting those whose threads have finished. A connection has Thread and
// Done; the caller holds the lock that guards the list.
template <class TConnection, class TServe>
void StartConnection(std::list<std::shared_ptr<TConnection>>& connections,
                     const std::shared_ptr<TConnection>& connection, TServe serve)
{
    for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->Done) {
            (*it)->Thread.join();
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
    connections.push_back(connection);
    connection->Thread = std::thread([connection, serve] {
        BlockSigPipeOnThisThread();
        serve(*connection);
    });
}
