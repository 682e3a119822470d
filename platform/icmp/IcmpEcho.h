#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One ICMP echo request to an IPv4 host, as the device table's Ping sends it: a datagram ICMP
// socket where the system grants one to unprivileged users, else a raw socket (root only).
// No ping program is started, and nothing here processes window messages.

inline constexpr int IcmpDefaultTimeoutMs = 5000;

enum class TIcmpEchoStatus
{
    Replied,       // an echo reply to this very request came back in time
    TimedOut,      // nothing for this request within the time limit
    OtherReply,    // an answer about this request that is not an echo reply (unreachable, ...)
    Unresolved,    // the name has no IPv4 address
    SocketRefused, // neither socket kind may be opened by this process
    Failed         // the request could not be sent or the answer not read
};

enum class TIcmpSocketKind
{
    Automatic, // datagram where allowed, else raw
    Datagram,
    Raw
};

TIcmpEchoStatus IcmpEcho(const std::string& host, int timeoutMs = IcmpDefaultTimeoutMs,
                         TIcmpSocketKind kind = TIcmpSocketKind::Automatic);

// The packet rules, apart from the sockets so that each can be tried on crafted packets.

// The Internet checksum (ones' complement of the ones' complement sum of 16-bit words).
std::uint16_t IcmpChecksum(const std::uint8_t* data, std::size_t size);

std::vector<std::uint8_t> MakeIcmpEchoRequest(std::uint16_t id, std::uint16_t sequence);

enum class TIcmpPacketMeaning
{
    NotOurs,   // another request's answer, our own request seen on the loopback, or rubbish
    EchoReply, // the answer to our request
    Other      // an error message that quotes our request
};

// Reads one received packet. A raw socket delivers the IP header in front of the ICMP message; a
// datagram socket does not, and its kernel has already replaced the identifier with its own.
TIcmpPacketMeaning ClassifyIcmpPacket(const std::uint8_t* data, std::size_t size, bool withIpHeader,
                                      std::uint16_t id, std::uint16_t sequence);
