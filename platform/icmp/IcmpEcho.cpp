/*
 * Sends one ICMP echo request to an IPv4 host and waits for the answer to that request alone.
 * IcmpEcho resolves the name, opens a socket through OpenIcmpSocket, builds the packet with
 * MakeIcmpEchoRequest, and then reads packets until ClassifyIcmpPacket recognises one about its
 * own identifier and sequence, or the deadline passes. The socket kind decides whether received
 * packets begin with an IP header, and that flag is passed from OpenIcmpSocket to every
 * classification. Sequence numbers come from one process-wide atomic counter, so concurrent calls
 * in one process send different values.
 */
#include "platform/icmp/IcmpEcho.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::uint8_t IcmpEchoReplyType = 0;
constexpr std::uint8_t IcmpEchoRequestType = 8;
// Type, code, checksum, identifier and sequence: one byte each for the first two, then three
// 16-bit fields.
constexpr std::size_t IcmpHeaderSize = 8;
constexpr std::size_t MinIpHeaderSize = 20;
// Echo data of the usual default size; its content means nothing to the device.
constexpr std::size_t EchoDataSize = 32;

// Types whose body quotes the IP header and first eight bytes of the datagram they are about.
bool QuotesOriginal(std::uint8_t type)
{
    switch (type) {
    case 3:  // destination unreachable
    case 4:  // source quench
    case 5:  // redirect
    case 11: // time exceeded
    case 12: // parameter problem
        return true;
    default:
        return false;
    }
}

// Reads a 16-bit big-endian field; the bytes 0x12 0x34 give 0x1234.
std::uint16_t Word(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Length of the IP header at p, or 0 when the bytes cannot hold one.
std::size_t IpHeaderLength(const std::uint8_t* p, std::size_t size)
{
    // The version nibble must be 4, and the length nibble counts 32-bit words; a first byte of
    // 0x45 gives 5 * 4 = 20 bytes. A length below the minimum or beyond the received bytes is
    // treated as no header.
    if (size < MinIpHeaderSize || (p[0] >> 4) != 4)
        return 0;
    const std::size_t length = static_cast<std::size_t>(p[0] & 0x0F) * 4;
    return length >= MinIpHeaderSize && length <= size ? length : 0;
}

// The process's own sequence numbers, as one client numbers its requests.
std::atomic<std::uint16_t> NextSequence{1};

// Owns one descriptor and closes it once when destroyed; copying is deleted so that no second
// close can happen. A negative descriptor is accepted, so a failed open can be wrapped and checked
// afterwards.
class TSocket
{
public:
    explicit TSocket(int fd) : FFd(fd) {}
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    ~TSocket()
    {
        if (FFd >= 0)
            close(FFd);
    }
    int Fd() const { return FFd; }

private:
    int FFd;
};

// Automatic tries a datagram socket first and falls back to raw only when that fails; Datagram
// returns its result even when it fails; Raw skips the datagram attempt. withIpHeader tells the
// caller whether received packets will carry an IP header, and openError keeps errno from the last
// attempt.
int OpenIcmpSocket(TIcmpSocketKind kind, bool& withIpHeader, int& openError)
{
    openError = 0;
    if (kind != TIcmpSocketKind::Raw) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0 || kind == TIcmpSocketKind::Datagram) {
            openError = fd < 0 ? errno : 0;
            withIpHeader = false;
            return fd;
        }
    }
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    openError = fd < 0 ? errno : 0;
    withIpHeader = true;
    return fd;
}

bool ResolveIPv4(const std::string& host, sockaddr_in& address)
{
    if (host.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* answer = nullptr;
    // Only the first IPv4 answer is used; its address is copied out before the list is freed.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0 || !answer)
        return false;
    address = *reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
    freeaddrinfo(answer);
    return true;
}

bool IsRefusal(int error)
{
    // Errors meaning that this process may not open this kind of socket become SocketRefused; any
    // other open error becomes Failed.
    return error == EACCES || error == EPERM || error == EAFNOSUPPORT || error == EPROTONOSUPPORT;
}

} // namespace

std::uint16_t IcmpChecksum(const std::uint8_t* data, std::size_t size)
{
    // Adds big-endian 16-bit words and folds the carries back in. For the bytes FF FF 00 01 the
    // sum is 0x10000, which folds to 0x0001, so the result is 0xFFFE.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += Word(data + i);
    // An odd last byte counts as the high byte of a word padded with zero.
    if (size % 2)
        sum += static_cast<std::uint32_t>(data[size - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> MakeIcmpEchoRequest(std::uint16_t id, std::uint16_t sequence)
{
    // The vector starts zeroed, so the code byte and the checksum field are zero while the
    // checksum is computed, as the checksum requires.
    std::vector<std::uint8_t> packet(IcmpHeaderSize + EchoDataSize);
    packet[0] = IcmpEchoRequestType;
    packet[4] = static_cast<std::uint8_t>(id >> 8);
    packet[5] = static_cast<std::uint8_t>(id);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence);
    for (std::size_t i = 0; i < EchoDataSize; ++i)
        packet[IcmpHeaderSize + i] = static_cast<std::uint8_t>('a' + i % 23);
    const std::uint16_t checksum = IcmpChecksum(packet.data(), packet.size());
    packet[2] = static_cast<std::uint8_t>(checksum >> 8);
    packet[3] = static_cast<std::uint8_t>(checksum);
    return packet;
}

TIcmpPacketMeaning ClassifyIcmpPacket(const std::uint8_t* data, std::size_t size, bool withIpHeader,
                                      std::uint16_t id, std::uint16_t sequence)
{
    std::size_t offset = 0;
    if (withIpHeader) {
        offset = IpHeaderLength(data, size);
        if (offset == 0)
            return TIcmpPacketMeaning::NotOurs;
    }
    if (size - offset < IcmpHeaderSize)
        return TIcmpPacketMeaning::NotOurs;
    const std::uint8_t* icmp = data + offset;
    // A datagram socket's kernel numbers the request itself and hands it only its own answers.
    const auto isOurRequest = [&](const std::uint8_t* header) {
        // Only the sequence is compared on a datagram socket, because the identifier there is the
        // kernel's own and not the one sent.
        return (!withIpHeader || Word(header + 4) == id) && Word(header + 6) == sequence;
    };

    if (icmp[0] == IcmpEchoReplyType)
        return isOurRequest(icmp) ? TIcmpPacketMeaning::EchoReply : TIcmpPacketMeaning::NotOurs;
    if (!QuotesOriginal(icmp[0]))
        return TIcmpPacketMeaning::NotOurs;

    // The quoted original must hold a whole IPv4 header and the eight-byte ICMP header of the
    // request, or the packet is not ours.
    const std::uint8_t* quoted = icmp + IcmpHeaderSize;
    const std::size_t quotedSize = size - offset - IcmpHeaderSize;
    const std::size_t quotedIpHeader = IpHeaderLength(quoted, quotedSize);
    if (quotedIpHeader == 0 || quotedSize - quotedIpHeader < IcmpHeaderSize)
        return TIcmpPacketMeaning::NotOurs;
    const std::uint8_t* original = quoted + quotedIpHeader;
    // Only an error that quotes an echo request with our identifier and sequence counts as
    // OtherReply.
    return original[0] == IcmpEchoRequestType && isOurRequest(original) ? TIcmpPacketMeaning::Other
                                                                        : TIcmpPacketMeaning::NotOurs;
}

TIcmpEchoStatus IcmpEcho(const std::string& host, int timeoutMs, TIcmpSocketKind kind)
{
    sockaddr_in target{};
    if (!ResolveIPv4(host, target))
        return TIcmpEchoStatus::Unresolved;

    bool withIpHeader = false;
    int openError = 0;
    const TSocket socket(OpenIcmpSocket(kind, withIpHeader, openError));
    if (socket.Fd() < 0)
        return IsRefusal(openError) ? TIcmpEchoStatus::SocketRefused : TIcmpEchoStatus::Failed;

    // The process id truncated to 16 bits identifies this process's requests on a raw socket.
    const auto id = static_cast<std::uint16_t>(getpid());
    const std::uint16_t sequence = NextSequence.fetch_add(1);
    const std::vector<std::uint8_t> request = MakeIcmpEchoRequest(id, sequence);
    if (sendto(socket.Fd(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&target),
               sizeof target) != static_cast<ssize_t>(request.size()))
        return TIcmpEchoStatus::Failed;

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    std::uint8_t answer[1500];
    for (;;) {
        // The remaining time is recomputed before each wait, so packets for other requests do not
        // extend the total wait beyond the deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return TIcmpEchoStatus::TimedOut;
        pollfd waitFor{socket.Fd(), POLLIN, 0};
        const int ready = poll(&waitFor, 1, static_cast<int>(left));
        if (ready == 0)
            return TIcmpEchoStatus::TimedOut;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return TIcmpEchoStatus::Failed;
        }
        // A packet longer than the buffer is cut to its size; classification only needs the
        // headers at its start.
        const ssize_t received = recv(socket.Fd(), answer, sizeof answer, 0);
        if (received < 0) {
            // EAGAIN after a ready poll returns to waiting for the remaining time.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return TIcmpEchoStatus::Failed;
        }
        switch (ClassifyIcmpPacket(answer, static_cast<std::size_t>(received), withIpHeader, id, sequence)) {
        case TIcmpPacketMeaning::EchoReply:
            return TIcmpEchoStatus::Replied;
        case TIcmpPacketMeaning::Other:
            return TIcmpEchoStatus::OtherReply;
        case TIcmpPacketMeaning::NotOurs:
            // Unrelated packets are skipped, and waiting continues until the deadline.
            break;
        }
    }
}
