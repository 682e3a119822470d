#pragma once

#include <cstdint>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Takes from the calling thread, for the life of the object, the rights by which root writes
// into folders and files that forbid it, so that a test run as root meets a read-only folder as
// any user would. Other threads keep their rights; the rights come back at the end.
class TWithoutFileOverride
{
public:
    TWithoutFileOverride()
    {
        FHeader.version = _LINUX_CAPABILITY_VERSION_3;
        FHeader.pid = 0;
        FActive = syscall(SYS_capget, &FHeader, FSaved) == 0;
        if (!FActive)
            return;
        __user_cap_data_struct reduced[2] = {FSaved[0], FSaved[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[cap / 32].effective &= ~(std::uint32_t{1} << (cap % 32));
        FActive = syscall(SYS_capset, &FHeader, reduced) == 0;
    }
    ~TWithoutFileOverride()
    {
        if (FActive)
            syscall(SYS_capset, &FHeader, FSaved);
    }
    TWithoutFileOverride(const TWithoutFileOverride&) = delete;
    TWithoutFileOverride& operator=(const TWithoutFileOverride&) = delete;

private:
    __user_cap_header_struct FHeader{};
    __user_cap_data_struct FSaved[2]{};
    bool FActive = false;
};
