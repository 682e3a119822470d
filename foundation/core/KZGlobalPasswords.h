#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// Secrets in memory: overwriting strings before they are released, and a password that is only
// ever held enciphered.

// A byte buffer handed around by reference, as the SSH layer shares it with the library: copies
// share one buffer, so a wipe through any copy clears it for every holder.
class TDynamicByteArray
{
public:
    TDynamicByteArray() = default;
    explicit TDynamicByteArray(const QByteArray& bytes);

    std::int32_t Length() const { return FBytes ? static_cast<std::int32_t>(FBytes->size()) : 0; }
    // A fresh buffer of the new length holding the old bytes; other holders keep the old one.
    void SetLength(std::int32_t length);
    std::uint8_t* Data() { return FBytes ? FBytes->data() : nullptr; }
    const std::uint8_t* Data() const { return FBytes ? FBytes->data() : nullptr; }
    std::uint8_t& operator[](std::int32_t index);
    QByteArray ToByteArray() const;

private:
    std::shared_ptr<std::vector<std::uint8_t>> FBytes;
};

// The wipes overwrite in place and never shorten or release; the caller releases afterwards.
// A string that another variable shares (or a constant) is left untouched, so wiping one copy
// never changes text that someone else still holds.
void WipeString(QString& s);        // every unit becomes U+2020
void WipeAnsiString(QByteArray& a); // every byte becomes a blank
void WipeRawByteString(QByteArray& r);
void WipeByteArray(TDynamicByteArray& b); // every byte becomes a blank, shared or not

// A secret held only as cipher text under its own random key. Text is stored as UTF-8; every
// plain temporary is wiped before release. No lock: one value belongs to one thread at a time.
class TPasswordString
{
public:
    TPasswordString() = default;
    TPasswordString(const QString& u);    // NOLINT(google-explicit-constructor): used as a value
    TPasswordString(const QByteArray& a); // NOLINT(google-explicit-constructor)

    // A fresh random key; the value is dropped.
    void Init();
    // An empty value keeps the key.
    void SetStr(const QByteArray& a);
    void SetStr(const QString& u);

    QByteArray GetAnsiString() const;
    // UTF-8 when the bytes are valid UTF-8, else Windows-1252.
    QString GetUnicodeString() const;
    QString GetString() const { return GetUnicodeString(); }
    operator QString() const { return GetUnicodeString(); } // NOLINT(google-explicit-constructor)
    operator QByteArray() const { return GetAnsiString(); } // NOLINT(google-explicit-constructor)
    void DecryptInto(QString& u) const { u = GetUnicodeString(); }
    void DecryptInto(QByteArray& a) const { a = GetAnsiString(); }

    bool isEmpty() const { return FData.isEmpty(); }
    // UTF-16 code units of the value.
    std::int32_t Length() const;
    // The running CRC-32 hook over the plain bytes, started at 0xFFFFFFFF and not inverted; 0 when
    // empty.
    std::uint32_t GetCRC32() const;
    // Wipes key and cipher text (unless a copy shares them) and empties both.
    void Free();

    const QByteArray& Key() const { return FKey; }
    const QByteArray& CipherText() const { return FData; }

    friend bool operator==(const TPasswordString& a, const TPasswordString& b);
    friend bool operator==(const TPasswordString& a, const QString& b);
    friend bool operator==(const TPasswordString& a, const QByteArray& b);

private:
    QByteArray FData;
    QByteArray FKey;
};
