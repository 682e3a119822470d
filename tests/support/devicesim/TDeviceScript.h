#pragma once

#include <string>
#include <vector>

// What a scripted device does after login, step by step: the behaviours a real shell cannot show on
// demand (a console menu, a banner, silence, output that trickles in, a sequence split across two
// packets, a dropped connection). Plain data; the builders below read like the conversation.
struct TScriptStep
{
    enum class TKind
    {
        Send,    // send Text at once
        Trickle, // send Text in pieces of ChunkBytes, DelayMs apart
        Pause,   // send nothing for DelayMs (what the client sends meanwhile is still read)
        Expect,  // wait until the client has sent Text (at most DelayMs; then the session ends)
        Drop,    // cut the connection without an SSH goodbye
        Close,   // end the shell channel cleanly (end of file, then close)
        Shell,   // go on with the device's real shell (needs a profile)
    };
    TKind Kind = TKind::Send;
    std::string Text;
    int DelayMs = 0;
    std::size_t ChunkBytes = 1;
};

using TDeviceScript = std::vector<TScriptStep>;

namespace Step {
inline TScriptStep Send(std::string text)
{
    return {TScriptStep::TKind::Send, std::move(text), 0, 1};
}
inline TScriptStep Trickle(std::string text, int delayMs, std::size_t chunkBytes = 1)
{
    return {TScriptStep::TKind::Trickle, std::move(text), delayMs, chunkBytes};
}
inline TScriptStep Pause(int delayMs)
{
    return {TScriptStep::TKind::Pause, {}, delayMs, 1};
}
inline TScriptStep Expect(std::string text, int timeoutMs = 60000)
{
    return {TScriptStep::TKind::Expect, std::move(text), timeoutMs, 1};
}
inline TScriptStep Drop()
{
    return {TScriptStep::TKind::Drop, {}, 0, 1};
}
inline TScriptStep Close()
{
    return {TScriptStep::TKind::Close, {}, 0, 1};
}
inline TScriptStep Shell()
{
    return {TScriptStep::TKind::Shell, {}, 0, 1};
}
} // namespace Step
