/*
 * String helpers: 1-based search that remembers the last result per thread, replacement that keeps
 * the case of the first letter, masking, fixed-width formatting, and case-insensitive comparison
 * that falls back to NFC composed forms for non-ASCII text. The second half resolves environment
 * values: GetEnv looks at a TEMP value recorded at start-up, then NAME=value command-line
 * parameters, then the HOME and APPWORKDIR overrides, and finally the process environment,
 * reporting each lookup through SlotCP.
 */
#include "foundation/core/KZAnsiStringUtils.h"

#include "foundation/core/Basics.h"
#include "foundation/core/BasicsPaths.h"
#include "foundation/core/KZPromises.h"
#include "foundation/core/KZWideStrings.h"

#include <QLocale>

#include <algorithm>

namespace {

// thread_local, so LastFoundPos answers only the calling thread's last FindPos or FindPosA.
thread_local std::int32_t LastFound = 0;

template <typename Str> std::int32_t FindIn(const Str& sub, const Str& s)
{
    // An empty sub counts as found at 1; an absent one gives -1 + 1 = 0.
    const std::int32_t pos = sub.isEmpty() ? 1 : static_cast<std::int32_t>(s.indexOf(sub) + 1);
    LastFound = pos;
    return pos;
}

template <typename Str> bool ReplaceAllIn(Str& s, const Str& oldText, const Str& newText)
{
    if (oldText.isEmpty())
        return false;
    // Searching from the start again would find old inside the new text for ever.
    const bool once = newText.contains(oldText);
    bool replaced = false;
    // Each search starts from the beginning again, so "aaa" with "aa" → "b" gives "ba"; when
    // newText contains oldText only the first occurrence is replaced.
    for (qsizetype pos = s.indexOf(oldText); pos >= 0; pos = s.indexOf(oldText)) {
        s.replace(pos, oldText.size(), newText);
        replaced = true;
        if (once)
            break;
    }
    return replaced;
}

template <typename Str, typename Ch> Str MaskAll(const Str& s, Ch x)
{
    // First and last characters stay, so "secret" gives "sxxxxt"; texts of up to two characters
    // are returned unchanged.
    if (s.size() <= 2)
        return s;
    Str result = s;
    std::fill(result.begin() + 1, result.end() - 1, x);
    return result;
}

} // namespace

std::int32_t FindPos(const QString& sub, const QString& s)
{
    return FindIn(sub, s);
}

std::int32_t FindPosA(const QByteArray& sub, const QByteArray& s)
{
    return FindIn(sub, s);
}

std::int32_t LastFoundPos()
{
    return LastFound;
}

bool ReplaceAll(QString& s, const QString& oldText, const QString& newText)
{
    return ReplaceAllIn(s, oldText, newText);
}

bool ReplaceAllA(QByteArray& s, const QByteArray& oldText, const QByteArray& newText)
{
    return ReplaceAllIn(s, oldText, newText);
}

bool ReplaceTextKeepCase(QString& s, const QString& oldText, const QString& newText, bool wholeWord,
                         bool onlyFirst)
{
    if (oldText.isEmpty())
        return false;
    // When the new text contains the old one, ignoring case, only one replacement is made, so the
    // loop never matches its own insertion.
    const bool several = newText.isEmpty() || FindPos(UpperCaseU(oldText), UpperCaseU(newText)) == 0;
    QString newUpper = newText;
    QString newLower = newText;
    if (!newText.isEmpty()) {
        newUpper[0] = UpCaseChar(newText[0]);
        newLower[0] = LowCaseChar(newText[0]);
    }
    const qsizetype rest = oldText.size() - 1;
    const QChar firstUp = UpCaseChar(oldText[0]);
    const QString restUp = UpperCaseU(oldText.mid(1));
    bool result = false;
    qsizetype i = 0;
    // A match needs oldText.size() characters from i, so the loop stops once fewer are left.
    while (i + rest < s.size()) {
        const bool match = UpCaseChar(s[i]) == firstUp && UpperCaseU(s.mid(i + 1, rest)) == restUp;
        const qsizetype after = i + oldText.size();
        // wholeWord rejects a match that an ASCII letter follows; the character before it is not
        // checked.
        if (!match || (wholeWord && after < s.size() && IsASCIILetter(s[after]))) {
            ++i;
            continue;
        }
        const char16_t first = s[i].unicode();
        // The matched text's first character chooses the case: "Cat cat" with "cat" → "dog" gives
        // "Dog dog"; a first character that is no ASCII letter keeps newText as given.
        const QString& inserted = (first >= u'A' && first <= u'Z')   ? newUpper
                                  : (first >= u'a' && first <= u'z') ? newLower
                                                                     : newText;
        s.replace(i, oldText.size(), inserted);
        result = true;
        if (onlyFirst || !several)
            break;
        // Go on after the inserted text: a match must never take characters from it.
        i += inserted.size();
    }
    return result;
}

bool ReplaceTextKeepCaseTS(TThreadSafeUnicodeString& ts, const QString& oldText, const QString& newText,
                           bool wholeWord, bool onlyFirst)
{
    // Reading, replacing and storing are separate steps, so a write by another thread between them
    // is overwritten, and SetString refuses a read-only value even when nothing was replaced.
    QString s = ts.GetString();
    const bool result = ReplaceTextKeepCase(s, oldText, newText, wholeWord, onlyFirst);
    ts.SetString(s);
    return result;
}

QString ReplaceTextKeepCaseCopy(const QString& s, const QString& oldText, const QString& newText)
{
    QString result = s;
    ReplaceTextKeepCase(result, oldText, newText, false, false);
    return result;
}

QByteArray EscapeDoubleQuotesA(const QByteArray& a)
{
    QByteArray result = a;
    // Each double quote gets a backslash in front; backslashes already there are left alone.
    return result.replace("\"", "\\\"");
}

QByteArray BlanksToZeros(const QByteArray& a)
{
    QByteArray result = a;
    return result.replace(' ', '0');
}

QString MaskString(const QString& s)
{
    return MaskAll(s, QLatin1Char('x'));
}

QByteArray MaskAnsiString(const QByteArray& a)
{
    return MaskAll(a, 'x');
}

QString MaskLongString(const QString& s)
{
    const qsizetype length = s.size();
    if (length <= 7)
        return MaskString(s);
    QString result = s;
    // 1-based positions length/4 to length*3/4, inclusive.
    std::fill(result.begin() + (length / 4 - 1), result.begin() + (length * 3 / 4), QLatin1Char('x'));
    return result;
}

QByteArray CopyAnsiString(const QByteArray& a)
{
    return a;
}

bool IsASCIILetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsASCIILetter(QChar c)
{
    // A character from 128 up is never an ASCII letter.
    return c.unicode() < 128 && IsASCIILetter(static_cast<char>(c.unicode()));
}

bool IsASCII(const QString& s)
{
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() <= 127; });
}

QChar FirstCharOrBlank(const QString& s)
{
    return s.isEmpty() ? QLatin1Char(' ') : s[0];
}

bool IsYesString(const QString& s)
{
    // Only the first character counts; an empty text becomes a blank and answers false.
    return QStringView(u"1JjYy").contains(FirstCharOrBlank(s));
}

QString BoolToYN(bool b)
{
    return b ? QStringLiteral("Y") : QStringLiteral("N");
}

bool StartsWith(const QString& text, const QString& prefix)
{
    return text.startsWith(prefix);
}

bool EndsWith(const QString& text, const QString& suffix)
{
    return text.endsWith(suffix);
}

bool StartsWithA(const QByteArray& text, const QByteArray& prefix)
{
    return text.startsWith(prefix);
}

QByteArray IntToStrWidthA(std::int32_t value, std::uint16_t width)
{
    // A number longer than width is not cut: 42 with width 5 gives "   42".
    return QByteArray::number(value).rightJustified(width, ' ');
}

void FloatToStrWidth(std::uint16_t width, std::uint16_t decimals, QString& s, double x)
{
    s = QString::number(x, 'f', decimals).rightJustified(width, QLatin1Char(' '));
    // The text is made with '.', then takes the current locale's separator: 3.14159 with width 7
    // and two decimals gives "   3.14", or "   3,14" where the separator is a comma.
    const QString separator = QLocale().decimalPoint();
    const qsizetype point = s.indexOf(QLatin1Char('.'));
    if (point >= 0 && separator != QLatin1String("."))
        s.replace(point, 1, separator);
}

namespace {

int CompareLengths(qsizetype l1, qsizetype l2)
{
    // -1, 0 or 1 without a subtraction that could overflow.
    return (l1 > l2) - (l1 < l2);
}

int CompareUnits(char16_t c1, char16_t c2)
{
    return (c1 > c2) - (c1 < c2);
}

bool IsBlankDigitOrAsciiLetter(char16_t c)
{
    return c == u' ' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

char16_t AsciiUpper(char16_t c)
{
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
}

// Unit by unit from the first on: the first two units that differ and that compareUnits does not
// take for equal decide; a text that is a prefix of another comes first.
template <typename TCompareUnits>
int CompareUnitByUnit(const QString& s1, const QString& s2, const TCompareUnits& compareUnits)
{
    const qsizetype shorter = std::min(s1.size(), s2.size());
    for (qsizetype i = 0; i < shorter; ++i) {
        const char16_t c1 = s1.at(i).unicode();
        const char16_t c2 = s2.at(i).unicode();
        if (c1 == c2)
            continue;
        if (const int result = compareUnits(c1, c2); result != 0)
            return result;
    }
    return CompareLengths(s1.size(), s2.size());
}

// ASCII letters, digits and blanks decide upper-cased, other printable characters by the locale
// ignoring case, control characters by their value.
int CompareUnitsIgnoringCase(const QString& s1, const QString& s2)
{
    return CompareUnitByUnit(s1, s2, [](char16_t c1, char16_t c2) {
        // 'a' against 'B' compares 'A' with 'B' and gives -1.
        if (c1 >= 32 && c2 >= 32 && c1 <= 122 && c2 <= 122 && IsBlankDigitOrAsciiLetter(c1) &&
            IsBlankDigitOrAsciiLetter(c2))
            return CompareUnits(AsciiUpper(c1), AsciiUpper(c2));
        if (c1 >= 32 && c2 >= 32) {
            const char16_t t1[2] = {c1, 0};
            const char16_t t2[2] = {c2, 0};
            // Each unit is passed to CompareTextPW as a one-character text ended by zero.
            return CompareTextPW(t1, t2);
        }
        // Reached when either unit is a control character.
        return CompareUnits(c1, c2);
    });
}

bool HasUnitAbove128(const QString& s)
{
    return std::any_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() > 128; });
}

} // namespace

int CompareStrFast(const QString& s1, const QString& s2)
{
    return CompareUnitByUnit(s1, s2, [](char16_t c1, char16_t c2) {
        // Control characters decide by value, all others by CompareCharLocale.
        if (c1 < 32 || c2 < 32)
            return CompareUnits(c1, c2);
        return CompareCharLocale(QChar(c1), QChar(c2));
    });
}

int CompareTextFast(const QString& s1, const QString& s2, bool normalized, bool* differsOnlyBeforeNFC)
{
    if (differsOnlyBeforeNFC)
        *differsOnlyBeforeNFC = false;
    // Texts with no unit above 128, or ones the caller says are already normalized, are compared
    // as they stand.
    if (normalized || (!HasUnitAbove128(s1) && !HasUnitAbove128(s2)))
        return CompareUnitsIgnoringCase(s1, s2);
    // Such texts are compared in their composed forms from the first character on. Judging an
    // ASCII difference on the texts as they stand and any other on the composed forms is no
    // order (B before A-grave before A and a combining ring before B), and a sorted list that
    // is searched by it misses entries.
    const int result = CompareUnitsIgnoringCase(NormalizeToNFC(s1), NormalizeToNFC(s2));
    if (result == 0 && differsOnlyBeforeNFC)
        *differsOnlyBeforeNFC = CompareUnitsIgnoringCase(s1, s2) != 0;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Environment

TThreadSafeUnicodeString TempEnvValue{DeferLock};
// Overrides that GetEnv prefers for HOME and APPWORKDIR; empty means none. Like TempEnvValue they
// are constant-initialised with DeferLock, so start-up code of other units may use them before
// this unit's start-up.
TThreadSafeUnicodeString HomeOverride{DeferLock};
TThreadSafeUnicodeString AppWorkDirOverride{DeferLock};

QStringList ProcessCommandLineParams()
{
    QStringList params = CommandLineArguments();
    // The first argument is dropped; only the parameters remain.
    if (!params.isEmpty())
        params.removeFirst();
    return params;
}

// GetEnv calls this on each lookup, so replacing it changes where parameters come from.
TCommandLineParamsReader CommandLineParamsReader = ProcessCommandLineParams;

namespace {

QString Found(const QString& value)
{
    SlotCP(QStringLiteral("GetEnv=") + value);
    return value;
}

bool IsTempName(const QString& name)
{
    // Only these four spellings use the recorded value.
    return name == QLatin1String("TEMP") || name == QLatin1String("TMP") || name == QLatin1String("tmp") ||
           name == QLatin1String("temp");
}

} // namespace

QString GetEnv(const QString& name)
{
    SlotCP(QStringLiteral("GetEnv:") + name);
    if (IsTempName(name)) {
        const QString temp = TempEnvValue.GetString();
        if (!temp.isEmpty())
            return Found(temp);
    }
    const QString prefix = name.toUpper() + QLatin1Char('=');
    for (const QString& param : CommandLineParamsReader()) {
        // The name is matched ignoring case: "temp=/x" answers "/x" for TEMP; at most 255
        // characters of the value are returned.
        if (param.left(prefix.size()).toUpper() == prefix)
            return Found(param.mid(prefix.size(), 255));
    }
    if (name == QLatin1String("HOME")) {
        QString home = HomeOverride.GetString();
        if (home.isEmpty())
            home = GetEnv(QStringLiteral("QUORVANTA_HOME"));
        if (!home.isEmpty())
            return Found(home);
    } else if (name == QLatin1String("APPWORKDIR")) {
        const QString workDir = AppWorkDirOverride.GetString();
        // Returned without the SlotCP report that other hits get.
        if (!workDir.isEmpty())
            return workDir;
        return JoinWithSeparator(GetEnv(QStringLiteral("HOME")), QStringLiteral(".") + ProductName.toString(),
                                 QLatin1Char('/'));
    }
    QString value;
    // Without expansion; an unset variable answers empty.
    GetEnvironmentVariableEx(name, value, false);
    return Found(value);
}

bool GetEnvironmentVariableEx(const QString& name, QString& value, bool expand)
{
    const QByteArray key = name.toUtf8();
    // Empty names, names holding '=' and unset variables all answer false with value emptied.
    if (name.isEmpty() || key.contains('=') || !qEnvironmentVariableIsSet(key.constData())) {
        value.clear();
        return false;
    }
    DecodeUTF8OrAnsi(qgetenv(key.constData()), value);
    if (expand)
        ExpandEnvironmentStringsInPlace(value);
    return true;
}

bool ExpandEnvironmentStringsInPlace(QString& s)
{
    QString expanded = s;
    // On failure s is left unchanged.
    if (!DefaultExpandEnvironmentVars(expanded))
        return false;
    TruncateAtNul(expanded);
    s = expanded;
    return true;
}

void TruncateAtNul(QString& s)
{
    const qsizetype nul = s.indexOf(QChar(0));
    // Everything from the first zero character on is dropped.
    if (nul >= 0)
        s.truncate(nul);
}

QString QuoteParamValue(const QString& s)
{
    if (!s.contains(QLatin1Char(' ')))
        return s;
    const qsizetype eq = s.indexOf(QLatin1Char('='));
    // Only the part after the first '=' is quoted: "NAME=a b" gives NAME="a b"; without '=' the
    // whole text is quoted.
    if (eq >= 0)
        return s.left(eq + 1) + QLatin1Char('"') + s.mid(eq + 1) + QLatin1Char('"');
    return QLatin1Char('"') + s + QLatin1Char('"');
}

namespace {

// Records TEMP once, so later changes of the environment do not move the temp folder.
const struct TAnsiStringUtilsStartUp
{
    TAnsiStringUtilsStartUp()
    {
        // Runs during static initialisation, before main.
        SlotCP(QStringLiteral("KZAnsiStringUtils.ini"));
        try {
            // While TempEnvValue is still empty, GetEnv falls through to the command line and the
            // environment; any failure is only reported, so start-up goes on.
            TempEnvValue.SetString(GetEnv(QStringLiteral("TEMP")));
        } catch (const std::exception& e) {
            SlotCP(QStringLiteral("Ex:") + QString::fromUtf8(e.what()));
        }
        SlotCP(QStringLiteral("KZAnsiStringUtils.ini done"));
    }
} AnsiStringUtilsStartUp;

} // namespace
