#include "KZGlobal.h"

#include "KZClock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

constexpr std::int64_t MsPerDay = 86'400'000;
constexpr double UnixEpochAsDateTime = 25569.0; // 1970-01-01 in days since 1899-12-30
constexpr std::uint64_t OffsetCacheLifetimeMs = 600'000;

std::uint32_t CurrentThreadId()
{
    return static_cast<std::uint32_t>(gettid());
}

TDateTime MsToDateTime(std::int64_t msSinceEpoch)
{
    return static_cast<double>(msSinceEpoch) / MsPerDay + UnixEpochAsDateTime;
}

std::int64_t DaysToMs(TDateTime days)
{
    return std::llround(days * MsPerDay);
}

// The real 64-bit tick count; on this system it always exists.
std::uint64_t SystemTickCount64()
{
    return TKZClock::Instance().TickCount64();
}

// The 32-bit fallback's state: how often the tick count wrapped, and its last reading.
std::atomic<std::uint64_t> TickWrapOffset{0};
std::atomic<std::uint32_t> LastTick32{0};

std::uint64_t ExtendedTickCount32()
{
    const auto tick = static_cast<std::uint32_t>(TKZClock::Instance().TickCount64());
    if (tick < LastTick32.exchange(tick))
        TickWrapOffset += std::uint64_t{1} << 32;
    return TickWrapOffset.load() + tick;
}

std::atomic<std::int32_t> OffsetBusyCount{0};

// Unlike MillisecondsSince, which reports anything older than a day as 1000, this tells a cache
// filled days ago from a fresh one.
bool OffsetCacheIsFresh(std::uint64_t stamp)
{
    const auto now = GetTickCount64Ex();
    return now <= stamp || now - stamp < OffsetCacheLifetimeMs;
}

TDateTime OffsetFromBias(std::int32_t bias)
{
    const std::int64_t magnitude = std::llabs(bias);
    if (magnitude / 60 >= 24)
        return 0;
    const TDateTime offset = static_cast<double>((magnitude / 60) * 60 + magnitude % 60) / (24 * 60);
    return bias > 0 ? -offset : offset;
}

// The local time as milliseconds since 1970, dropping the offset cache during the first second
// of an hour.
std::int64_t LocalMsHourly()
{
    const auto utcMs = TKZClock::Instance().UtcMsSinceEpoch();
    const auto msOfHour = ((utcMs % 3'600'000) + 3'600'000) % 3'600'000;
    if (msOfHour < 1000)
        UTCOffsetCacheStamp = 0;
    return utcMs + DaysToMs(UTCOffset());
}

// The system's long time format shows the zone name; ours never does, since "local" here is
// UTC plus our own offset and a millisecond suffix follows.
QString WithoutZoneName(const QString& format)
{
    QString result;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('t'))
            result += c;
    }
    return result.simplified();
}

QString TimeText(const QDateTime& local)
{
    return QLocale().toString(local.time(), WithoutZoneName(QLocale().timeFormat(QLocale::LongFormat)));
}

QString DateTimeText(const QDateTime& local)
{
    return QLocale().toString(local.date(), QLocale::ShortFormat) + QLatin1Char(' ') + TimeText(local);
}

QString MsSuffix(std::int64_t ms)
{
    return QStringLiteral(".%1").arg(((ms % 1000) + 1000) % 1000, 3, 10, QLatin1Char('0'));
}

QString ReadProgramPath()
{
    QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!path.isEmpty())
        return path;
    // Without /proc the first command-line item, expanded as the shell would see it from here.
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        const QByteArray first = cmdline.readAll().split('\0').value(0);
        if (!first.isEmpty())
            return QFileInfo(QString::fromLocal8Bit(first)).absoluteFilePath();
    }
    return {};
}

} // namespace

std::atomic<TGetTickCount64Proc> GetTickCount64Proc{&SystemTickCount64};
std::atomic<TDateTime> UTCOffsetCache{0};
std::atomic<std::uint64_t> UTCOffsetCacheStamp{0};
std::atomic<TDateTime> UTCOffsetOverride{-1};
std::atomic<TUTCOffsetHook> UTCOffsetHook{nullptr};
std::atomic<TTimeZoneInformationReader> TimeZoneInformationReader{&SystemTimeZoneInformation};

// Set during static initialisation, which runs on the main thread before main().
std::uint32_t MainThreadID = CurrentThreadId();

const QString& ProgramPath()
{
    static const QString path = ReadProgramPath();
    return path;
}

TDateTime NowUTC()
{
    return MsToDateTime(TKZClock::Instance().UtcMsSinceEpoch());
}

std::uint32_t SystemTimeZoneInformation(std::int64_t utcMs, TTimeZoneInformation& info)
{
    const std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
    std::tm local{};
    tzset(); // localtime_r need not read TZ, and `timezone` is set only by tzset
    if (localtime_r(&seconds, &local) == nullptr)
        return TIME_ZONE_ID_INVALID;
    const auto totalBias = static_cast<std::int32_t>(-local.tm_gmtoff / 60);
    info = {};
    if (local.tm_isdst < 0) {
        info.Bias = totalBias;
        return TIME_ZONE_ID_UNKNOWN;
    }
    // `timezone` is the zone's standard offset in seconds west; the rest is summer time.
    info.Bias = static_cast<std::int32_t>(timezone / 60);
    if (local.tm_isdst > 0) {
        info.DaylightBias = totalBias - info.Bias;
        return TIME_ZONE_ID_DAYLIGHT;
    }
    info.StandardBias = totalBias - info.Bias;
    return TIME_ZONE_ID_STANDARD;
}

TDateTime UTCOffset()
{
    const auto stamp = UTCOffsetCacheStamp.load();
    if (stamp != 0 && OffsetCacheIsFresh(stamp))
        return UTCOffsetCache.load();

    if (OffsetBusyCount.fetch_add(1) + 1 > 1) {
        // Another thread is computing: give it up to about 20 ms, then take the cache as it is.
        --OffsetBusyCount;
        for (int i = 0; i < 20 && OffsetBusyCount.load() != 0; ++i)
            TKZClock::Instance().Sleep(1);
        return UTCOffsetCache.load();
    }
    struct TBusyRelease
    {
        ~TBusyRelease() { --OffsetBusyCount; }
    } release;

    if (const auto hook = UTCOffsetHook.load())
        hook();
    if (const TDateTime overridden = UTCOffsetOverride.load(); overridden != -1) {
        UTCOffsetCacheStamp = GetTickCount64Ex();
        return overridden;
    }

    TTimeZoneInformation info;
    std::int32_t bias = 0;
    switch (TimeZoneInformationReader.load()(TKZClock::Instance().UtcMsSinceEpoch(), info)) {
    case TIME_ZONE_ID_UNKNOWN:
        bias = info.Bias;
        break;
    case TIME_ZONE_ID_STANDARD:
        bias = info.Bias + info.StandardBias;
        break;
    case TIME_ZONE_ID_DAYLIGHT:
        bias = info.Bias + info.DaylightBias;
        break;
    default:
        return 0;
    }
    const TDateTime offset = OffsetFromBias(bias);
    UTCOffsetCache = offset;
    UTCOffsetCacheStamp = GetTickCount64Ex();
    return offset;
}

TDateTime NowLocal()
{
    return NowUTC() + UTCOffset();
}

TDateTime NowLocalHourly()
{
    return MsToDateTime(LocalMsHourly());
}

QString NowStr()
{
    return DateTimeText(QDateTime::fromMSecsSinceEpoch(LocalMsHourly(), Qt::UTC));
}

QString NowStrMs()
{
    const auto localMs = LocalMsHourly();
    return DateTimeText(QDateTime::fromMSecsSinceEpoch(localMs, Qt::UTC)) + MsSuffix(localMs);
}

QString NowTimeStr()
{
    return TimeText(QDateTime::fromMSecsSinceEpoch(LocalMsHourly(), Qt::UTC));
}

QString NowTimeStrMs()
{
    const auto localMs = LocalMsHourly();
    return TimeText(QDateTime::fromMSecsSinceEpoch(localMs, Qt::UTC)) + MsSuffix(localMs);
}

std::uint64_t GetTickCount64Ex()
{
    if (const auto proc = GetTickCount64Proc.load())
        return proc();
    return ExtendedTickCount32();
}

std::uint64_t MillisecondsSince(std::uint64_t start)
{
    const auto now = GetTickCount64Ex();
    if (now <= start)
        return 0;
    const auto elapsed = now - start;
    return elapsed > static_cast<std::uint64_t>(MsPerDay) ? 1000 : elapsed;
}

namespace {

// 1000 / frequency reduced by powers of ten, so a 10 MHz counter needs no multiplication.
struct TMsFraction
{
    std::int64_t Numerator = 1000;
    std::int64_t Denominator = 1;
};

TMsFraction MsFraction()
{
    TMsFraction f{1000, TKZClock::Instance().PerformanceFrequency()};
    while (f.Numerator > 9 && f.Denominator >= 10 && f.Denominator % 10 == 0) {
        f.Numerator /= 10;
        f.Denominator /= 10;
    }
    return f;
}

} // namespace

std::int64_t PerformanceCounterMs()
{
    const auto f = MsFraction();
    return GetPerformanceCounter() * f.Numerator / f.Denominator;
}

std::int64_t GetPerformanceCounter()
{
    return TKZClock::Instance().PerformanceCounter();
}

double SecondsSince(std::int64_t start)
{
    return static_cast<double>(GetPerformanceCounter() - start) /
           static_cast<double>(TKZClock::Instance().PerformanceFrequency());
}

std::int64_t MicrosecondsSince(std::int64_t start)
{
    std::int64_t difference = 0;
    std::int64_t micro = 0;
    if (__builtin_sub_overflow(GetPerformanceCounter(), start, &difference) ||
        __builtin_mul_overflow(difference, std::int64_t{1'000'000}, &micro))
        throw EIntOverflow(QStringLiteral("Integer overflow"));
    return micro / TKZClock::Instance().PerformanceFrequency();
}
