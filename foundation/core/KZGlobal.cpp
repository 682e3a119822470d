/*
 * Gathers the program's time, text and process helpers on top of the replaceable clock. Tick
 * counts come from GetTickCount64Proc, with a 32-bit fallback that counts wraps. Local time is UTC
 * plus UTCOffset, which is cached for ten minutes and recomputed by one thread at a time; a hook
 * runs before each recomputation, and an override can replace the offset. The text half converts
 * between UTF-16 and UTF-8 with U+FFFD for ill-formed input, sizing buffers by a counting pass and
 * handing temporaries to wipe hooks. Start-up records the main thread's kernel id and the program
 * path during static initialisation.
 */
#include "foundation/core/KZGlobal.h"

#include "foundation/core/KZClock.h"
#include "foundation/core/KZPromises.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <limits>
#include <unistd.h>

namespace {

constexpr std::int64_t MsPerDay = 86'400'000;
constexpr double UnixEpochAsDateTime = 25569.0; // 1970-01-01 in days since 1899-12-30
constexpr std::uint64_t OffsetCacheLifetimeMs = 600'000;

std::uint32_t KernelThreadId()
{
    return static_cast<std::uint32_t>(gettid());
}

TDateTime MsToDateTime(std::int64_t msSinceEpoch)
{
    // Days as a double: 0 ms gives 25569.0, and adding 43,200,000 ms (half a day) adds 0.5.
    return static_cast<double>(msSinceEpoch) / MsPerDay + UnixEpochAsDateTime;
}

std::int64_t DaysToMs(TDateTime days)
{
    // Rounds to the nearest millisecond, so an offset of 1/24 day becomes exactly 3,600,000
    // despite floating-point error.
    return std::llround(days * MsPerDay);
}

// The real 64-bit tick count; on this system it always exists.
std::uint64_t SystemTickCount64()
{
    return TKZClock::Instance().TickCount64();
}

// The 32-bit fallback's state in one word, so that the wraps counted and the last reading change
// together: the wraps in the high half, the last reading in the low half.
std::atomic<std::uint64_t> TickFallbackState{0};

std::uint64_t ExtendedTickCount32()
{
    // The state is read before the clock and written only if nobody wrote it meanwhile, so a
    // reading that another thread's newer one overtook is taken again instead of counting as a
    // wrap.
    std::uint64_t state = TickFallbackState.load();
    for (;;) {
        const auto tick = static_cast<std::uint32_t>(TKZClock::Instance().TickCount64());
        const auto last = static_cast<std::uint32_t>(state);
        // A reading below the last one counts as one wrap. Example: last 0xFFFFFF00 with 0 wraps
        // and a new tick of 0x10 give wraps 1 and the value 0x1'00000010.
        const std::uint64_t wraps = (state >> 32) + (tick < last ? 1 : 0);
        const std::uint64_t next = (wraps << 32) | tick;
        // On failure compare_exchange_weak loads the current state into state, so the loop reads
        // the clock again against the newer value.
        if (TickFallbackState.compare_exchange_weak(state, next))
            return next;
    }
}

// Counts threads inside the recomputation part of UTCOffset; a count above 1 means another thread
// is already there.
std::atomic<std::int32_t> OffsetBusyCount{0};

// Unlike MillisecondsSince, which reports anything older than a day as 1000, this tells a cache
// filled days ago from a fresh one.
bool OffsetCacheIsFresh(std::uint64_t stamp)
{
    const auto now = GetTickCount64Ex();
    // A tick count that went back (now <= stamp) keeps the cache fresh.
    return now <= stamp || now - stamp < OffsetCacheLifetimeMs;
}

TDateTime OffsetFromBias(std::int32_t bias)
{
    // The bias is in minutes west of UTC. So -60 gives +1/24 day, 300 gives -5/24, and 24 hours or
    // more gives 0.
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
    // The double modulo keeps the remainder non-negative for times before the epoch.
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
        // Quoted literal text is copied as it stands. Outside quotes every 't' (Qt's zone-name
        // field) is dropped, and simplified() removes the blank it leaves.
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (quoted || c != QLatin1Char('t'))
            result += c;
    }
    return result.simplified();
}

// local is built in Qt::UTC from local milliseconds, so its fields already show the local wall
// clock and Qt applies no zone of its own.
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
    // Three digits, non-negative also before the epoch: -1 ms gives ".999".
    return QStringLiteral(".%1").arg(((ms % 1000) + 1000) % 1000, 3, 10, QLatin1Char('0'));
}

QString ReadProgramPath()
{
    // symLinkTarget gives the executable's absolute path, or an empty string when the link cannot
    // be read.
    QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    if (!path.isEmpty())
        return path;
    // Without /proc the first command-line item, expanded as the shell would see it from here.
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (cmdline.open(QIODevice::ReadOnly)) {
        // cmdline separates arguments with zero bytes, so the first piece is argv[0].
        const QByteArray first = cmdline.readAll().split('\0').value(0);
        if (!first.isEmpty())
            return QFileInfo(QString::fromLocal8Bit(first)).absoluteFilePath();
    }
    return {};
}

} // namespace

// A null procedure sends GetTickCount64Ex to the 32-bit fallback.
std::atomic<TGetTickCount64Proc> GetTickCount64Proc{&SystemTickCount64};
// UTCOffsetCache is the last offset in days. UTCOffsetCacheStamp is the tick count when it was
// set, 0 meaning never set or dropped.
std::atomic<TDateTime> UTCOffsetCache{0};
std::atomic<std::uint64_t> UTCOffsetCacheStamp{0};
// -1 means no override; any other value is what UTCOffset returns as the offset in days.
std::atomic<TDateTime> UTCOffsetOverride{-1};
std::atomic<TUTCOffsetHook> UTCOffsetHook{nullptr};
std::atomic<TTimeZoneInformationReader> TimeZoneInformationReader{&SystemTimeZoneInformation};

namespace {

// The unit's start-up; static initialisation runs on the main thread before main().
std::uint32_t InitKZGlobal()
{
    SlotCP(QStringLiteral("KZGlobal.ini"));
    SlotCP(QStringLiteral("KZGlobalCP2"));
    const std::uint32_t id = KernelThreadId();
    SlotCP(QStringLiteral("MainThreadID:") + QString::number(id));
    // Calling ProgramPath here fills its static while only one thread runs.
    ProgramPath();
    SlotCP(QStringLiteral("KZGlobal ini done"));
    return id;
}

} // namespace

std::uint32_t MainThreadID = InitKZGlobal();

const QString& ProgramPath()
{
    // A function-local static, initialised once on the first call and kept for the life of the
    // process.
    static const QString path = ReadProgramPath();
    return path;
}

QStringList CommandLineArguments()
{
    QStringList result;
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QByteArray all = file.readAll();
    for (const QByteArray& arg : all.split('\0'))
        result << QFile::decodeName(arg);
    // The zero byte after the last argument leaves an empty last piece from split: "a\0b\0" gives
    // "a", "b", "". Only that final piece is removed.
    if (!result.isEmpty() && result.last().isEmpty() && all.endsWith('\0'))
        result.removeLast();
    return result;
}

TDateTime NowUTC()
{
    return MsToDateTime(TKZClock::Instance().UtcMsSinceEpoch());
}

// Fills the biases in minutes west of UTC. tm_gmtoff is seconds east, so UTC+2 gives totalBias
// -120.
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
    // Example: in UTC+1 with summer time active, totalBias is -120, Bias -60 and DaylightBias -60,
    // which UTCOffset adds back to -120.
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
    // Stamp 0 means the cache is not valid and must be recomputed.
    if (stamp != 0 && OffsetCacheIsFresh(stamp))
        return UTCOffsetCache.load();

    // fetch_add returns the old count, so a new count above 1 means another thread came first.
    if (OffsetBusyCount.fetch_add(1) + 1 > 1) {
        // Another thread is computing: give it up to about 20 ms, then take the cache as it is.
        --OffsetBusyCount;
        for (int i = 0; i < 20 && OffsetBusyCount.load() != 0; ++i)
            TKZClock::Instance().Sleep(1);
        // The cache may still be stale, or 0 if it was never filled, when the other thread has not
        // finished.
        return UTCOffsetCache.load();
    }
    // The guard gives back the count on every return below, the early ones included.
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
    // TIME_ZONE_ID_INVALID or any other result gives 0 without caching, so the next call tries
    // again.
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
    // A start at or after now gives 0.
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
    // Example: 1,000,000,000 counts per second reduce to 1/1,000,000, and 10,000,000 to 1/10,000.
    // The Numerator stops at 1 because it must stay above 9 to be divided.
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
    // The counter times Numerator over Denominator: 5,000,000,000 ns counts give 5000 ms.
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
    // An overflow in the difference or in the scaling to microseconds throws EIntOverflow instead
    // of wrapping.
    if (__builtin_sub_overflow(GetPerformanceCounter(), start, &difference) ||
        __builtin_mul_overflow(difference, std::int64_t{1'000'000}, &micro))
        throw EIntOverflow(QStringLiteral("Integer overflow"));
    // Example: 2,500,000 counts at 10^9 per second give 2500 µs.
    return micro / TKZClock::Instance().PerformanceFrequency();
}

// ---------------------------------------------------------------------------------------------
// Text conversions

namespace {

constexpr char32_t ReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(char32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLowSurrogate(char32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// One code point from UTF-16; unpaired surrogates read as U+FFFD.
char32_t NextFromUtf16(const char16_t* source, std::size_t count, std::size_t& pos)
{
    const char32_t unit = source[pos++];
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x1F600.
    if (IsHighSurrogate(unit) && pos < count && IsLowSurrogate(source[pos]))
        return 0x10000 + ((unit - 0xD800) << 10) + (source[pos++] - 0xDC00);
    return IsHighSurrogate(unit) || IsLowSurrogate(unit) ? ReplacementCharacter : unit;
}

std::size_t Utf8Length(char32_t c)
{
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// One code point from UTF-8. An ill-formed sequence reads as one U+FFFD for its longest valid
// beginning, and reading goes on at the byte that broke it.
char32_t NextFromUtf8(const unsigned char* source, std::size_t count, std::size_t& pos)
{
    const unsigned char lead = source[pos++];
    if (lead < 0x80)
        return lead;
    std::size_t trail = 0;
    char32_t c = 0;
    // low and high bound only the first trail byte. After E0 it must be A0 to BF (no overlong
    // forms), after ED 80 to 9F (no surrogates), after F0 90 to BF, and after F4 80 to 8F (nothing
    // above U+10FFFF).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // C0, C1, F5 to FF and lone trail bytes each consume only themselves.
        return ReplacementCharacter;
    }
    for (std::size_t i = 0; i < trail; ++i) {
        // The offending byte is not consumed, so it starts the next code point: E2 82 41 gives
        // U+FFFD and then 'A'.
        if (pos >= count || source[pos] < low || source[pos] > high)
            return ReplacementCharacter;
        c = (c << 6) | (source[pos++] & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return c;
}

std::size_t Utf8Needed(const char16_t* source, std::size_t count)
{
    // Uses the same decoder as WriteUtf8, so the count matches what it writes.
    std::size_t needed = 0;
    for (std::size_t pos = 0; pos < count;)
        needed += Utf8Length(NextFromUtf16(source, count, pos));
    return needed;
}

std::size_t Utf16Needed(const unsigned char* source, std::size_t count)
{
    std::size_t needed = 0;
    for (std::size_t pos = 0; pos < count;)
        needed += NextFromUtf8(source, count, pos) >= 0x10000 ? 2 : 1;
    return needed;
}

// Converts into dest, which the caller has checked holds at least Utf8Needed bytes.
std::size_t WriteUtf8(char* dest, const char16_t* source, std::size_t count)
{
    std::size_t out = 0;
    for (std::size_t pos = 0; pos < count;) {
        const char32_t c = NextFromUtf16(source, count, pos);
        const std::size_t length = Utf8Length(c);
        if (length == 1) {
            dest[out++] = static_cast<char>(c);
            continue;
        }
        static constexpr unsigned char LeadMarks[] = {0, 0, 0xC0, 0xE0, 0xF0};
        // Trail bytes are filled from the end, six bits each, and the lead byte takes the rest
        // with its length mark: U+20AC gives E2 82 AC.
        for (std::size_t i = length - 1; i > 0; --i)
            dest[out + i] = static_cast<char>(0x80 | ((c >> (6 * (length - 1 - i))) & 0x3F));
        dest[out] = static_cast<char>(LeadMarks[length] | (c >> (6 * (length - 1))));
        out += length;
    }
    return out;
}

std::size_t WriteUtf16(char16_t* dest, const unsigned char* source, std::size_t count)
{
    std::size_t out = 0;
    for (std::size_t pos = 0; pos < count;) {
        const char32_t c = NextFromUtf8(source, count, pos);
        if (c >= 0x10000) {
            // 0x1F600 gives D83D DE00.
            dest[out++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            dest[out++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            dest[out++] = static_cast<char16_t>(c);
        }
    }
    return out;
}

// Terminates a conversion of `written` units in a buffer of `room`: after the text when there
// is space, else over the first unit of the last character. Returns units kept plus one.
template <typename Unit, typename IsTrail>
std::size_t Terminate(Unit* dest, std::size_t written, std::size_t room, IsTrail isTrail)
{
    std::size_t result = written + 1;
    if (written == room) {
        result = written;
        // Example: room 4 filled with 41 E2 82 AC. result steps back over AC and 82 to 2, the
        // terminator replaces E2, and 2 is returned for one byte kept.
        while (result > 1 && isTrail(dest[result - 1]))
            --result;
    }
    dest[result - 1] = 0;
    return result;
}

std::size_t UnicodeToUTF8(char* dest, std::size_t room, const char16_t* source, std::size_t count)
{
    if (source == nullptr || count == 0)
        return 0;
    const std::size_t needed = Utf8Needed(source, count);
    // A null dest asks only for the size, which does not count a terminator. A needed size above
    // room gives 0 with nothing written.
    if (dest == nullptr)
        return needed;
    if (needed > room)
        return 0;
    const std::size_t written = WriteUtf8(dest, source, count);
    return Terminate(dest, written, room,
                     [](char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; });
}

std::size_t UTF8ToUnicode(char16_t* dest, std::size_t room, const char* source, std::size_t count)
{
    if (source == nullptr || count == 0)
        return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(source);
    const std::size_t needed = Utf16Needed(bytes, count);
    if (dest == nullptr)
        return needed;
    if (needed > room)
        return 0;
    const std::size_t written = WriteUtf16(dest, bytes, count);
    return Terminate(dest, written, room, [](char16_t u) { return IsLowSurrogate(u); });
}

std::uint32_t To32(std::size_t n)
{
    return static_cast<std::uint32_t>(n);
}

std::size_t SizeOf(qsizetype n)
{
    return static_cast<std::size_t>(n);
}

// Windows-1252 from 0x80 to 0x9F; the five unassigned bytes keep their own value, as Windows
// reads them. Every other byte is its own code point.
constexpr char16_t Cp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Units of a terminated conversion result, without the terminator.
std::size_t ResultLength(std::size_t result)
{
    return result == 0 ? 0 : result - 1;
}

void CheckLength(qsizetype total)
{
    // Keeps every concatenation within 2,147,483,647 units, throwing EIntOverflow beyond that.
    if (total > std::numeric_limits<std::int32_t>::max())
        throw EIntOverflow(QStringLiteral("Integer overflow"));
}

} // namespace

std::uint32_t UnicodeToUTF8Buf(char* dest, std::uint32_t maxDestBytes, const char16_t* source,
                               std::uint32_t sourceChars)
{
    return To32(UnicodeToUTF8(dest, maxDestBytes, source, sourceChars));
}

std::uint32_t UTF8ToUnicodeBuf(char16_t* dest, std::uint32_t maxDestChars, const char* source,
                               std::uint32_t sourceBytes)
{
    return To32(UTF8ToUnicode(dest, maxDestChars, source, sourceBytes));
}

namespace {

// The wipes belong to the protected passwords above this unit.
void WipeTemporary(QByteArray& a)
{
    // A null hook makes the wipe a no-op.
    if (const TWipeAnsiStringHook hook = WipeAnsiStringHook)
        hook(a);
}

void WipeTemporary(QString& s)
{
    if (const TWipeStringHook hook = WipeStringHook)
        hook(s);
}

} // namespace

void StringToUTF8Safe(const QString& s, QByteArray& a)
{
    if (s.isEmpty()) {
        a.clear();
        return;
    }
    // Three bytes per unit is the most UTF-8 needs (a surrogate pair takes four for two units).
    const std::size_t room = SizeOf(s.size()) * 3;
    // One extra byte for the terminator UnicodeToUTF8 writes. Since the text needs at most room
    // bytes, it is never cut.
    QByteArray buffer(static_cast<qsizetype>(room + 1), Qt::Uninitialized);
    const std::size_t used = ResultLength(UnicodeToUTF8(
        buffer.data(), room + 1, reinterpret_cast<const char16_t*>(s.constData()), SizeOf(s.size())));
    // A result shorter than the buffer is copied out and the oversized buffer wiped. A result that
    // fills it exactly is kept by truncating in place.
    if (used < room) {
        a = QByteArray(buffer.constData(), static_cast<qsizetype>(used));
        WipeTemporary(buffer);
    } else {
        buffer.truncate(static_cast<qsizetype>(used));
        a = std::move(buffer);
    }
}

void UTF8ToStringSafe(const QByteArray& a, QString& s)
{
    if (a.isEmpty()) {
        s.clear();
        return;
    }
    // A UTF-8 sequence of n bytes yields at most n UTF-16 units, four bytes giving two, so one
    // unit per byte is always enough.
    const std::size_t room = SizeOf(a.size());
    QString buffer(static_cast<qsizetype>(room + 1), Qt::Uninitialized);
    const std::size_t used = ResultLength(
        UTF8ToUnicode(reinterpret_cast<char16_t*>(buffer.data()), room + 1, a.constData(), room));
    if (used < room) {
        s = QString(buffer.constData(), static_cast<qsizetype>(used));
        WipeTemporary(buffer);
    } else {
        buffer.truncate(static_cast<qsizetype>(used));
        s = std::move(buffer);
    }
}

bool DecodeUTF8OrAnsi(const QByteArray& a, QString& s)
{
    QString decoded;
    UTF8ToStringSafe(a, decoded);
    QByteArray roundTrip;
    StringToUTF8Safe(decoded, roundTrip);
    // Bytes count as UTF-8 only when decoding and encoding again give them back exactly. Any
    // ill-formed byte becomes U+FFFD and breaks the match, and then the bytes are read as
    // Windows-1252.
    const bool isUtf8 = roundTrip == a;
    WipeTemporary(roundTrip);
    if (isUtf8) {
        s = std::move(decoded);
        return true;
    }
    WipeTemporary(decoded);
    s = Windows1252ToString(a);
    return false;
}

QString Windows1252ToString(const QByteArray& a)
{
    QString s(a.size(), Qt::Uninitialized);
    QChar* out = s.data();
    for (const char c : a) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = QChar(b >= 0x80 && b <= 0x9F ? Cp1252High[b - 0x80] : char16_t{b});
    }
    return s;
}

void StringToAnsiBytes(const QString& s, QByteArray& a)
{
    QByteArray result(s.size(), Qt::Uninitialized);
    char* out = result.data();
    for (const QChar c : s)
        *out++ = c.unicode() < 256 ? static_cast<char>(c.unicode()) : '?';
    a = std::move(result);
}

void AnsiBytesToString(const QByteArray& a, QString& s)
{
    s = QString::fromLatin1(a);
}

void RawBytesToString(const QByteArray& a, QString& s)
{
    AnsiBytesToString(a, s);
}

void ShortString::Assign(const char* data, qsizetype length)
{
    // The length is clamped to 0..MaxLength, so a longer input is cut and a negative one gives an
    // empty string.
    FLength = static_cast<std::uint8_t>(std::clamp<qsizetype>(length, 0, MaxLength));
    std::memcpy(FData, data, FLength);
}

void StringToShortString(const QString& s, ShortString& ss)
{
    char bytes[ShortString::MaxLength];
    const qsizetype length = std::min<qsizetype>(s.size(), ShortString::MaxLength);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(s[i].unicode() & 0xFF);
    ss.Assign(bytes, length);
}

void AnsiToShortString(const QByteArray& a, ShortString& ss)
{
    ss.Assign(a.constData(), a.size());
}

int StrLenMax(const char16_t* p, int max)
{
    // Null gives 0, and at most max units are read even without a terminator.
    int length = 0;
    if (p != nullptr)
        while (length < max && p[length] != 0)
            ++length;
    return length;
}

QByteArray ConcatA(const QByteArray& a, const QByteArray& b)
{
    CheckLength(a.size() + b.size());
    return a + b;
}

QString Concat2(const QString& a, const QString& b)
{
    CheckLength(a.size() + b.size());
    return a + b;
}

QString Concat3(const QString& a, const QString& b, const QString& c)
{
    CheckLength(a.size() + b.size() + c.size());
    return a + b + c;
}

void CopyString(const QString& s, QString& d)
{
    d = s;
}

// ---------------------------------------------------------------------------------------------

void LoadProc(void*& proc, const QString& dll, const QString& name, bool raiseOnError)
{
    // A proc already set is kept, so repeated calls look it up once.
    if (proc != nullptr)
        return;
    const QByteArray file = QFile::encodeName(dll);
    // RTLD_NOLOAD finds a library already in the process without loading it; only when that fails
    // is the library loaded.
    void* module = dlopen(file.constData(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr)
        module = dlopen(file.constData(), RTLD_NOW);
    if (module == nullptr) {
        if (raiseOnError)
            throw SoftException(QStringLiteral("RsELibraryNotFound"));
        return;
    }
    proc = dlsym(module, name.toUtf8().constData());
    // When the symbol is missing and raiseOnError is false, proc stays null.
    if (proc == nullptr && raiseOnError)
        throw SoftException(QStringLiteral("RsEFunctionNotFound"));
}

QString CPUBitnessText()
{
    return sizeof(void*) == 8 ? QStringLiteral("64-bit") : QStringLiteral("32-bit");
}

bool CheckFormClassRTTI(const QMetaObject*, bool)
{
    // Accepts every class and ignores both arguments.
    return true;
}

QString ReplacementSearchText;
QString ReplacementText;

void ApplyTextReplacement(QString& s)
{
    // An empty search text turns the replacement off.
    if (ReplacementSearchText.isEmpty())
        return;
    // A text that already holds a non-empty replacement is left alone, so applying twice changes
    // nothing more.
    if (!ReplacementText.isEmpty() && s.contains(ReplacementText))
        return;
    const auto at = s.indexOf(ReplacementSearchText);
    // Only the first occurrence is replaced.
    if (at >= 0)
        s.replace(at, ReplacementSearchText.size(), ReplacementText);
}
