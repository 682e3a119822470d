/*
 * Stores named settings either in INI files or in the registry store. Values are UTF-16 text kept
 * as UTF-8 (TWide) or byte strings kept as they are (TBytes), and one template path serves both.
 * The main INI file KZUseIniWrite decides the route. When it is missing, or the section is the
 * registry section, values go to the registry key SettingsKeyName(). Sixteen named sections each
 * live in their own INI file beside the main one. A value longer than the store takes is split
 * into parts named name, name_, name__ and so on, and a read joins them again. This file also
 * expands environment references, finds data folders and repairs file permissions after a denied
 * write.
 */
#include "foundation/settings/KZUtilsSettings.h"

#include "foundation/core/Basics.h"
#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZClock.h"
#include "foundation/core/KZGlobal.h"
#include "foundation/core/KZPromises.h"
#include "foundation/settings/AnsiRegistry.h"
#include "foundation/settings/KZUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// The main settings file. While it is null, every read and write goes to the registry store and
// GetSettingsIniFile returns null. Its file name gives the folder and extension of the separate
// section files.
std::unique_ptr<TKZCustomINIFile> KZUseIniWrite;
// Set by the first FixConfigFilePermissions call that gets past its checks. After that, calls
// without force return false at once, so the user is asked at most once per process.
bool PermissionFixAsked = false;
// Replaceable test for an administrator: the effective user id is 0. When it is true,
// FixConfigFilePermissions changes modes without asking.
bool (*IsUserAnAdminProc)() = [] { return geteuid() == 0; };
// The read hooks run on a whole value after its parts are joined, but only when the caller asks to
// decode. The write hooks run on the whole value before it is split, when the caller asks to
// encode.
TSettingValueHook SettingReadHook = nullptr;
TSettingValueHook SettingWriteHook = nullptr;
TSettingValueHookA SettingReadHookA = nullptr;
TSettingValueHookA SettingWriteHookA = nullptr;

// This thread's file for reads of sections that are not separate. ReadSetting sets it to the main
// file on the thread's first read. Writes always go to the main file, and WriteSetting compares
// with the stored value only while this pointer equals the main file.
TKZCustomINIFile*& ThreadSettingsIni()
{
    thread_local TKZCustomINIFile* ini = nullptr;
    return ini;
}

// The key, under KZRegBaseLocation, that holds every value that goes to the registry store.
QString SettingsKeyName()
{
    return QStringLiteral("Software\\Quorvanta");
}

namespace {

// The most units a part may hold when there is no INI file, so the registry store gets the value.
constexpr std::int32_t RegistryLimit = 9998;
// A part of at least this many stored units may be followed by a name_ part. A shorter part ends
// the read. For example, a first part of 4000 bytes and a second of 120 bytes joins two parts,
// even if a name__ value exists.
constexpr qsizetype ContinuationThreshold = 4000;
// An INI file whose MaxStringLength reaches this value holds values whole. Reads follow no
// continuation, deletes remove only the name itself, and writes leave old continuations where they
// are.
constexpr std::int32_t WholeValueFileLength = 100000;

// Each of these sections has a file of its own. IndexOfSeparateIniSection returns the position
// plus one, and SeparateFiles() caches the open file under that position.
const std::array<QString, 16> SeparateSections = {QStringLiteral("HTMLResults"),
                                                  QStringLiteral("LastLogFiles"),
                                                  QStringLiteral("LastRunTimes"),
                                                  QStringLiteral("NextRunTimes"),
                                                  QStringLiteral("LastRunNoErrorTimes"),
                                                  QStringLiteral("Reports"),
                                                  QStringLiteral("FreeSpaceLeftSide"),
                                                  QStringLiteral("FreeSpaceRightSide"),
                                                  QStringLiteral("Status"),
                                                  QStringLiteral("Registry"),
                                                  QStringLiteral("Vault"),
                                                  QStringLiteral("RuntimeData"),
                                                  QStringLiteral("ReportsForSplitJobs"),
                                                  QStringLiteral("LastRunsForSplitJobs"),
                                                  QStringLiteral("VLLResults"),
                                                  QStringLiteral("AvoidTZCheck")};

// Guards the SeparateFiles cache, which GetSettingsIniFile and FreeSettingsObjects change from any
// thread.
TKZCriticalSection& SeparateIniCS()
{
    static TKZCriticalSection cs("SeparateIniCS");
    return cs;
}

std::array<std::unique_ptr<TKZCustomINIFile>, 16>& SeparateFiles()
{
    static std::array<std::unique_ptr<TKZCustomINIFile>, 16> files;
    return files;
}

// This section always goes to the registry store, even while an INI file is in use.
bool IsRegistrySection(const QString& section)
{
    return section == RegistrySectionName;
}

QByteArray Utf8(const QString& s)
{
    QByteArray bytes;
    StringToUTF8Safe(s, bytes);
    return bytes;
}

// Tests the thread's last error code as set by the failing call. Both EACCES and EPERM count as
// denied.
bool LastErrorIsAccessDenied()
{
    const std::int64_t error = GetLastErrorCode();
    return error == EACCES || error == EPERM;
}

// Waits, keeping the main thread's events flowing in slices of at most 100 ms.
void WaitProcessingMessages(std::uint32_t milliseconds)
{
    // Off the main thread there are no events to serve, so this is a plain sleep on the
    // replaceable clock.
    if (!IsMainThread()) {
        TKZClock::Instance().Sleep(milliseconds);
        return;
    }
    // For 250 ms this sleeps 100, 100 and 50 ms, processing events before each slice.
    const std::uint64_t start = TKZClock::Instance().TickCount64();
    for (;;) {
        const std::uint64_t passed = TKZClock::Instance().TickCount64() - start;
        if (passed >= milliseconds)
            break;
        QCoreApplication::processEvents();
        TKZClock::Instance().Sleep(
            static_cast<std::uint32_t>(std::min<std::uint64_t>(100, milliseconds - passed)));
    }
    // The final pass serves events that came in during the last slice; with 0 ms it is the only
    // pass.
    QCoreApplication::processEvents();
}

// ---- The two kinds of value: UTF-16 text, stored as UTF-8, and byte strings stored as they are.

struct TWide
{
    using TValue = QString;

    // An index outside the string is not blank, so a cut at either end of the value never counts
    // as touching a blank. Every control character counts as blank.
    static bool IsBlank(const QString& v, qsizetype i)
    {
        return i >= 0 && i < v.size() && v[i].unicode() <= ' ';
    }
    // In the file, each UTF-16 unit counts its UTF-8 bytes, and each surrogate counts 2, so a pair
    // costs the 4 bytes UTF-8 uses. In the registry store each unit counts 1.
    static qsizetype UnitBytes(QChar c, bool inFile)
    {
        if (!inFile)
            return 1;
        const char16_t u = c.unicode();
        return u < 0x80 ? 1 : u < 0x800 ? 2 : c.isSurrogate() ? 2 : 3;
    }
    static qsizetype Measure(const QString& v, bool inFile)
    {
        if (!inFile)
            return v.size();
        qsizetype bytes = 0;
        for (const QChar c : v)
            bytes += UnitBytes(c, true);
        return bytes;
    }
    // The most units whose stored length fits limit, never ending between the halves of a pair.
    static qsizetype UnitsWithin(const QString& v, qsizetype limit, bool inFile)
    {
        qsizetype bytes = 0;
        qsizetype i = 0;
        while (i < v.size() && bytes + UnitBytes(v[i], inFile) <= limit)
            bytes += UnitBytes(v[i++], inFile);
        // A cut right after a high surrogate steps back one unit, so the pair goes whole into the
        // next part.
        return SplitsPair(v, i) ? i - 1 : i;
    }
    static bool SplitsPair(const QString& v, qsizetype cut)
    {
        return cut > 0 && v[cut - 1].isHighSurrogate();
    }
    // Turns carriage returns and line feeds into spaces, so no name or value carries a line break
    // into the store.
    static QString FromCR(const QString& v)
    {
        QString s = v;
        s.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        return s;
    }
    // Values with a blank at either end, or framed by quote-like characters, are written inside
    // "|" marks. For example, "|x|" is stored as "||x||" and reads back as "|x|", and "|" is
    // stored as "|||" and reads back as "|".
    static bool NeedsQuotes(const QString& v)
    {
        const auto quoteLike = [](QChar c) {
            return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('|');
        };
        return !v.isEmpty() &&
               ((quoteLike(v.front()) && quoteLike(v.back())) || IsBlank(v, 0) || IsBlank(v, v.size() - 1));
    }
    static QString Quote(const QString& v) { return QLatin1Char('|') + v + QLatin1Char('|'); }
    // Only a value of three or more units framed by "|" loses its frame. An empty value is never
    // quoted, so "||" stands as it is.
    static QString Unquote(const QString& v)
    {
        if (v.size() >= 3 && v.front() == QLatin1Char('|') && v.back() == QLatin1Char('|'))
            return v.mid(1, v.size() - 2);
        return v;
    }
    // The suffix added once per continuation part: name_, name__ and so on.
    static QString Underscore() { return QStringLiteral("_"); }
    // A name starting with "opt_" never has its later parts deleted after a write.
    static bool StartsWithOpt(const QString& name) { return name.startsWith(QStringLiteral("opt_")); }

    static QString ReadIni(TKZCustomINIFile& ini, const QString& section, const QString& name)
    {
        // Reads through the wide interface first. A replacement character shows that the stored
        // bytes were not valid UTF-8.
        QString raw = ini.ReadStringW(section, name, {});
        // Bytes that are not UTF-8 are read again as they are and taken as Windows-1252.
        if (raw.contains(QChar(0xFFFD)))
            DecodeUTF8OrAnsi(ini.ReadString(Utf8(section), Utf8(name), {}), raw);
        return raw;
    }
    // Writes through the wide interface; reads and existence tests go through the byte interface
    // with UTF-8 names.
    static void WriteIni(TKZCustomINIFile& ini, const QString& section, const QString& name, const QString& v)
    {
        ini.WriteStringS(section, name, v);
    }
    static bool IniHas(TKZCustomINIFile& ini, const QString& section, const QString& name)
    {
        return ini.ValueExists(Utf8(section), Utf8(name));
    }
    static void DeleteIni(TKZCustomINIFile& ini, const QString& section, const QString& name)
    {
        ini.DeleteKey(Utf8(section), Utf8(name));
    }
    // Registry value names are stored as UTF-8.
    static QByteArray RegName(const QString& name) { return Utf8(name); }
    static QString FromRegistry(const QByteArray& bytes)
    {
        QString s;
        DecodeUTF8OrAnsi(bytes, s);
        return s;
    }
    static QByteArray ToRegistry(const QString& v) { return Utf8(v); }
    // A null hook leaves the value unchanged.
    static void ApplyHook(TSettingValueHook hook, const QString& name, QString& v)
    {
        if (hook)
            hook(name, v);
    }
};

// Byte strings: every byte counts 1 unit in both stores, so cuts are plain byte counts with no
// pairs to protect.
struct TBytes
{
    using TValue = QByteArray;

    static bool IsBlank(const QByteArray& v, qsizetype i)
    {
        return i >= 0 && i < v.size() && static_cast<unsigned char>(v[i]) <= ' ';
    }
    static qsizetype UnitBytes(char, bool) { return 1; }
    static qsizetype Measure(const QByteArray& v, bool) { return v.size(); }
    static qsizetype UnitsWithin(const QByteArray& v, qsizetype limit, bool)
    {
        return std::min(v.size(), limit);
    }
    static bool SplitsPair(const QByteArray&, qsizetype) { return false; }
    static QByteArray FromCR(const QByteArray& v)
    {
        QByteArray s = v;
        s.replace('\r', ' ').replace('\n', ' ');
        return s;
    }
    static bool NeedsQuotes(const QByteArray& v)
    {
        const auto quoteLike = [](char c) { return c == '"' || c == '\'' || c == '|'; };
        return !v.isEmpty() &&
               ((quoteLike(v.front()) && quoteLike(v.back())) || IsBlank(v, 0) || IsBlank(v, v.size() - 1));
    }
    static QByteArray Quote(const QByteArray& v) { return '|' + v + '|'; }
    static QByteArray Unquote(const QByteArray& v)
    {
        if (v.size() >= 3 && v.front() == '|' && v.back() == '|')
            return v.mid(1, v.size() - 2);
        return v;
    }
    static QByteArray Underscore() { return "_"; }
    static bool StartsWithOpt(const QByteArray& name) { return name.startsWith("opt_"); }

    // The name's bytes are used as given and only the section is converted to UTF-8. No
    // re-decoding is needed, since the result stays bytes.
    static QByteArray ReadIni(TKZCustomINIFile& ini, const QString& section, const QByteArray& name)
    {
        return ini.ReadString(Utf8(section), name, {});
    }
    static void WriteIni(TKZCustomINIFile& ini, const QString& section, const QByteArray& name,
                         const QByteArray& v)
    {
        ini.WriteString(Utf8(section), name, v);
    }
    static bool IniHas(TKZCustomINIFile& ini, const QString& section, const QByteArray& name)
    {
        return ini.ValueExists(Utf8(section), name);
    }
    static void DeleteIni(TKZCustomINIFile& ini, const QString& section, const QByteArray& name)
    {
        ini.DeleteKey(Utf8(section), name);
    }
    static QByteArray RegName(const QByteArray& name) { return name; }
    static QByteArray FromRegistry(const QByteArray& bytes) { return bytes; }
    static QByteArray ToRegistry(const QByteArray& v) { return v; }
    static void ApplyHook(TSettingValueHookA hook, const QByteArray& name, QByteArray& v)
    {
        if (hook)
            hook(name, v);
    }
};

// A given iniFileSection only picks the file. The value is still stored under section inside that
// file.
const QString& ChoosingSection(const QString& section, const QString& iniFileSection)
{
    return iniFileSection.isEmpty() ? section : iniFileSection;
}

// Reads one registry value: a missing value ends at once, an empty one is read again, a failing
// read is tried again 250 ms later; 20 attempts in all.
bool ReadRegistryValueWithRetry(TAnsiRegistry& reg, const QByteArray& name, QByteArray& value)
{
    // A value that exists but reads empty is read again at once, with no pause. Only an exception
    // waits 250 ms, so the worst case is about 5 s.
    value.clear();
    for (int attempt = 0; attempt < 20; ++attempt) {
        try {
            if (!reg.ValueExists(name))
                return false;
            value = reg.ReadString(name);
            if (!value.isEmpty())
                return true;
        } catch (const Exception&) {
            TKZClock::Instance().Sleep(250);
        }
    }
    // All 20 attempts failed or read empty: the value counts as absent.
    value.clear();
    return false;
}

// Reads from the file chosen for the section, or from the registry store for the registry section
// or when there is no file. If allowed, it joins continuation parts. An empty name gives an empty
// result without looking anywhere.
template <class T>
typename T::TValue ReadSetting(const typename T::TValue& name, const QString& section, bool allowContinuation,
                               const QString& iniFileSection)
{
    using TValue = typename T::TValue;
    TValue result;
    if (name.isEmpty())
        return result;
    // The first read on a thread takes the main file, which may be null, as the thread's file.
    if (!ThreadSettingsIni())
        ThreadSettingsIni() = KZUseIniWrite.get();
    TKZCustomINIFile* ini = GetSettingsIniFile(ChoosingSection(section, iniFileSection), false);
    if (ini && !IsRegistrySection(section)) {
        TValue part = T::Unquote(T::ReadIni(*ini, section, name));
        result = part;
        // Files that hold values whole are never searched for continuations.
        if (allowContinuation && ini->MaxStringLength() < WholeValueFileLength) {
            TValue next = name + T::Underscore();
            // The file path measures parts in UTF-8 bytes, and the registry path below measures
            // them in units. Each path stops at a short part or a missing name.
            while (T::Measure(part, true) >= ContinuationThreshold && T::IniHas(*ini, section, next)) {
                part = T::Unquote(T::ReadIni(*ini, section, next));
                result += part;
                next += T::Underscore();
            }
        }
        return result;
    }
    TAnsiRegistry reg;
    reg.SetBaseLocation(KZRegBaseLocation);
    // A missing key reads as an empty value, without retries.
    if (!reg.OpenLocationReadOnly(Utf8(SettingsKeyName())))
        return result;
    QByteArray raw;
    if (!ReadRegistryValueWithRetry(reg, T::RegName(name), raw))
        return result;
    TValue part = T::FromRegistry(raw);
    result = part;
    if (allowContinuation) {
        TValue next = name + T::Underscore();
        while (T::Measure(part, false) >= ContinuationThreshold && reg.ValueExists(T::RegName(next))) {
            // The result is ignored: a failed read leaves raw empty, so the part measures 0 and
            // the loop ends.
            ReadRegistryValueWithRetry(reg, T::RegName(next), raw);
            part = T::FromRegistry(raw);
            result += part;
            next += T::Underscore();
        }
    }
    return result;
}

// Builds the user's warning for a given-up INI write. It includes the text of the thread's last
// error, which the caller restores before calling.
QString WriteWarning(const QString& message, const QString& section, const QString& fileName,
                     const QString& name, const QString& value)
{
    QString lastError;
    ErrorText(true, lastError, GetLastErrorCode());
    return QStringLiteral("Error writing to INI file.\r\n\r\nException message: ") + message +
           QStringLiteral("\r\nLast Win Error: ") + lastError +
           QStringLiteral("\r\n\r\nTried to write to section \"") + section +
           QStringLiteral("\"\r\nINI file name is ") + fileName +
           QStringLiteral("\r\nINI object type code is I\r\n\r\nOption name : ") + name +
           QStringLiteral("\r\nOption value: \"") + value + QLatin1Char('"');
}

QString AsText(const QString& s)
{
    return s;
}

// Byte names and values are shown as UTF-8 when they decode, else as ANSI text.
QString AsText(const QByteArray& bytes)
{
    QString s;
    DecodeUTF8OrAnsi(bytes, s);
    return s;
}

// The retrying INI write, the value in quotes when it needs them; false when it was given up (with
// or without the warning).
template <class T>
bool WriteIniWithRetries(TKZCustomINIFile& ini, const typename T::TValue& name,
                         const typename T::TValue& value, const QString& section, bool raiseErrors,
                         std::int32_t maxRetries, bool allowPermissionFix)
{
    // Counts the failures of this write. It limits both the plain retries and the retries after a
    // permission fix.
    int errors = 0;
    bool fixMade = false;
    for (;;) {
        try {
            // An empty section writes nothing and counts as success.
            if (!section.isEmpty())
                T::WriteIni(ini, section, name, T::NeedsQuotes(value) ? T::Quote(value) : value);
            return true;
        } catch (const Exception& e) {
            // The error code is captured at once, because the logging call below may change the
            // thread's last error. It is put back before the permission test and the warning.
            const std::int64_t error = GetLastErrorCode();
            const bool denied = LastErrorIsAccessDenied();
            ++errors;
            CPLong(QStringLiteral("IX:") + e.Message());
            // What stands in the file's place stays there: trying again would only wait.
            const bool final = denied || error == NotRegularFileError || errors >= 50 ||
                               (maxRetries > 0 && errors >= maxRetries);
            // After a fix, at most 10 failures are allowed in all. A final failure then waits 500
            // ms while serving events, and any other waits 100 ms.
            if (fixMade) {
                if (errors >= 10)
                    return false;
                if (final)
                    WaitProcessingMessages(500);
                else
                    TKZClock::Instance().Sleep(100);
                continue;
            }
            if (!final) {
                TKZClock::Instance().Sleep(100);
                continue;
            }
            // A caller that asks for errors gets the exception before any permission fix is tried.
            if (raiseErrors)
                throw;
            SetLastErrorCode(error);
            // FixConfigFilePermissions itself refuses unless the restored error is access denied
            // and the user was not asked before.
            if (allowPermissionFix && FixConfigFilePermissions(ini.FileName(), false, false)) {
                fixMade = true;
                if (errors < 10)
                    continue;
                return false;
            }
            // Only a Reports write to a file other than the main one fails silently. Every other
            // failure shows the warning, if a hook is set.
            if (&ini == KZUseIniWrite.get() ||
                section.compare(QStringLiteral("Reports"), Qt::CaseInsensitive) != 0) {
                SetLastErrorCode(error);
                if (ShowInfoOrWarningHook)
                    ShowInfoOrWarningHook(
                        WriteWarning(e.Message(), section, ini.FileName(), AsText(name), AsText(value)),
                        false);
            }
            return false;
        }
    }
}

// A registry value that could not be written or deleted, with the store's reason: raised to a caller
// that asks for errors, else told to the user once, as a failed INI write is.
void RegistryChangeFailed(const TAnsiRegistry& reg, bool deleting, const QString& name, const QString& value,
                          bool raiseErrors)
{
    QString keyName;
    DecodeUTF8OrAnsi(reg.BaseLocationName(), keyName);
    // For example: "The value could not be written to the registry key " + base name + "\" +
    // SettingsKeyName() + ": " + the store's message.
    const QString reason =
        (deleting ? QStringLiteral("The value could not be deleted from the registry key ")
                  : QStringLiteral("The value could not be written to the registry key ")) +
        keyName + QLatin1Char('\\') + SettingsKeyName() + QStringLiteral(": ") + reg.LastErrorMsg();
    if (raiseErrors)
        throw ERegistryException(reason);
    if (ShowInfoOrWarningHook)
        ShowInfoOrWarningHook(
            QStringLiteral("Reg writing problem\r\n\r\n") + reason +
                QStringLiteral("\r\n\r\nOption name : ") + name +
                (deleting ? QString() : QStringLiteral("\r\nOption value: \"") + value + '"'),
            false);
}

// Deletes the name and then name_, name__ and so on, while each one exists. A gap in the chain
// stops it, and later parts stay.
template <class T>
void DeleteSetting(const typename T::TValue& name, const QString& section, const QString& iniFileSection)
{
    using TValue = typename T::TValue;
    TValue current = name;
    // Files are opened as for writing: the main file, or the section's own file.
    if (KZUseIniWrite && !IsRegistrySection(section)) {
        TKZCustomINIFile* ini = GetSettingsIniFile(ChoosingSection(section, iniFileSection), true);
        if (!ini)
            return;
        while (T::IniHas(*ini, section, current)) {
            T::DeleteIni(*ini, section, current);
            // A whole-value file has no parts, so only the name itself goes.
            if (ini->MaxStringLength() >= WholeValueFileLength)
                break;
            current += T::Underscore();
        }
        return;
    }
    TAnsiRegistry reg;
    reg.SetBaseLocation(KZRegBaseLocation);
    if (!reg.OpenLocation(Utf8(SettingsKeyName()), false)) {
        // A missing key holds no value; any other failure leaves the value where it was.
        if (reg.LastError() != ERROR_FILE_NOT_FOUND)
            RegistryChangeFailed(reg, true, AsText(current), {}, false);
        return;
    }
    // A failed delete is reported once and ends the walk, leaving the rest of the chain.
    while (reg.ValueExists(T::RegName(current))) {
        if (!reg.DeleteValue(T::RegName(current))) {
            RegistryChangeFailed(reg, true, AsText(current), {}, false);
            return;
        }
        current += T::Underscore();
    }
}

// The choices a write carries. When a value is split, each part gets a copy.
struct TWriteOptions
{
    // When set, a write whose name ends with "_", or whose value reaches the threshold, deletes
    // the parts after it. The leading part of a split turns this off.
    bool DeleteStaleContinuations = true;
    // An INI failure is rethrown to the caller; a registry failure is raised as
    // ERegistryException.
    bool RaiseErrors = false;
    // 0 or less leaves only the cap of 50 failures.
    std::int32_t MaxRetries = 0;
    // Makes the INI file update after the write. Errors from the update are swallowed.
    bool Force = false;
    // Skips the comparison with the stored value.
    bool WriteUnchanged = false;
    // Picks the file by another section's name; the value keeps its own section.
    QString IniFileSection;
    bool AllowPermissionFix = true;
    // Whether the comparison with the stored value joins the stored value's continuation parts.
    bool CheckWithContinuations = true;
};

// Writes one value, splitting it into continuation parts when it is too long. It then deletes old
// parts a read could still pick up, and updates the file if asked.
template <class T, class THook>
void WriteSetting(const typename T::TValue& rawName, const typename T::TValue& rawValue, bool encode,
                  const QString& section, const TWriteOptions& options, THook writeHook)
{
    using TValue = typename T::TValue;
    // The comparison runs only while the thread reads from the main file (both may be null). It
    // compares the value as given with the stored value as read without the read hook.
    if (!options.WriteUnchanged && ThreadSettingsIni() == KZUseIniWrite.get()) {
        const TValue stored =
            ReadSetting<T>(rawName, section, options.CheckWithContinuations, options.IniFileSection);
        if (stored == rawValue)
            return;
    }
    const TValue name = T::FromCR(rawName);
    TValue value = T::FromCR(rawValue);
    // The hook sees the whole value, after line breaks are turned into spaces.
    if (encode)
        T::ApplyHook(writeHook, name, value);
    // A name that is empty after conversion writes nothing.
    if (name.isEmpty())
        return;
    TKZCustomINIFile* ini = GetSettingsIniFile(ChoosingSection(section, options.IniFileSection), true);
    const bool inFile = ini && !IsRegistrySection(section);
    // Two units less than the file takes, to leave room for the "|" quote marks. For example, a
    // MaxStringLength of 4096 allows parts of 4094 bytes.
    const qsizetype limit = ini ? ini->MaxStringLength() - 2 : RegistryLimit;
    const auto flush = [&] {
        if (options.Force && ini) {
            try {
                ini->UpdateFile();
            } catch (...) {
            }
        }
    };

    if (T::Measure(value, inFile) > limit) {
        // No part ends or begins with a blank unless the cut has come down to the least part length;
        // a part with a blank at an end keeps it in quotes. The cut never goes below that length
        // (a shorter part would end the read there), even by a character of several bytes, and
        // never ends inside a character.
        qsizetype cut = T::UnitsWithin(value, limit, inFile);
        qsizetype bytes = T::Measure(value.left(cut), inFile);
        // Walks back one unit at a time while the cut touches a blank, but only while the part
        // stays at the threshold. For example, with a limit of 4094 and blanks at both sides of
        // the cut, the cut walks back until no blank touches it, stopping at 4000 bytes at the
        // least.
        while ((T::IsBlank(value, cut - 1) || T::IsBlank(value, cut)) &&
               bytes - T::UnitBytes(value[cut - 1], inFile) >= ContinuationThreshold) {
            bytes -= T::UnitBytes(value[cut - 1], inFile);
            --cut;
        }
        // Walking back can stop right after a high surrogate; one unit forward keeps the pair
        // together.
        if (T::SplitsPair(value, cut))
            ++cut;
        // The parts keep the caller's file choice: the read looks for them there. The write hook
        // has already done its work on the whole value.
        TWriteOptions first = options;
        first.DeleteStaleContinuations = false;
        // Every part may try the permission fix, whatever the caller chose.
        first.AllowPermissionFix = true;
        TWriteOptions rest = first;
        rest.DeleteStaleContinuations = true;
        // Empty hooks keep the parts from being encoded twice. The rest may split again, giving
        // name__ and beyond.
        WriteSetting<T>(name, value.left(cut), encode, section, first, THook{});
        WriteSetting<T>(name + T::Underscore(), value.mid(cut), encode, section, rest, THook{});
        flush();
        return;
    }

    if (inFile) {
        if (!WriteIniWithRetries<T>(*ini, name, value, section, options.RaiseErrors, options.MaxRetries,
                                    options.AllowPermissionFix)) {
            // A failed write leaves any old parts in place.
            flush();
            return;
        }
    } else {
        TAnsiRegistry reg;
        reg.SetBaseLocation(KZRegBaseLocation);
        // Creates the key when it is missing.
        bool written = reg.OpenLocation(Utf8(SettingsKeyName()), true);
        if (written) {
            try {
                reg.WriteString(T::RegName(name), T::ToRegistry(value));
            } catch (const Exception&) {
                written = false;
            }
        }
        if (!written) {
            RegistryChangeFailed(reg, false, AsText(name), AsText(value), options.RaiseErrors);
            flush();
            return;
        }
    }
    // A read follows name_ only after a part that reaches the threshold, or from a name that is
    // itself a part. Only then could an old continuation be joined to the new value, so only then
    // is it deleted.
    if (options.DeleteStaleContinuations && (!ini || ini->MaxStringLength() < WholeValueFileLength) &&
        !T::StartsWithOpt(name) &&
        (name.endsWith(T::Underscore()) || T::Measure(value, inFile) >= ContinuationThreshold))
        DeleteSetting<T>(name + T::Underscore(), section, options.IniFileSection);
    flush();
}

} // namespace

// Frees the separate files under their lock, then this thread's pointer, then the main file. This
// thread's pointer is cleared before the main file goes, so it never points at freed memory.
void FreeSettingsObjects()
{
    {
        TKZCSEntered entered(&SeparateIniCS());
        for (auto& file : SeparateFiles())
            file.reset();
    }
    ThreadSettingsIni() = nullptr;
    KZUseIniWrite.reset();
}

// The section goes through ANSI bytes and back before a case-insensitive comparison, so a name
// with characters outside the code page compares in its converted form. Returns 0 for a section
// with no file of its own.
std::int32_t IndexOfSeparateIniSection(const QString& section)
{
    QByteArray bytes;
    StringToAnsiBytes(section, bytes);
    QString wide;
    AnsiBytesToString(bytes, wide);
    for (std::size_t i = 0; i < SeparateSections.size(); ++i)
        if (wide.compare(SeparateSections[i], Qt::CaseInsensitive) == 0)
            return static_cast<std::int32_t>(i + 1);
    return 0;
}

// Returns null without a main file. Other sections get the main file for writers, and the thread's
// file for readers that have one. A separate section gets a cached TKZIniFile named folder +
// section + the main file's extension, in the main file's folder. It is remade when the main file
// has moved to another folder, using the section's spelling in the call that creates it.
TKZCustomINIFile* GetSettingsIniFile(const QString& section, bool writer)
{
    if (!KZUseIniWrite)
        return nullptr;
    const std::int32_t index = IndexOfSeparateIniSection(section);
    if (index == 0) {
        if (writer || !ThreadSettingsIni())
            return KZUseIniWrite.get();
        return ThreadSettingsIni();
    }
    const QString registered = KZUseIniWrite->FileName();
    const QString folder = ExtractFolder(registered);
    TKZCSEntered entered(&SeparateIniCS());
    std::unique_ptr<TKZCustomINIFile>& cached = SeparateFiles()[static_cast<std::size_t>(index - 1)];
    if (cached && ExtractFolder(cached->FileName()) != folder)
        cached.reset();
    if (!cached)
        cached = std::make_unique<TKZIniFile>(folder + section + ExtractFileExtEx(registered));
    return cached.get();
}

// The read hook runs after the parts are joined. The flag after allowContinuation has no effect.
QString ReadRegistryString(const QString& name, bool decode, const QString& section, bool allowContinuation,
                           bool /*forceUserIniOrRegistry*/, const QString& iniFileSection)
{
    QString value = ReadSetting<TWide>(name, section, allowContinuation, iniFileSection);
    if (decode)
        TWide::ApplyHook(SettingReadHook, name, value);
    return value;
}

void WriteRegistryString(const QString& name, const QString& value, bool encode, const QString& section,
                         bool deleteStaleContinuations, bool raiseErrors, std::int32_t maxRetries,
                         bool forceUserIniOrRegistry, bool writeUnchanged, const QString& iniFileSection,
                         bool allowPermissionFix)
{
    // The fields follow TWriteOptions in order. The comparison always joins continuation parts.
    const TWriteOptions options{
        deleteStaleContinuations, raiseErrors,    maxRetries,         forceUserIniOrRegistry,
        writeUnchanged,           iniFileSection, allowPermissionFix, true};
    WriteSetting<TWide>(name, value, encode, section, options, SettingWriteHook);
}

QByteArray ReadRegistryStringA(const QByteArray& name, bool decode, const QString& section,
                               bool allowContinuation, bool /*forceUserIniOrRegistry*/,
                               const QString& iniFileSection)
{
    QByteArray value = ReadSetting<TBytes>(name, section, allowContinuation, iniFileSection);
    if (decode)
        TBytes::ApplyHook(SettingReadHookA, name, value);
    return value;
}

// The name goes through the ANSI code page before the byte read.
QByteArray ReadRegistryStringA(const QString& name, bool decode, const QString& section,
                               bool allowContinuation, bool forceUserIniOrRegistry,
                               const QString& iniFileSection)
{
    QByteArray bytes;
    StringToAnsiBytes(name, bytes);
    return ReadRegistryStringA(bytes, decode, section, allowContinuation, forceUserIniOrRegistry,
                               iniFileSection);
}

// The section is narrowed through ANSI like the name, and the read runs without decoding.
QByteArray ReadRegistryStringA(const QString& name, const QString& section)
{
    QByteArray nameBytes;
    QByteArray sectionBytes;
    StringToAnsiBytes(name, nameBytes);
    StringToAnsiBytes(section, sectionBytes);
    QString narrowedSection;
    AnsiBytesToString(sectionBytes, narrowedSection);
    return ReadRegistryStringA(nameBytes, false, narrowedSection);
}

void WriteRegistryStringA(const QByteArray& name, const QByteArray& value, bool encode,
                          const QString& section, bool deleteStaleContinuations, bool raiseErrors,
                          std::int32_t maxRetries, bool forceUserIniOrRegistry, const QString& iniFileSection,
                          bool checkWithContinuations, bool writeUnchanged)
{
    // The permission fix is always allowed for byte writes.
    const TWriteOptions options{deleteStaleContinuations, raiseErrors,    maxRetries, forceUserIniOrRegistry,
                                writeUnchanged,           iniFileSection, true,       checkWithContinuations};
    WriteSetting<TBytes>(name, value, encode, section, options, SettingWriteHookA);
}

void DeleteRegistryString(const QString& name, const QString& section, const QString& iniFileSection)
{
    DeleteSetting<TWide>(name, section, iniFileSection);
}

void DeleteRegistryString(const QByteArray& name, const QString& section)
{
    DeleteSetting<TBytes>(name, section, {});
}

// Adds accessFlags to the store's access, then reads one value under the given root. Any failure,
// including a missing key, gives an empty string.
QString DirectReadRegistryString(const QString& key, const QString& name, HKEY root,
                                 std::uint32_t accessFlags)
{
    try {
        TAnsiRegistry reg;
        reg.SetAccess(reg.Access() | accessFlags);
        reg.SetBaseLocation(root);
        if (!reg.OpenLocationReadOnly(Utf8(key)))
            return {};
        return TWide::FromRegistry(reg.ReadString(Utf8(name)));
    } catch (...) {
        return {};
    }
}

// Creates the key when it is missing. Any failure gives false.
bool DirectWriteRegistryString(const QString& key, const QString& name, const QString& value, HKEY root,
                               std::uint32_t accessFlags)
{
    try {
        TAnsiRegistry reg;
        reg.SetAccess(reg.Access() | accessFlags);
        reg.SetBaseLocation(root);
        if (!reg.OpenLocation(Utf8(key), true))
            return false;
        reg.WriteString(Utf8(name), Utf8(value));
        return true;
    } catch (...) {
        return false;
    }
}

// -1 for a missing key or value, or a failed read, so a stored -1 cannot be told apart from these.
std::int32_t DirectReadRegistryInteger(const QString& key, const QString& name, HKEY root,
                                       std::uint32_t accessFlags)
{
    try {
        TAnsiRegistry reg;
        reg.SetAccess(reg.Access() | accessFlags);
        reg.SetBaseLocation(root);
        if (!reg.OpenLocationReadOnly(Utf8(key)) || !reg.ValueExists(Utf8(name)))
            return -1;
        return reg.ReadInteger(Utf8(name));
    } catch (...) {
        return -1;
    }
}

// Returns what the general expansion reports, or true when %APPDATA% had to be replaced here.
bool ExpandEnvironmentVarsInPlace(QString& s)
{
    // The all-users folder of this platform: the variable when it is set, else the data folder.
    const QString allUsers = QStringLiteral("%ALLUSERSPROFILE%");
    // Used only while the variable is unset; a set variable is left to the general expansion.
    if (!qEnvironmentVariableIsSet("ALLUSERSPROFILE") && s.contains(allUsers, Qt::CaseInsensitive)) {
        QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (data.isEmpty())
            data = QDir::homePath() + QStringLiteral("/.local/share");
        s.replace(allUsers, data, Qt::CaseInsensitive);
    }
    bool ok = ExpandEnvironmentStringsInPlace(s);
    const QString appData = QStringLiteral("%APPDATA%");
    // An %APPDATA% still present after expansion had no variable behind it, so the registry
    // store's folder is used.
    if (s.contains(appData, Qt::CaseInsensitive)) {
        s.replace(appData, GetAppDataFolder(), Qt::CaseInsensitive);
        ok = true;
    }
    return ok;
}

QString ExpandEnvironmentVars(const QString& s)
{
    QString result = s;
    ExpandEnvironmentVarsInPlace(result);
    return result;
}

// Takes the first non-empty AppData value of the two keys under the current user. A key that
// cannot be opened ends the search. Without a value, the program's folder is used.
QString GetAppDataFolder()
{
    TAnsiRegistry reg;
    reg.SetBaseLocation(HKEY_CURRENT_USER);
    for (const char* key : {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                            "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"}) {
        if (!reg.OpenLocationReadOnly(key))
            break;
        try {
            const QByteArray value = reg.ReadString("AppData");
            if (!value.isEmpty())
                return TWide::FromRegistry(value);
        } catch (const Exception&) {
        }
    }
    return ExtractFolder(ProgramPath());
}

QString GetCommonDataFolder(const QString& name)
{
    // Any reference still unexpanded sends the folder next to the program instead.
    QString folder = JoinWithSeparator(ExpandEnvironmentVars(QStringLiteral("%ALLUSERSPROFILE%")), name, '/');
    if (folder.contains(QStringLiteral("%APPDATA%"), Qt::CaseInsensitive) ||
        folder.contains(QStringLiteral("%ALLUSERSPROFILE%"), Qt::CaseInsensitive))
        folder = JoinWithSeparator(ExtractFolder(ProgramPath()), name, '/');
    return folder;
}

// For a name such as "Q", the file is "Q.ini" inside the "Q" folder under the common data folder.
// Trailing slashes are trimmed, keeping a lone "/". The result of creating the folder is ignored,
// and the caller owns the file object.
std::unique_ptr<TKZCustomINIFile> CreateCommonIniFile(const QString& name, TKZIniFileClass iniClass,
                                                      bool createFolder)
{
    QString folder = GetCommonDataFolder(name);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    if (createFolder)
        MakeSurePathExists(folder);
    return iniClass(JoinWithSeparator(folder, name + QStringLiteral(".ini"), '/'));
}

// Gives the owner back write rights on the folder of the file and on its files, after asking the
// user unless told not to. True when at least one mode change succeeded.
bool FixConfigFilePermissions(const QString& fileName, bool force, bool noQuestion)
{
    if (!force && (!LastErrorIsAccessDenied() || PermissionFixAsked))
        return false;
    PermissionFixAsked = true;
    QString folder = ExtractFolder(fileName);
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // Administrators, and callers that pass noQuestion, are not asked.
    if (!noQuestion && !IsUserAnAdminProc()) {
        CheckPromise(GetDecisionExHook);
        const QString question =
            QStringLiteral(
                "Quorvanta needs to adjust configuration file permissions to be able to save status "
                "information.\r\n\r\nOK to give Quorvanta write access to the files in ") +
            folder + QLatin1Char('?');
        // A refusal returns false, and PermissionFixAsked stays set, so the question is not put
        // again.
        if (!GetDecisionExHook(question, QStringLiteral("Please confirm"), true, false, 60, true))
            return false;
    }
    // The user's own folder and files get the owner's write right back; others' are left alone.
    bool changed = false;
    const QByteArray folderBytes = QFile::encodeName(folder);
    struct stat info
    {
    };
    // lstat does not follow a link. Only a real folder owned by the effective user changes: the
    // owner gets read, write and search, and the other mode bits stay.
    if (lstat(folderBytes.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid())
        changed = chmod(folderBytes.constData(), (info.st_mode & 07777) | S_IRWXU) == 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QByteArray path = QFile::encodeName(entry.filePath());
        // Only regular files owned by the effective user gain owner read and write. A later
        // failure does not undo an earlier success.
        if (lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid())
            changed = chmod(path.constData(), (info.st_mode & 07777) | S_IRUSR | S_IWUSR) == 0 || changed;
    }
    // Serves events for 500 ms before the caller writes again.
    WaitProcessingMessages(500);
    return changed;
}

// Does nothing before this thread has a settings file. It reads OverrideOffsetFromUTC from Main
// with either decimal separator, so "2,5" gives 2.5. -1 means no override: the override is always
// stored, but the cache changes only for a real value.
void ApplyUtcOffsetOverride()
{
    if (ThreadSettingsIni() == nullptr)
        return;
    const double offset = StrToFloatAnySeparator(
        ReadRegistryString(QStringLiteral("OverrideOffsetFromUTC"), false, QStringLiteral("Main")), -1);
    UTCOffsetOverride = offset;
    if (offset != -1)
        UTCOffsetCache = offset;
}

namespace {

// The core's slots that read settings, filled at start-up. The linker keeps this file in every
// program that links the library (see CMakeLists.txt).
const bool SettingsSlotsFilled = [] {
    // Runs during static initialization, before main, so the core's hooks are set before any code
    // calls them.
    UTCOffsetHook = ApplyUtcOffsetOverride;
    ExpandEnvironmentVarsHook = ExpandEnvironmentVarsInPlace;
    return true;
}();

} // namespace

// An unmangled C-linkage object; a reference to it from other code makes the linker include this
// file, and with it the initializer above.
extern "C" const int QliSettingsSlotsAnchor = 0;
