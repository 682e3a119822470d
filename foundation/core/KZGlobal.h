#pragma once

#include "Exception.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>

// The library's own exceptions. KZException itself is never raised; SoftException marks
// conditions a user can meet, ESeriousError a broken lock invariant.
QLI_DECLARE_EXCEPTION(KZException, Exception);
QLI_DECLARE_EXCEPTION(SoftException, KZException);
QLI_DECLARE_EXCEPTION(ESeriousError, KZException);

// ---------------------------------------------------------------------------------------------
// Clocks. Every reading goes through TKZClock::Instance(), so tests move time instead of waiting.

// Days since 1899-12-30 00:00, the fraction being the time of day.
using TDateTime = double;

TDateTime NowUTC();
// Local time minus UTC, from a cache that is refreshed every ten minutes.
TDateTime UTCOffset();
TDateTime NowLocal();
// As NowLocal, but during the first second of an hour the offset is computed afresh, so a
// change to or from summer time shows in the log within a second.
TDateTime NowLocalHourly();
QString NowStr();
QString NowStrMs();
QString NowTimeStr();
QString NowTimeStrMs();

// Milliseconds since the machine started.
std::uint64_t GetTickCount64Ex();
// Milliseconds since Start; 0 when Start lies ahead; more than a day is reported as 1000, so a
// stamp from another clock never makes a time-out fire at once.
std::uint64_t MillisecondsSince(std::uint64_t start);

std::int64_t PerformanceCounterMs();
std::int64_t GetPerformanceCounter();
double SecondsSince(std::int64_t start);
// Raises EIntOverflow when the difference in microseconds does not fit 64 bits.
std::int64_t MicrosecondsSince(std::int64_t start);

// The 64-bit tick source; empty where the system has none, and then the 32-bit tick count is
// extended by counting its wraps. Tests empty it to run the fallback.
using TGetTickCount64Proc = std::uint64_t (*)();
extern std::atomic<TGetTickCount64Proc> GetTickCount64Proc;

// The UTC offset cache: the offset in days and the tick stamp of its computation (0: none).
extern std::atomic<TDateTime> UTCOffsetCache;
extern std::atomic<std::uint64_t> UTCOffsetCacheStamp;
// -1 means no override; any other value is the offset.
extern std::atomic<TDateTime> UTCOffsetOverride;
// Called before every computation of the offset; the settings unit fills it with the routine
// that reads the override setting and writes both the override and UTCOffsetCache.
using TUTCOffsetHook = void (*)();
extern std::atomic<TUTCOffsetHook> UTCOffsetHook;

// What the system says about its time zone, in minutes west of UTC (local = UTC - bias).
struct TTimeZoneInformation
{
    std::int32_t Bias = 0;
    std::int32_t StandardBias = 0;
    std::int32_t DaylightBias = 0;
};
constexpr std::uint32_t TIME_ZONE_ID_UNKNOWN = 0;
constexpr std::uint32_t TIME_ZONE_ID_STANDARD = 1;
constexpr std::uint32_t TIME_ZONE_ID_DAYLIGHT = 2;
constexpr std::uint32_t TIME_ZONE_ID_INVALID = 0xFFFFFFFF;
// Fills info for the UTC time given (milliseconds since 1970) and returns one of the ids above.
using TTimeZoneInformationReader = std::uint32_t (*)(std::int64_t utcMs, TTimeZoneInformation& info);
// The C library's view (tm_gmtoff, tm_isdst); tests replace it.
std::uint32_t SystemTimeZoneInformation(std::int64_t utcMs, TTimeZoneInformation& info);
extern std::atomic<TTimeZoneInformationReader> TimeZoneInformationReader;

// Id of the thread that initialised the library (the main thread).
extern std::uint32_t MainThreadID;
// Full path of the program file.
const QString& ProgramPath();
