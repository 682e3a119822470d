/*
 * Implements an in-memory byte stream and a list of byte strings with delimited, name=value and
 * line-by-line text forms. TAnsiStringStream keeps a byte array and a position, and Read, Write,
 * Seek and SetSize keep that position within the data. TAnsiStrings builds its text forms and file
 * and stream input and output on Count, Get, Add, Put and Delete; TAnsiStringList adds case
 * sensitivity and the sorted-list checks. The delimiter, quote, separator, line break and strict
 * flag are read and written under the list's lock and take their defaults on first read. Bulk
 * loads clear the list and refill it inside a TAnsiStringsUpdate scope, and every name and order
 * lookup goes through CompareItems.
 */
#include "foundation/core/KZAnsiStrings.h"

#include "foundation/core/KZGlobal.h"

#include <QCollator>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The default line break, and the only one for which SetTextStr accepts CR, LF and CRLF alike as
// line ends.
const QByteArray DefaultLineBreak = QByteArrayLiteral("\r\n");

// Zero is excluded because a zero byte ends the text in SetDelimitedText; blanks and controls 1 to
// 32 decide quoting and are skipped around items.
bool IsBlankOrControl(unsigned char c)
{
    return c >= 1 && c <= 32;
}

// Gives -1, 0 or 1 without branching; for example, 7 gives 1 - 0 = 1.
int Sign(int value)
{
    return (value > 0) - (value < 0);
}

// Folds only a to z. Bytes above 127 stay as they are, so accented letters keep their case.
unsigned char FoldAscii(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Returns the raw difference of the first differing folded bytes, not just its sign. When no byte
// differs, the shorter text comes first, so "ab" against "abc" gives -1.
template <typename Fold> int CompareBytes(const QByteArray& s1, const QByteArray& s2, Fold fold)
{
    const qsizetype common = std::min(s1.size(), s2.size());
    for (qsizetype i = 0; i < common; ++i) {
        const int a = fold(static_cast<unsigned char>(s1[i]));
        const int b = fold(static_cast<unsigned char>(s2[i]));
        if (a != b)
            return a - b;
    }
    return Sign(static_cast<int>(s1.size() - s2.size()));
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::int32_t TStream::Size()
{
    // Remembers the current position so that measuring the size leaves the stream where it was.
    const std::int32_t position = Seek(0, soFromCurrent);
    const std::int32_t size = Seek(0, soFromEnd);
    Seek(position, soFromBeginning);
    return size;
}

std::int32_t TAnsiStringStream::Read(void* buffer, std::int32_t count)
{
    // A negative count, or a position at the end, reads nothing; the count is clipped to the bytes
    // left.
    const std::int32_t available = static_cast<std::int32_t>(FDataString.size()) - FPosition;
    const std::int32_t n = std::max(0, std::min(count, available));
    if (n > 0)
        std::memcpy(buffer, FDataString.constData() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int32_t TAnsiStringStream::Write(const void* buffer, std::int32_t count)
{
    if (count < 0)
        return 0;
    // The end is computed in the wider type so a write that would pass the 32-bit limit raises
    // EWriteError instead of wrapping.
    const qsizetype end = qsizetype{FPosition} + count;
    if (end > std::numeric_limits<std::int32_t>::max())
        throw EWriteError(QStringLiteral("Stream write error"));
    // The data is resized to end exactly at the written bytes. Writing 2 bytes at position 3 of a
    // 10-byte stream leaves 5 bytes.
    FDataString.resize(end);
    if (count > 0)
        std::memcpy(FDataString.data() + FPosition, buffer, static_cast<std::size_t>(count));
    FPosition = static_cast<std::int32_t>(end);
    return count;
}

// The result always lies in 0..length. With length 10, Seek(3, soFromEnd) gives 7 and Seek(-4,
// soFromBeginning) gives 0. An unknown origin keeps the position.
std::int32_t TAnsiStringStream::Seek(std::int32_t offset, std::uint16_t origin)
{
    const std::int64_t length = FDataString.size();
    std::int64_t position = FPosition;
    switch (origin) {
    case soFromBeginning:
        position = offset;
        break;
    case soFromCurrent:
        position = std::int64_t{FPosition} + offset;
        break;
    case soFromEnd:
        position = length - offset;
        break;
    default:
        break;
    }
    FPosition = static_cast<std::int32_t>(std::clamp<std::int64_t>(position, 0, length));
    return FPosition;
}

void TAnsiStringStream::SetSize(std::int32_t newSize)
{
    // A negative size counts as 0. Added bytes are zero-filled, and a position beyond the new end
    // is pulled back to it.
    newSize = std::max(0, newSize);
    const qsizetype old = FDataString.size();
    FDataString.resize(newSize);
    if (newSize > old)
        std::memset(FDataString.data() + old, 0, static_cast<std::size_t>(newSize - old));
    FPosition = std::min(FPosition, newSize);
}

QByteArray TAnsiStringStream::ReadString(std::int32_t count)
{
    // Same clipping as Read, but the bytes come back as a new array.
    const std::int32_t available = static_cast<std::int32_t>(FDataString.size()) - FPosition;
    const std::int32_t n = std::max(0, std::min(count, available));
    const QByteArray result = FDataString.mid(FPosition, n);
    FPosition += n;
    return result;
}

void TAnsiStringStream::WriteString(const QByteArray& aString)
{
    Write(aString.constData(), static_cast<std::int32_t>(aString.size()));
}

// ---------------------------------------------------------------------------------------------

TAnsiStrings::~TAnsiStrings()
{
    SetStringsAdapter(nullptr);
}

void TAnsiStrings::Assign(const TAnsiStrings& source)
{
    // Assigning a list to itself would clear the very strings it then copies.
    if (&source == this)
        return; // clearing first would lose the very strings to copy
    TAnsiStringsUpdate update(*this);
    Clear(false);
    // Settings and entries of one state of the source: a shared source is held meanwhile.
    source.UnderLock([&] {
        // The settings are copied together with their defined flags. Settings the source never set
        // stay unset here too, and take their defaults on first read.
        FDefined = source.FDefined;
        FNameValueSeparator = source.FNameValueSeparator;
        FQuoteChar = source.FQuoteChar;
        FDelimiter = source.FDelimiter;
        FLineBreak = source.FLineBreak;
        FStrictDelimiter = source.FStrictDelimiter;
        AddStrings(source);
    });
}

QByteArray TAnsiStrings::GetCommaText() const
{
    return DelimitedTextWith(',', '"');
}

QByteArray TAnsiStrings::GetDelimitedText() const
{
    return DelimitedTextWith(Delimiter(), QuoteChar());
}

// Items containing the quote, the delimiter or, unless strict, a blank or control byte are quoted
// with their quotes doubled. With ',' and '"', the items a and b c give a,"b c". An empty list
// gives an empty text, and a list of one empty item gives two quotes, so it can be read back as
// one item.
QByteArray TAnsiStrings::DelimitedTextWith(char delimiter, char quote) const
{
    const int count = Count();
    if (count == 1 && Get(0).isEmpty())
        return QByteArray(2, quote);
    const bool strict = StrictDelimiter();
    QByteArray result;
    for (int i = 0; i < count; ++i) {
        QByteArray s = Get(i);
        const bool needsQuotes = std::any_of(s.cbegin(), s.cend(), [&](char c) {
            return c == quote || c == delimiter ||
                   (!strict && IsBlankOrControl(static_cast<unsigned char>(c)));
        });
        if (needsQuotes) {
            const char q[] = {quote, quote};
            s.replace(quote, QByteArray(q, 2));
            s = quote + s + quote;
        }
        result += s;
        result += delimiter;
    }
    // Removes the delimiter after the last item; on an empty result this changes nothing.
    result.chop(1);
    return result;
}

QByteArray TAnsiStrings::GetName(int index) const
{
    const QByteArray line = Get(index);
    // The name is the part before the first separator; a line without one has an empty name.
    const qsizetype at = line.indexOf(NameValueSeparator());
    return at < 0 ? QByteArray() : line.left(at);
}

QByteArray TAnsiStrings::GetValue(const QByteArray& name) const
{
    const int index = IndexOfName(name);
    // The value starts after the length of the given name plus one separator byte, on the line
    // IndexOfName found.
    return index < 0 ? QByteArray() : Get(index).mid(name.size() + 1);
}

void TAnsiStrings::SetCommaText(const QByteArray& value)
{
    // Fixes the list's own delimiter and quote to comma and double quote, so these stay in effect
    // for later delimited reads and writes.
    SetDelimiter(',');
    SetQuoteChar('"');
    SetDelimitedText(value);
}

void TAnsiStrings::SetDelimitedText(const QByteArray& value)
{
    TAnsiStringsUpdate update(*this);
    Clear(false);
    const char delimiter = Delimiter();
    const char quote = QuoteChar();
    const bool strict = StrictDelimiter();
    // The text ends at its first zero byte.
    const qsizetype zero = value.indexOf('\0');
    const qsizetype end = zero < 0 ? value.size() : zero;
    const auto at = [&](qsizetype i) { return i < end ? static_cast<unsigned char>(value[i]) : 0; };
    const auto skipBlanks = [&](qsizetype& i) {
        if (!strict)
            while (IsBlankOrControl(at(i)))
                ++i;
    };

    qsizetype i = 0;
    skipBlanks(i);
    while (at(i) != 0) {
        QByteArray item;
        // A quoted item runs to its closing quote; any text after that quote and before the next
        // delimiter becomes a separate item.
        if (at(i) == static_cast<unsigned char>(quote)) {
            ++i;
            while (at(i) != 0) {
                if (at(i) == static_cast<unsigned char>(quote)) {
                    ++i;
                    if (at(i) != static_cast<unsigned char>(quote))
                        break; // the closing quote; a doubled one stands for itself
                }
                item += value[i++];
            }
        } else {
            const qsizetype start = i;
            // Unless strict, an unquoted item also ends at a blank or control byte. Strict mode
            // keeps blanks inside the item.
            while (at(i) != 0 && at(i) != static_cast<unsigned char>(delimiter) && (strict || at(i) > 32))
                ++i;
            item = value.mid(start, i - start);
        }
        Add(item);
        skipBlanks(i);
        // A delimiter that is the last byte adds one empty item, so "a,b," gives a, b and an empty
        // item. "a, " gives only a, because the blank sits between the delimiter and the end.
        if (at(i) != 0 && at(i) == static_cast<unsigned char>(delimiter)) {
            if (i + 1 == end)
                Add(QByteArray());
            ++i;
            skipBlanks(i);
        }
    }
}

void TAnsiStrings::SetValue(const QByteArray& name, const QByteArray& value)
{
    int index = IndexOfName(name);
    // An empty value deletes the entry; a missing name with a value appends an empty line that Put
    // then fills.
    if (!value.isEmpty()) {
        if (index < 0)
            index = Add(QByteArray());
        Put(index, name + NameValueSeparator() + value);
    } else if (index >= 0) {
        Delete(index);
    }
}

QByteArray TAnsiStrings::GetValueFromIndex(int index) const
{
    if (index < 0)
        return {};
    // The value is whatever follows the first separator, so for "k=a=b" it is "a=b". A line
    // without a separator gives its text after the first byte.
    return Get(index).mid(GetName(index).size() + 1);
}

void TAnsiStrings::SetValueFromIndex(int index, const QByteArray& value)
{
    // A negative index with a value appends a line. Its name is then read from that new, empty
    // line, so the line holds the separator and the value.
    if (!value.isEmpty()) {
        if (index < 0)
            index = Add(QByteArray());
        Put(index, GetName(index) + NameValueSeparator() + value);
    } else if (index >= 0) {
        Delete(index);
    }
}

QByteArray TAnsiStrings::GetTextStr() const
{
    // Every line, the last included, is followed by the break, so a and b give "a\r\nb\r\n".
    const QByteArray lineBreak = LineBreak();
    QByteArray text;
    const int count = Count();
    for (int i = 0; i < count; ++i) {
        text += Get(i);
        text += lineBreak;
    }
    return text;
}

void TAnsiStrings::SetTextStr(const QByteArray& value)
{
    TAnsiStringsUpdate update(*this);
    Clear(false);
    const QByteArray lineBreak = LineBreak();
    const qsizetype end = value.size();
    qsizetype i = 0;
    // With the default break, "a\r\n\nb" gives a, an empty line and b. A final line break adds no
    // empty line.
    if (lineBreak == DefaultLineBreak) {
        while (i < end) {
            const qsizetype start = i;
            while (i < end && value[i] != '\r' && value[i] != '\n')
                ++i;
            Add(value.mid(start, i - start));
            if (i < end && value[i] == '\r')
                ++i;
            if (i < end && value[i] == '\n')
                ++i;
        }
        return;
    }
    while (i < end) {
        // Any other break splits exactly at its occurrences; an empty break keeps the whole text
        // as one line.
        const qsizetype next = lineBreak.isEmpty() ? -1 : value.indexOf(lineBreak, i);
        if (next < 0) {
            Add(value.mid(i));
            return;
        }
        Add(value.mid(i, next - i));
        i = next + lineBreak.size();
    }
}

int TAnsiStrings::CompareItems(const QByteArray& s1, const QByteArray& s2) const
{
    // The base list ignores case either way; only FastMode decides between ASCII folding and the
    // locale.
    return FastMode() ? AsciiFoldedCompare(s1, s2) : LocaleCompare(s1, s2, false);
}

int TAnsiStrings::AsciiFoldedCompare(const QByteArray& s1, const QByteArray& s2)
{
    return CompareBytes(s1, s2, FoldAscii);
}

int TAnsiStrings::OrdinalCompare(const QByteArray& s1, const QByteArray& s2)
{
    return CompareBytes(s1, s2, [](unsigned char c) { return c; });
}

int TAnsiStrings::LocaleCompare(const QByteArray& s1, const QByteArray& s2, bool caseSensitive)
{
    // One collator per thread and case rule: making one is far dearer than a comparison.
    thread_local QCollator collators[2];
    thread_local bool prepared = false;
    if (!prepared) {
        collators[0].setCaseSensitivity(Qt::CaseInsensitive);
        collators[1].setCaseSensitivity(Qt::CaseSensitive);
        prepared = true;
    }
    QString t1;
    QString t2;
    const bool utf8First = DecodeUTF8OrAnsi(s1, t1);
    const bool utf8Second = DecodeUTF8OrAnsi(s2, t2);
    // Case sensitivity picks collator 1, otherwise collator 0.
    if (const int order = Sign(collators[caseSensitive ? 1 : 0].compare(t1, t2)); order != 0)
        return order;
    // The collation finds no difference between some different strings (a control character
    // more, a composed and a decomposed letter, one text in both encodings); only case may make
    // two byte strings equal, so what the collation leaves open the bytes decide.
    if (caseSensitive)
        return Sign(OrdinalCompare(s1, s2));
    if (const int order = Sign(QString::compare(t1, t2, Qt::CaseInsensitive)); order != 0)
        return order;
    // Ties are broken by the flags DecodeUTF8OrAnsi returned: when only the first text gave true
    // the result is -1, and when only the second did it is 1.
    return static_cast<int>(utf8Second) - static_cast<int>(utf8First);
}

void TAnsiStrings::AddStrings(const TAnsiStrings& strings)
{
    // One state of a shared source, held while it is read; the change is reported after the hold.
    const TAnsiStringsUpdate update(*this);
    // The source is read under its own lock, so AddValues sees one consistent state of it.
    strings.UnderLock([&] { AddValues(strings); });
}

std::unique_ptr<char[]> TAnsiStrings::GetText() const
{
    const QByteArray text = GetTextStr();
    // One more byte holds the zero terminator, which QByteArray keeps after its data; the caller
    // owns the buffer.
    auto copy = std::make_unique<char[]>(static_cast<std::size_t>(text.size()) + 1);
    std::memcpy(copy.get(), text.constData(), static_cast<std::size_t>(text.size()) + 1);
    return copy;
}

int TAnsiStrings::IndexOfName(const QByteArray& name) const
{
    const char separator = NameValueSeparator();
    const int count = Count();
    // Lines without a separator are skipped. Names are compared by CompareItems, so the list's
    // case rule applies and the first match wins.
    for (int i = 0; i < count; ++i) {
        const QByteArray line = Get(i);
        const qsizetype at = line.indexOf(separator);
        if (at >= 0 && CompareItems(line.left(at), name) == 0)
            return i;
    }
    return -1;
}

void TAnsiStrings::LoadFromFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    // The file is read in full before the list is touched, so a failed open leaves the list
    // unchanged.
    const QByteArray bytes = file.readAll();
    TAnsiStringsUpdate update(*this);
    SetTextStr(bytes);
}

void TAnsiStrings::LoadFromStream(TStream& stream)
{
    const std::int32_t size = stream.Size();
    // The stream is always read from its start, whatever its position. A short read shrinks the
    // buffer to the bytes actually read.
    stream.SetPosition(0);
    QByteArray bytes(size, Qt::Uninitialized);
    bytes.truncate(stream.Read(bytes.data(), size));
    TAnsiStringsUpdate update(*this);
    SetTextStr(bytes);
}

void TAnsiStrings::SaveToFile(const QString& fileName) const
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
    const QByteArray text = GetTextStr();
    // A short write or a failed flush raises EWriteError; the file has already been truncated at
    // that point.
    if (file.write(text) != text.size() || !file.flush())
        throw EWriteError(QStringLiteral("Stream write error"));
}

void TAnsiStrings::SaveToStream(TStream& stream) const
{
    const QByteArray text = GetTextStr();
    // A text too large for the stream's 32-bit count raises EWriteError before anything is
    // written.
    if (text.size() > std::numeric_limits<std::int32_t>::max() ||
        stream.Write(text.constData(), static_cast<std::int32_t>(text.size())) != text.size())
        throw EWriteError(QStringLiteral("Stream write error"));
}

void TAnsiStrings::SetText(const char* text)
{
    // A null pointer clears the list; otherwise the text is read up to its first zero byte.
    SetTextStr(text == nullptr ? QByteArray() : QByteArray(text));
}

// The text-form settings take their default on first use, and remember that they hold one.
template <typename T> T TAnsiStrings::Setting(T& field, TAnsiStringsDefinedFlag flag, const T& fallback) const
{
    // Reading a setting may store its default, so even const readers take the lock. The value is
    // copied inside the lock.
    T value;
    UnderLock([&] {
        if (!(FDefined & flag)) {
            field = fallback;
            FDefined |= flag;
        }
        value = field;
    });
    return value;
}

template <typename T> void TAnsiStrings::StoreSetting(T& field, TAnsiStringsDefinedFlag flag, const T& value)
{
    UnderLock([&] {
        // Storing a setting marks it defined even when the value already equals the default, so a
        // later read keeps it.
        if (field != value || !(FDefined & flag)) {
            field = value;
            FDefined |= flag;
        }
    });
}

char TAnsiStrings::Delimiter() const
{
    return Setting(FDelimiter, sdDelimiter, ',');
}

void TAnsiStrings::SetDelimiter(char value)
{
    StoreSetting(FDelimiter, sdDelimiter, value);
}

char TAnsiStrings::QuoteChar() const
{
    return Setting(FQuoteChar, sdQuoteChar, '"');
}

void TAnsiStrings::SetQuoteChar(char value)
{
    StoreSetting(FQuoteChar, sdQuoteChar, value);
}

char TAnsiStrings::NameValueSeparator() const
{
    return Setting(FNameValueSeparator, sdNameValueSeparator, '=');
}

void TAnsiStrings::SetNameValueSeparator(char value)
{
    StoreSetting(FNameValueSeparator, sdNameValueSeparator, value);
}

QByteArray TAnsiStrings::LineBreak() const
{
    return Setting(FLineBreak, sdLineBreak, DefaultLineBreak);
}

void TAnsiStrings::SetLineBreak(const QByteArray& value)
{
    StoreSetting(FLineBreak, sdLineBreak, value);
}

bool TAnsiStrings::StrictDelimiter() const
{
    return Setting(FStrictDelimiter, sdStrictDelimiter, false);
}

void TAnsiStrings::SetStrictDelimiter(bool value)
{
    StoreSetting(FStrictDelimiter, sdStrictDelimiter, value);
}

void TAnsiStrings::SetStringsAdapter(const std::shared_ptr<IAnsiStringsAdapter>& value)
{
    // The old adapter is released before the new one is referenced, and the destructor passes null
    // to release it. Setting the same adapter again releases it and references it anew.
    if (FAdapter)
        FAdapter->ReleaseStrings();
    FAdapter = value;
    if (FAdapter)
        FAdapter->ReferenceStrings(this);
}

bool TAnsiStrings::StoresStrings(const TAnsiStrings* ancestor) const
{
    // Without an ancestor, the list stores anything only when it is not empty.
    return ancestor != nullptr ? !Equals(*ancestor) : Count() > 0;
}

QStringList TAnsiStrings::WriteStringsProperty() const
{
    QStringList strings;
    const int count = Count();
    for (int i = 0; i < count; ++i) {
        QString text;
        // Items are converted from UTF-8 one by one; ReadStringsProperty converts them back.
        UTF8ToStringSafe(Get(i), text);
        strings.append(text);
    }
    return strings;
}

void TAnsiStrings::ReadStringsProperty(const QStringList& strings)
{
    TAnsiStringsUpdate update(*this);
    Clear(false);
    for (const QString& text : strings) {
        QByteArray bytes;
        StringToUTF8Safe(text, bytes);
        Add(bytes);
    }
}

// ---------------------------------------------------------------------------------------------

int TAnsiStringList::CompareItems(const QByteArray& s1, const QByteArray& s2) const
{
    // The four combinations: byte order, ASCII folding, or the locale with or without case.
    if (FastMode())
        return FCaseSensitive ? OrdinalCompare(s1, s2) : AsciiFoldedCompare(s1, s2);
    return LocaleCompare(s1, s2, FCaseSensitive);
}

void TAnsiStringList::AddStrings(const TAnsiStrings& strings)
{
    // CopyEntries may take the source's entries directly; when it declines, the base path adds
    // them one by one.
    if (!CopyEntries(strings))
        TAnsiStrings::AddStrings(strings);
}

void TAnsiStringList::Clear(bool confidentially)
{
    // No caller asks for a confidential clear (nor sets AlwaysClearConfidentially); it releases
    // the strings exactly as a plain clear does.
    static_cast<void>(confidentially);
    ClearEntries();
}

void TAnsiStringList::SetValue(const QByteArray& name, const QByteArray& value)
{
    // A sorted list raises SortedError when a value is set; an empty value only deletes, so it is
    // still allowed.
    if (FSorted && !value.isEmpty())
        SortedError();
    TAnsiStrings::SetValue(name, value);
}

void TAnsiStringList::SetValueFromIndex(int index, const QByteArray& value)
{
    if (FSorted && !value.isEmpty())
        SortedError();
    TAnsiStrings::SetValueFromIndex(index, value);
}

void TAnsiStringList::SetCaseSensitive(bool value)
{
    if (value == FCaseSensitive)
        return;
    FCaseSensitive = value;
    // Turning sorting off and on again sorts the list anew under the new case rule.
    if (FSorted) {
        SetSorted(false);
        SetSorted(true);
    }
}
