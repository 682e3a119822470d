#pragma once

#include "foundation/core/BasicsThreadSafeStrings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>

// Small string routines shared by the whole system, and the environment lookup with the
// program's own overrides. Positions count from 1; 0 means "not found".

// ---- Search and replace

// Position of the first sub in s; an empty sub gives 1. Also stored in LastFoundPos.
std::int32_t FindPos(const QString& sub, const QString& s);
std::int32_t FindPosA(const QByteArray& sub, const QByteArray& s);
// The calling thread's result of its last FindPos or FindPosA.
std::int32_t LastFoundPos();

// Replaces every old (case-sensitive), searching again from the start after each replacement;
// when newText contains old only the first is replaced. False for an empty old or no match.
bool ReplaceAll(QString& s, const QString& oldText, const QString& newText);
bool ReplaceAllA(QByteArray& s, const QByteArray& oldText, const QByteArray& newText);
// Replaces old ignoring case; the replacement's first letter follows the case of the ASCII
// letter it replaces. With wholeWord a match followed by an ASCII letter is skipped. Several
// replacements only when newText does not itself contain old; the search goes on after the
// inserted text.
bool ReplaceTextKeepCase(QString& s, const QString& oldText, const QString& newText, bool wholeWord,
                         bool onlyFirst);
// Reads the value, replaces and writes it back (two separately locked steps).
bool ReplaceTextKeepCaseTS(TThreadSafeUnicodeString& ts, const QString& oldText, const QString& newText,
                           bool wholeWord, bool onlyFirst);
QString ReplaceTextKeepCaseCopy(const QString& s, const QString& oldText, const QString& newText);
QByteArray EscapeDoubleQuotesA(const QByteArray& a);
QByteArray BlanksToZeros(const QByteArray& a);

// ---- Masking of values written into logs

// Every character but the first and the last becomes "x"; up to two characters stay.
QString MaskString(const QString& s);
QByteArray MaskAnsiString(const QByteArray& a);
// Longer than 7 characters: "x" from position length/4 to length*3/4 (1-based, inclusive).
QString MaskLongString(const QString& s);
// Stands where a masked value is logged beside an unmasked one.
QByteArray CopyAnsiString(const QByteArray& a);

// ---- Characters, case and flags

bool IsASCIILetter(char c);
bool IsASCIILetter(QChar c);
bool IsASCII(const QString& s);
QChar FirstCharOrBlank(const QString& s);
// Starts with 1, J, j, Y or y.
bool IsYesString(const QString& s);
QString BoolToYN(bool b);
// Case-sensitive; an empty prefix or suffix gives true.
bool StartsWith(const QString& text, const QString& prefix);
bool EndsWith(const QString& text, const QString& suffix);
bool StartsWithA(const QByteArray& text, const QByteArray& prefix);

// ---- Numbers

// Right-aligned in width characters with leading blanks; longer numbers are not cut.
QByteArray IntToStrWidthA(std::int32_t value, std::uint16_t width);
// Fixed notation with `decimals` digits, right-aligned in width, with the locale's decimal
// separator.
void FloatToStrWidth(std::uint16_t width, std::uint16_t decimals, QString& s, double x);

// ---- Comparisons of the sorted string lists: -1, 0 or 1

// The orders of the sorted string lists; -1, 0 or 1. Both compare unit by unit and, where two
// printable units differ, let the user's locale decide; a text that is a prefix of another
// comes first.
// Case-sensitive.
int CompareStrFast(const QString& s1, const QString& s2);
// Ignoring case. Unless normalized is set, two texts of which one has a character above 128 are
// compared in their composed forms (NFC), so texts that differ only in their composition compare
// equal, and differsOnlyBeforeNFC (when given) then says so.
int CompareTextFast(const QString& s1, const QString& s2, bool normalized = false,
                    bool* differsOnlyBeforeNFC = nullptr);

// ---- Environment

// The TEMP value recorded at start-up: answered for TEMP, TMP, tmp and temp when not empty.
extern TThreadSafeUnicodeString TempEnvValue;
// Answered for HOME and APPWORKDIR when not empty; empty in this program.
extern TThreadSafeUnicodeString HomeOverride;
extern TThreadSafeUnicodeString AppWorkDirOverride;
// Name of the application work folder.
inline constexpr QStringView ProductName = u"Quorvanta";

// The command line without the program itself; tests replace the reader.
using TCommandLineParamsReader = QStringList (*)();
extern TCommandLineParamsReader CommandLineParamsReader;
QStringList ProcessCommandLineParams();

// The environment with the program's overrides: the recorded TEMP value, name=value arguments
// on the command line (name in any letter case), QUORVANTA_HOME for HOME and HOME/.Quorvanta
// for APPWORKDIR.
QString GetEnv(const QString& name);
// Found: value set (expanded when asked) and true; otherwise value empty and false.
bool GetEnvironmentVariableEx(const QString& name, QString& value, bool expand);
// Expands %NAME% references; names that are not set stay as written.
bool ExpandEnvironmentStringsInPlace(QString& s);
void TruncateAtNul(QString& s);
// Quoted when it contains a blank; for name=value only the value is quoted.
QString QuoteParamValue(const QString& s);

// Translation points of the dialogs; texts pass unchanged.
inline QString LocalizeText(const QString& s)
{
    return s;
}
inline QString LocalizeMessage(const QString& s)
{
    return s;
}
