#pragma once

#include <cstddef>
#include <string>

// Busybox's line editor keeps only so many bytes of a typed line and drops the rest, wherever that
// cuts the command. What the client types reaches the device's terminal cut the same way.
class TTypedLineLimit
{
public:
    // keeps: bytes kept of each line; 0 keeps everything.
    explicit TTypedLineLimit(std::size_t keeps) : FKeeps(keeps) {}

    // The typed bytes as the line editor takes them; a line may continue over several calls.
    std::string Feed(const std::string& typed);

private:
    std::size_t FKeeps;
    std::size_t FLength = 0;
};
