#pragma once

#include "foundation/core/Exception.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <memory>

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
// The program's command line as the kernel keeps it, the program itself first.
QStringList CommandLineArguments();

// ---------------------------------------------------------------------------------------------
// Text conversions. Text that becomes bytes is UTF-8; bytes that are not valid UTF-8 are read as
// Windows-1252, the code page the program's files and devices used before UTF-8. Every
// temporary that may hold a secret is wiped before it is released.

// UTF-16 to UTF-8 into a buffer of maxDestBytes. Returns the bytes written plus one for the
// terminating zero it stores; when the text does not fit with its terminator, the last whole
// character is dropped; 0 when it does not fit at all (nothing written) or source is null.
// A null dest returns the bytes needed. Lone surrogates become U+FFFD.
std::uint32_t UnicodeToUTF8Buf(char* dest, std::uint32_t maxDestBytes, const char16_t* source,
                               std::uint32_t sourceChars);
// UTF-8 to UTF-16, the same contract in code units. Invalid sequences become U+FFFD.
std::uint32_t UTF8ToUnicodeBuf(char16_t* dest, std::uint32_t maxDestChars, const char* source,
                               std::uint32_t sourceBytes);

void StringToUTF8Safe(const QString& s, QByteArray& a);
void UTF8ToStringSafe(const QByteArray& a, QString& s);
// UTF-8 when the bytes are exactly valid UTF-8, else Windows-1252; true when read as UTF-8.
bool DecodeUTF8OrAnsi(const QByteArray& a, QString& s);
// The one Windows-1252 table of the system.
QString Windows1252ToString(const QByteArray& a);

// One byte per UTF-16 unit: its value below 256, else "?".
void StringToAnsiBytes(const QString& s, QByteArray& a);
// One character per byte with the byte's value.
void AnsiBytesToString(const QByteArray& a, QString& s);
void RawBytesToString(const QByteArray& a, QString& s);

// A byte string of at most 255 bytes kept in place, as fixed-size records hold it.
class ShortString
{
public:
    static constexpr int MaxLength = 255;

    int Length() const { return FLength; }
    const char* Data() const { return FData; }
    QByteArray Bytes() const { return QByteArray(FData, FLength); }
    // Keeps the first MaxLength bytes.
    void Assign(const char* data, qsizetype length);

private:
    std::uint8_t FLength = 0;
    char FData[MaxLength] = {};
};

void StringToShortString(const QString& s, ShortString& ss);
void AnsiToShortString(const QByteArray& a, ShortString& ss);

// Units before the first zero unit, looking at no more than max units.
int StrLenMax(const char16_t* p, int max);

// Joins texts; EIntOverflow when the length would not fit a 32-bit length.
QByteArray ConcatA(const QByteArray& a, const QByteArray& b);
QString Concat2(const QString& a, const QString& b);
QString Concat3(const QString& a, const QString& b, const QString& c);
void CopyString(const QString& s, QString& d);

// ---------------------------------------------------------------------------------------------
// Optional system functions, bound at run time.

// Binds Name of the shared library Dll into proc unless proc is already set. Raises
// SoftException "RsELibraryNotFound" / "RsEFunctionNotFound" when raiseOnError is set, else
// leaves proc empty. The library stays loaded for the life of the process.
void LoadProc(void*& proc, const QString& dll, const QString& name, bool raiseOnError);

template <typename Fn> void LoadProc(Fn*& proc, const QString& dll, const QString& name, bool raiseOnError)
{
    void* raw = reinterpret_cast<void*>(proc);
    LoadProc(raw, dll, name, raiseOnError);
    proc = reinterpret_cast<Fn*>(raw);
}

// ---------------------------------------------------------------------------------------------
// Small routines.

// Empties the owner before the object goes, so its destructor never sees itself still owned.
template <typename T> void SafeFreeAndNil(std::unique_ptr<T>& obj)
{
    std::unique_ptr<T> old(obj.release());
    old.reset();
}

// The bitness of this build, for the exception report.
QString CPUBitnessText();

// Every form class may be created.
bool CheckFormClassRTTI(const QMetaObject* formClass, bool flag);

// Dialog texts pass through here: the first occurrence of ReplacementSearchText becomes
// ReplacementText unless that already occurs. Both are empty in this program.
extern QString ReplacementSearchText;
extern QString ReplacementText;
void ApplyTextReplacement(QString& s);
