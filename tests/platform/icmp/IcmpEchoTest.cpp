/*
 * Tests the ICMP echo code in three layers: the Internet checksum, ClassifyIcmpPacket, and live
 * IcmpEcho calls to the loopback. Packets are built from MakeIcmpEchoRequest. EchoReply turns a
 * request into a reply, ErrorAbout wraps a request's first 8 bytes in an error message, and
 * IpHeader or WithIp add a minimal IPv4 header. The classifier is told whether an IPv4 header
 * leads the packet and which Id and Sequence to expect. It must answer EchoReply, Other or
 * NotOurs, and never read past the given size.
 */
#include "platform/icmp/IcmpEcho.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// These are the identifier and sequence every classification is asked to match.
constexpr std::uint16_t Id = 0x1234;
constexpr std::uint16_t Sequence = 7;

// 0x45 is version 4 with a 5-word, 20-byte header. The total length is big-endian in bytes 2 and
// 3, so for an 8-byte payload 28 becomes 0x00 0x1C. The checksum and addresses stay zero.
Bytes IpHeader(std::size_t payload)
{
    Bytes header(20);
    header[0] = 0x45;
    const auto total = static_cast<std::uint16_t>(20 + payload);
    header[2] = static_cast<std::uint8_t>(total >> 8);
    header[3] = static_cast<std::uint8_t>(total);
    header[9] = 1; // ICMP
    return header;
}

Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Only the type byte changes, to 0. The identifier, sequence and checksum are those of the
// request.
Bytes EchoReply(std::uint16_t id, std::uint16_t sequence)
{
    Bytes reply = MakeIcmpEchoRequest(id, sequence);
    reply[0] = 0;
    return reply;
}

// An error message of the given type about an echo request that carried id and sequence.
Bytes ErrorAbout(std::uint8_t type, std::uint16_t id, std::uint16_t sequence)
{
    // The quoted part is an IPv4 header sized for the whole request, then the request's first 8
    // bytes: type, code, checksum, identifier and sequence. The classifier therefore finds the
    // identifier and sequence inside the error.
    const Bytes original = MakeIcmpEchoRequest(id, sequence);
    const Bytes quoted = Concat(IpHeader(original.size()), Bytes(original.begin(), original.begin() + 8));
    Bytes message(8);
    message[0] = type;
    return Concat(message, quoted);
}

Bytes WithIp(const Bytes& icmp)
{
    return Concat(IpHeader(icmp.size()), icmp);
}

TEST(IcmpEchoTest, ChecksumIsTheOnesComplementSum)
{
    // The worked example of the Internet checksum: the sum is DDF2, its complement 220D.
    const Bytes words{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    // For an odd length the last byte is summed as the high half of a word, so 0x03 counts as
    // 0x0300.
    EXPECT_EQ(IcmpChecksum(words.data(), words.size()), 0x220D);

    // A packet that carries its own checksum sums to zero, odd lengths included.
    const Bytes request = MakeIcmpEchoRequest(Id, Sequence);
    EXPECT_EQ(IcmpChecksum(request.data(), request.size()), 0);
    const Bytes odd{0x01, 0x02, 0x03};
    EXPECT_EQ(IcmpChecksum(odd.data(), odd.size()), static_cast<std::uint16_t>(~(0x0102 + 0x0300)));
}

TEST(IcmpEchoTest, OnlyTheAnswerToThisRequestCounts)
{
    struct Case
    {
        const char* name;
        Bytes packet;
        bool withIpHeader;
        TIcmpPacketMeaning expected;
    };
    // Rows with an IPv4 header stand for a raw socket and must match Id and Sequence. Rows without
    // one stand for a datagram socket, where any identifier is accepted but the sequence still
    // must match. A type 8 request echoing back, and a timestamp reply whose bytes hold our Id and
    // Sequence, are NotOurs, so the type is checked as well.
    const Case cases[] = {
        {"raw reply to us", WithIp(EchoReply(Id, Sequence)), true, TIcmpPacketMeaning::EchoReply},
        {"raw reply to another process", WithIp(EchoReply(Id + 1, Sequence)), true,
         TIcmpPacketMeaning::NotOurs},
        {"raw reply to an earlier request", WithIp(EchoReply(Id, Sequence - 1)), true,
         TIcmpPacketMeaning::NotOurs},
        {"our own request seen on the loopback", WithIp(MakeIcmpEchoRequest(Id, Sequence)), true,
         TIcmpPacketMeaning::NotOurs},
        // The datagram socket's kernel put its own identifier into the request.
        {"datagram reply", EchoReply(0x9999, Sequence), false, TIcmpPacketMeaning::EchoReply},
        {"datagram reply to an earlier request", EchoReply(0x9999, Sequence + 1), false,
         TIcmpPacketMeaning::NotOurs},
        {"unreachable about us", WithIp(ErrorAbout(3, Id, Sequence)), true, TIcmpPacketMeaning::Other},
        {"time exceeded about us", WithIp(ErrorAbout(11, Id, Sequence)), true, TIcmpPacketMeaning::Other},
        {"unreachable about another request", WithIp(ErrorAbout(3, Id + 1, Sequence)), true,
         TIcmpPacketMeaning::NotOurs},
        {"a timestamp reply", WithIp(Bytes{14, 0, 0, 0, 0x12, 0x34, 0, 7}), true,
         TIcmpPacketMeaning::NotOurs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyIcmpPacket(c.packet.data(), c.packet.size(), c.withIpHeader, Id, Sequence),
                  c.expected)
            << c.name;
}

TEST(IcmpEchoTest, ShortAndMalformedPacketsAreNeverReadPastTheirEnd)
{
    // Every cut of an error message, and headers whose length field claims more than arrived.
    const Bytes unreachable = WithIp(ErrorAbout(3, Id, Sequence));
    // Every prefix of a valid error message, from 0 bytes up to one byte short, must give NotOurs.
    for (std::size_t size = 0; size < unreachable.size(); ++size) {
        const Bytes cut(unreachable.begin(), unreachable.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_EQ(ClassifyIcmpPacket(cut.data(), cut.size(), true, Id, Sequence), TIcmpPacketMeaning::NotOurs)
            << size << " bytes";
    }
    Bytes longHeader = WithIp(EchoReply(Id, Sequence));
    longHeader[0] = 0x4F; // 60 bytes of header in a 68-byte packet leave no room for the message
    EXPECT_EQ(ClassifyIcmpPacket(longHeader.data(), longHeader.size(), true, Id, Sequence),
              TIcmpPacketMeaning::NotOurs);
    Bytes notIPv4 = WithIp(EchoReply(Id, Sequence));
    // 0x65 claims version 6, so the packet is rejected before any further field is read.
    notIPv4[0] = 0x65;
    EXPECT_EQ(ClassifyIcmpPacket(notIPv4.data(), notIPv4.size(), true, Id, Sequence),
              TIcmpPacketMeaning::NotOurs);
}

TEST(IcmpEchoTest, TheLoopbackAnswersByAddressAndByName)
{
    // The test is skipped only when no ICMP socket can be opened at all; any other status must be
    // Replied.
    const TIcmpEchoStatus first = IcmpEcho("127.0.0.1");
    if (first == TIcmpEchoStatus::SocketRefused)
        GTEST_SKIP() << "this process may open no ICMP socket (neither datagram nor raw)";
    EXPECT_EQ(first, TIcmpEchoStatus::Replied);
    EXPECT_EQ(IcmpEcho("localhost"), TIcmpEchoStatus::Replied);
    // A second request gets its own sequence number and is answered as well.
    EXPECT_EQ(IcmpEcho("127.0.0.1"), TIcmpEchoStatus::Replied);
}

TEST(IcmpEchoTest, EachSocketKindAnswersOrIsRefused)
{
    // Each socket kind is tried alone, and an answer or a refused socket are the only allowed
    // results.
    for (const TIcmpSocketKind kind : {TIcmpSocketKind::Datagram, TIcmpSocketKind::Raw}) {
        const TIcmpEchoStatus status = IcmpEcho("127.0.0.1", IcmpDefaultTimeoutMs, kind);
        EXPECT_TRUE(status == TIcmpEchoStatus::Replied || status == TIcmpEchoStatus::SocketRefused)
            << static_cast<int>(kind) << " gave " << static_cast<int>(status);
    }
}

TEST(IcmpEchoTest, NamesWithoutAnIPv4AddressAreNotAsked)
{
    // An empty name, a name under the reserved .invalid domain, and a dotted form with a part
    // above 255 all give Unresolved.
    for (const char* host : {"", "no-such-host.invalid", "300.1.2.3"})
        EXPECT_EQ(IcmpEcho(host), TIcmpEchoStatus::Unresolved) << '"' << host << '"';
}

} // namespace
