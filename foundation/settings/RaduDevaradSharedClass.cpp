/*
 * Encrypts and decrypts the secrets kept in settings, caches the keys for that, and holds the
 * settings password, the credential vault and part of the program-settings object.
 * EncryptSettingString pads a value, gets a key and frame letter from GetEncryptionKeyForType,
 * AES-encrypts, encodes and frames it as prefix, letter, encoded blob and two checksums;
 * DecryptSettingStringCore checks that frame, picks the key by the letter, tries fallback keys and
 * strips the padding. The keys come from the machine GUID, the user SID, the settings password or
 * a predefined key, and live in one process-wide TKeyCaches guarded by its mutexes. Every settings
 * read, write and delete here goes through the replaceable SettingsValueStore, and vault handles
 * record whether a secret sits in the credential store or in the "Vault" section.
 */
#include "foundation/settings/RaduDevaradSharedClass.h"

#include "foundation/core/AnsiStrUtils.h"
#include "foundation/core/Hex.h"
#include "foundation/core/IEDproc.h"
#include "foundation/core/KZAnsiStringUtils.h"
#include "foundation/core/KZCheckpoints.h"
#include "foundation/core/KZETagUtils.h"
#include "foundation/core/KZFilenameTools.h"
#include "foundation/core/KZPromises.h"
#include "foundation/settings/KZScrambler.h"
#include "foundation/settings/KZSettingsAES.h"
#include "foundation/settings/KZSharedKey.h"
#include "foundation/settings/KZUserSID.h"
#include "foundation/settings/KZUtils.h"
#include "foundation/settings/KZUtilsSettings.h"
#include "platform/credentials/CredentialStore.h"

#include <QCoreApplication>
#include <QThread>
#include <QUuid>

#include <mutex>
#include <thread>

// ---------------------------------------------------------------------------------------------
// Encryption of stored secrets

namespace {

// Every framed value starts with these four bytes; the byte after them is the key letter Z, U, P
// or Q.
const QByteArray Prefix("XAMG");
// Both checksums are written as exactly eight hex digits, so the frame's tail has a fixed width.
constexpr qsizetype ChecksumDigits = 8;
// Prefix, key letter and the two checksums.
constexpr qsizetype FrameLength = 5 + 2 * ChecksumDigits;

// The fixed material of the key texts; stored values depend on them.
const QString MachineKeySalt = QStringLiteral("RQVK");
// Goes before the password bytes in the key material; changing it or the suffix changes every
// password-derived key, so stored P and Q values would no longer decrypt.
const QByteArray PasswordKeySalt("ZXQLW");
const QByteArray PasswordKeySuffix("!#%&*+-=\xA7");

// CRC32 through the hook with a starting value of 0xFFFFFFFF; CheckPromise is called on the hook
// before it is used.
std::uint32_t Checksum(const QByteArray& a)
{
    CheckPromise(CRC32Hook);
    return CRC32Hook(a.constData(), static_cast<std::int32_t>(a.size()), 0xFFFFFFFF);
}

// Fixed eight hex digits, so IsFramed and the decoder can slice the checksums off the end by
// position.
QByteArray ChecksumText(const QByteArray& a)
{
    return IntToHexA(Checksum(a), ChecksumDigits);
}

// Converts through StringToAnsiBytes, so key material depends on that conversion and not on UTF-8.
QByteArray AnsiBytes(const QString& s)
{
    QByteArray a;
    StringToAnsiBytes(s, a);
    return a;
}

// Base64 of the computed-filler scramble of the material; the material is wiped.
TPasswordString KeyFromMaterial(QByteArray& material)
{
    // The key is built from the Base64 text before the three buffers are wiped, so wiping never
    // reaches the returned key.
    QByteArray scrambled = ScrambleString(material, false);
    QByteArray text = Base64EncodeA(scrambled);
    const TPasswordString key(text);
    WipeAnsiString(material);
    WipeAnsiString(scrambled);
    WipeAnsiString(text);
    return key;
}

// The value, filler of printable characters and one count byte "0" + filler count; a value
// shorter than 50 bytes becomes 51 to 60 bytes long.
QByteArray PadPlainText(const QByteArray& value)
{
    const qsizetype length = value.size();
    // Example: a 10-byte value with RandomBelow(10) giving 3 gets 43 filler bytes and one count
    // byte, 54 in all; a value of 50 bytes or more gets only 0 to 9 filler bytes.
    const qsizetype filler = length < 50 ? RandomBelow(10) + 50 - length : RandomBelow(10);
    QByteArray padded;
    padded.reserve(length + filler + 1);
    padded.append(value);
    for (qsizetype i = 0; i < filler; ++i)
        padded.append(static_cast<char>(RandomBelow(95) + 32));
    // The count byte lies between '0' and '0' + 58 here, since empty values never reach padding;
    // StripPadding accepts up to '0' + 59.
    padded.append(static_cast<char>('0' + filler));
    return padded;
}

// Removes the filler the count byte names; a count beyond the text leaves nothing.
void StripPadding(QByteArray& plain)
{
    if (plain.isEmpty())
        return;
    // The last byte is the count byte; one outside '0' to '0' + 59 means the text carries no
    // padding and is left whole.
    const int c = static_cast<unsigned char>(plain.back());
    if (c < '0' || c > '0' + 59)
        return;
    // The count byte itself goes too: with a last byte of '0' + 43, 44 bytes are removed, so a
    // 54-byte text keeps its first 10.
    const qsizetype remove = c - '0' + 1;
    if (remove > plain.size()) {
        WipeAnsiString(plain);
        plain.clear();
        return;
    }
    // Blanks over the filler only when the bytes are not shared with another QByteArray, so no
    // other copy is altered.
    if (plain.isDetached())
        std::fill(plain.end() - remove, plain.end(), ' ');
    plain.truncate(plain.size() - remove);
}

// Logs the stored framed text, never the plain text, and only when this thread has a log.
void LogDecryptFailure(const QByteArray& value, const QString& reason, bool withEmptyLine)
{
    if (!GetLogForThisThread())
        return;
    WriteVerboseLogLine(QStringLiteral("Unable to decrypt ") + QString::fromLatin1(value) +
                        QStringLiteral(": ") + reason);
    if (withEmptyLine)
        WriteVerboseLogLine(QString());
}

// The process-wide caches; several threads may fill them at once.
struct TKeyCaches
{
    // Guards every field below except the once flag; held only briefly, never while the registry
    // is read or a dialog shown.
    std::mutex Lock;
    // Held while the machine GUID is found or made, so two threads never make two GUIDs.
    std::mutex GuidLock;
    // The system's machine GUID, or the replacement one kept in HKEY_CURRENT_USER.
    QString MachineGuid;
    TPasswordString MachineKey;
    // Set after the first SID lookup even when it gave nothing, so an empty SID is not looked up
    // again.
    bool SIDRead = false;
    QString UserSID;
    TPasswordString UserSIDKey;
    // Derived from the settings password; ClearPasswordAESKeyCache empties it whenever the
    // password may have changed.
    TPasswordString PasswordKey;
    // Lets LoadKnownUserSIDs read the registry list only once per caches object; a fresh object
    // from ReleaseSettingsKeyCaches reads it again.
    std::once_flag KnownSIDsLoaded;
    // No machine id, and the replacement GUID could not be kept: no machine key for this process.
    bool MachineGuidNotKept = false;
};

std::unique_ptr<TKeyCaches>& CachesSlot()
{
    // Made on first use; ReleaseSettingsKeyCaches replaces the object as a whole instead of
    // clearing its fields.
    static std::unique_ptr<TKeyCaches> caches = std::make_unique<TKeyCaches>();
    return caches;
}

// Guards only the pointer in CachesSlot, not the contents of the caches.
std::mutex CachesSlotLock;

// The lock covers reading the current pointer; the fields are then guarded by the object's own
// Lock.
TKeyCaches& Caches()
{
    const std::lock_guard lock(CachesSlotLock);
    return *CachesSlot();
}

// Per thread: SetOtherMachineKey on one thread does not affect another thread's decryption or
// encryption.
thread_local TPasswordString OtherMachineKey;

// Maps a frame letter to its key; the frame admits only Z, U, P and Q, so the default case serves
// Q with the same predefined key that encryption uses.
TPasswordString KeyForLetter(char letter)
{
    switch (letter) {
    case 'Z':
        return GetMachineGUIDKey();
    case 'U':
        return GetUserSIDKey();
    case 'P':
        return GetPasswordAESKey();
    default:
        return MakeKeyFromPassword(TPasswordString(GetPredefinedKey()));
    }
}

// The plain text under key when its checksum is the expected one; else empty.
QByteArray DecryptWithKey(const QByteArray& blob, const TPasswordString& key, std::uint32_t expected)
{
    // An empty key gives empty without trying to decrypt, so a missing key reads as a wrong key.
    if (key.isEmpty())
        return {};
    QByteArray plain = AESDecryptString(blob, key, true);
    // The expected checksum is the one taken over the padded plain text at encryption, so output
    // from a wrong key is rejected instead of returned.
    if (!plain.isEmpty() && Checksum(plain) == expected)
        return plain;
    WipeAnsiString(plain);
    return {};
}

// The default store: raw reads, writes and deletes through the registry-string facade with
// decoding and encoding off, plus the settings file name and registry key for messages.
TSettingsValueStore FacadeValueStore()
{
    return {
        [](const QString& section, const QByteArray& name) {
            return ReadRegistryStringA(name, false, section);
        },
        [](const QString& section, const QByteArray& name, const QByteArray& value) {
            WriteRegistryStringA(name, value, false, section);
        },
        [](const QString& section, const QByteArray& name) { DeleteRegistryString(name, section); },
        [] {
            // Empty when this thread has no settings INI file, which LoadSMTPSettings takes to
            // mean the settings live in the registry.
            const TKZCustomINIFile* ini = ThreadSettingsIni();
            return ini != nullptr ? ini->FileName() : QString();
        },
        SettingsKeyName,
    };
}

// The 64-bit view of HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER; the system machine GUID is read from
// the former.
QString ReadKeySourceValue(bool localMachine, const QString& key, const QString& name)
{
    return DirectReadRegistryString(key, name, localMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
                                    KEY_WOW64_64KEY);
}

// Writes go only to HKEY_CURRENT_USER, so a replacement GUID or list is kept per user.
bool WriteKeySourceValue(const QString& key, const QString& name, const QString& value)
{
    return DirectWriteRegistryString(key, name, value, HKEY_CURRENT_USER, KEY_WOW64_64KEY);
}

} // namespace

// One store per process, returned by reference so it can be replaced; RestoreSettingsValueStore
// puts the facade back.
TSettingsValueStore& SettingsValueStore()
{
    static TSettingsValueStore store = FacadeValueStore();
    return store;
}

void RestoreSettingsValueStore()
{
    SettingsValueStore() = FacadeValueStore();
}

// Same pattern as the value store: replaceable, and RestoreKeySourceRegistry puts the two registry
// functions back.
TKeySourceRegistry& KeySourceRegistry()
{
    static TKeySourceRegistry registry{ReadKeySourceValue, WriteKeySourceValue};
    return registry;
}

void RestoreKeySourceRegistry()
{
    KeySourceRegistry() = {ReadKeySourceValue, WriteKeySourceValue};
}

namespace {

// The frame of a stored value as the reader takes it: the prefix, a key letter and the checksum of
// the encoded blob agree. value is trimmed.
bool IsFramed(const QByteArray& value)
{
    // Example: a 30-byte value has its encoded blob at bytes 5 to 13, the plain-text checksum at
    // 14 to 21 and the blob's checksum at 22 to 29; n must exceed 21 so the blob has at least one
    // byte.
    const qsizetype n = value.size();
    return n > FrameLength && value.startsWith(Prefix) && QByteArray("ZUPQ").contains(value[4]) &&
           Checksum(value.mid(5, n - FrameLength)) ==
               Hex8ToLongWord(QByteArrayView(value).sliced(n - ChecksumDigits));
}

} // namespace

bool IsEncryptedSettingString(const QByteArray& value)
{
    // The size and prefix tests on the untrimmed value are cheap; only then is the trimmed value
    // checked in full.
    return value.size() > 20 && value.startsWith(Prefix) && IsFramed(TrimA(value));
}

namespace {

// Shared by the one-time warning in GetMachineGUIDText and the exception in MachineKeyToStore.
const QString MachineGuidNotKeptText = QStringLiteral(
    "This computer has no machine id, and the machine GUID made in its place cannot be kept in the "
    "registry (HKEY_CURRENT_USER\\SOFTWARE\\Quorvanta, value MachineGuidReplacement).");

// Made when the system has no machine id; kept only when it reads back as written.
QString MakeReplacementGuid(TKeySourceRegistry& registry)
{
    const QString name = QStringLiteral("MachineGuidReplacement");
    // An upper-case GUID in braces, created fresh on each call.
    QString guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    // Kept only when the write succeeds and the value reads back unchanged; otherwise empty, which
    // the caller records as not kept.
    if (!registry.Write(QuorvantaKey, name, guid) || registry.Read(false, QuorvantaKey, name) != guid)
        guid.clear();
    return guid;
}

} // namespace

// Looks in order for the system MachineGuid, then a replacement kept earlier, then makes a new
// replacement; GuidLock serialises the whole search, and Lock is taken inside it only for the
// cached fields.
QString GetMachineGUIDText()
{
    TKeyCaches& caches = Caches();
    QString guid;
    {
        const std::lock_guard guidLock(caches.GuidLock);
        {
            const std::lock_guard lock(caches.Lock);
            // Once a GUID could not be kept, later calls return empty at once without retrying
            // until ReleaseSettingsKeyCaches makes fresh caches.
            if (!caches.MachineGuid.isEmpty() || caches.MachineGuidNotKept)
                return caches.MachineGuid;
        }
        TKeySourceRegistry& registry = KeySourceRegistry();
        guid = registry.Read(true, MachineGuidKey, QStringLiteral("MachineGuid"));
        if (guid.isEmpty())
            guid = registry.Read(false, QuorvantaKey, QStringLiteral("MachineGuidReplacement"));
        if (guid.isEmpty())
            guid = MakeReplacementGuid(registry);
        const std::lock_guard lock(caches.Lock);
        caches.MachineGuid = guid;
        caches.MachineGuidNotKept = guid.isEmpty();
    }
    // Told once, outside the locks: the dialog may take its time.
    if (guid.isEmpty() && ShowInfoOrWarningHook != nullptr)
        ShowInfoOrWarningHook(MachineGuidNotKeptText + QStringLiteral("\r\n\r\nPasswords cannot be saved "
                                                                      "until it can; those saved before are "
                                                                      "left as they are."),
                              false);
    return guid;
}

// Deterministic: the same GUID always gives the same key, so values stored under letter Z decrypt
// on every start on that machine.
TPasswordString DeriveMachineGUIDKey(const QString& guid)
{
    QByteArray material = AnsiBytes(MachineKeySalt + guid);
    return KeyFromMaterial(material);
}

// The key is derived outside the lock; if another thread stored one first, that one is kept and
// returned, and both come from the same cached GUID.
TPasswordString GetMachineGUIDKey()
{
    TKeyCaches& caches = Caches();
    {
        const std::lock_guard lock(caches.Lock);
        if (!caches.MachineKey.isEmpty())
            return caches.MachineKey;
    }
    const QString guid = GetMachineGUIDText();
    if (guid.isEmpty())
        return {};
    const TPasswordString key = DeriveMachineGUIDKey(guid);
    const std::lock_guard lock(caches.Lock);
    if (caches.MachineKey.isEmpty())
        caches.MachineKey = key;
    return caches.MachineKey;
}

// The material joins the salt, the SID, a "|" and the machine key text, so a U key differs both
// per user and per machine.
TPasswordString DeriveUserSIDKey(const QString& sid)
{
    if (sid.isEmpty())
        return {};
    // The key holds the machine key: without one that is kept, there is none.
    QString machineKey = GetMachineGUIDKey().GetUnicodeString();
    if (machineKey.isEmpty())
        return {};
    QByteArray material = AnsiBytes(MachineKeySalt + sid + QLatin1Char('|') + machineKey);
    WipeString(machineKey);
    return KeyFromMaterial(material);
}

// An empty key is returned without retrying when the SID was already read as empty.
TPasswordString GetUserSIDKey()
{
    TKeyCaches& caches = Caches();
    QString sid;
    {
        const std::lock_guard lock(caches.Lock);
        if (!caches.UserSIDKey.isEmpty() || (caches.SIDRead && caches.UserSID.isEmpty()))
            return caches.UserSIDKey;
        if (caches.SIDRead)
            sid = caches.UserSID;
    }
    if (sid.isEmpty()) {
        sid = GetCurrentUserSID();
        const std::lock_guard lock(caches.Lock);
        // The SID of the first thread that asks stays.
        if (!caches.SIDRead) {
            caches.SIDRead = true;
            caches.UserSID = sid;
        }
        sid = caches.UserSID;
    }
    const TPasswordString key = DeriveUserSIDKey(sid);
    const std::lock_guard lock(caches.Lock);
    if (caches.UserSIDKey.isEmpty())
        caches.UserSIDKey = key;
    return caches.UserSIDKey;
}

// An empty password gives an empty key, which GetEncryptionKeyForType treats as no key.
TPasswordString MakeKeyFromPassword(const TPasswordString& password)
{
    if (password.isEmpty())
        return {};
    QByteArray plain = password.GetAnsiString();
    QByteArray material = PasswordKeySalt + plain + PasswordKeySuffix;
    WipeAnsiString(plain);
    return KeyFromMaterial(material);
}

// Built from fixed parameters, so it gives the same bytes on each call; values stored with letter
// Q depend on every number here.
QByteArray GetPredefinedKey()
{
    TSharedParameters params;
    InitSharedParameters(params, 40);
    SetSharedSection(params, 0, 1803277921, {3, 5, 1, 4});
    SetSharedSection(params, 1, -912473021, {2, 0, 5, 3});
    SetSharedSection(params, 2, 447129803, {4, 1, 3, 0});
    SetSharedSection(params, 3, 2036481127, {5, 2, 0, 1});
    SetSharedSection(params, 4, -1500923347, {1, 4, 2, 5});
    SetSharedSection(params, 5, 98234117, {0, 3, 4, 2});
    SetSharedSection(params, 6, 1290045583, {3, 0, 2, 4});
    SetSharedSection(params, 7, -66012979, {5, 1, 4, 0});
    SetSharedSection(params, 8, 731958113, {2, 4, 0, 3});
    SetSharedSection(params, 9, -1987766501, {4, 5, 3, 1});
    return BuildSharedKey(params);
}

// When no password is set, it prompts first, with acceptCurrent so a password set meanwhile by
// another thread is taken as it is.
TPasswordString GetPasswordAESKey()
{
    {
        TKeyCaches& caches = Caches();
        const std::lock_guard lock(caches.Lock);
        if (!caches.PasswordKey.isEmpty())
            return caches.PasswordKey;
    }
    // No lock is held while the prompt is shown: other threads may need the caches meanwhile.
    if (GetSettingsEncryptionPassword().isEmpty())
        PromptForSettingsEncryptionPassword(false, false, true, QStringLiteral("GetPasswordAESKey"));
    const TPasswordString password = GetSettingsEncryptionPassword();
    // No password, for example after a canceled prompt, gives an empty key; encryption then falls
    // back to the machine key.
    if (password.isEmpty())
        return {};
    const TPasswordString key = MakeKeyFromPassword(password);
    TKeyCaches& caches = Caches();
    const std::lock_guard lock(caches.Lock);
    if (caches.PasswordKey.isEmpty())
        caches.PasswordKey = key;
    return caches.PasswordKey;
}

// Called whenever the password changes or is checked, so the next P key is derived from the
// current password.
void ClearPasswordAESKeyCache()
{
    TKeyCaches& caches = Caches();
    const std::lock_guard lock(caches.Lock);
    caches.PasswordKey.Free();
}

TPasswordString GetOtherMachineKey()
{
    return OtherMachineKey;
}

void SetOtherMachineKey(const TPasswordString& key)
{
    // Affects only the calling thread, since OtherMachineKey is thread-local.
    OtherMachineKey = key;
}

TThreadsafeStringList& KnownUserSIDs()
{
    static TThreadsafeStringList list(QStringLiteral("KnownUserSIDs"));
    return list;
}

namespace {

// The registry value is a comma-separated list; "A, B,," gives the two entries "A" and "B", since
// blanks are trimmed and empty parts skipped.
void LoadKnownUserSIDs()
{
    std::call_once(Caches().KnownSIDsLoaded, [] {
        const QString text = KeySourceRegistry().Read(false, QuorvantaKey, QStringLiteral("KnownUserSIDs"));
        TThreadsafeStringList& list = KnownUserSIDs();
        list.Clear();
        for (const QString& sid : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
            list.Add(sid.trimmed());
    });
}

} // namespace

// Swaps in fresh caches under the slot lock and wipes the old keys afterwards, so the next use
// reads the GUID, SID, known SIDs and password key again.
void ReleaseSettingsKeyCaches()
{
    std::unique_ptr<TKeyCaches> old;
    {
        const std::lock_guard lock(CachesSlotLock);
        old = std::exchange(CachesSlot(), std::make_unique<TKeyCaches>());
    }
    old->MachineKey.Free();
    old->UserSIDKey.Free();
    old->PasswordKey.Free();
    KnownUserSIDs().Clear();
}

namespace {

// The machine key for a value about to be stored. Without a machine GUID that is kept it raises:
// a value stored under a key the next start will not have would be lost.
TPasswordString MachineKeyToStore()
{
    // Raising here stops the value from being stored under a key that would not exist on the next
    // start.
    TPasswordString key = GetMachineGUIDKey();
    if (key.isEmpty())
        throw SoftException(QStringLiteral("A password cannot be saved. ") + MachineGuidNotKeptText);
    return key;
}

} // namespace

// ewsDefault takes the program's current type; each branch sets both the key and the five-byte
// prefix whose last byte tells the reader which key to use.
void GetEncryptionKeyForType(TSettingsEncryptionType kind, QByteArray& prefix, TPasswordString& key)
{
    tProgramSettings& settings = ProgramSettings();
    if (kind == ewsDefault)
        kind = settings.SettingsEncryptionType.load();
    switch (kind) {
    case ewsUserSID:
        key = GetUserSIDKey();
        // With a user SID key, the value is framed with U and can be read only where that user's
        // SID and the machine key match.
        if (!key.isEmpty()) {
            prefix = Prefix + 'U';
            return;
        }
        // No SID key: the machine key is used, and the setting is switched to MachineGUID only if
        // it still says UserSID, so a change made meanwhile by another thread is kept.
        key = MachineKeyToStore();
        {
            TSettingsEncryptionType expected = ewsUserSID;
            settings.SettingsEncryptionType.compare_exchange_strong(expected, ewsMachineGUID);
        }
        prefix = Prefix + 'Z';
        return;
    case ewsPassword:
        // An empty password key falls through to the machine key at the end, framed with Z.
        key = GetPasswordAESKey();
        if (!key.isEmpty()) {
            prefix = Prefix + 'P';
            return;
        }
        break;
    case ewsPredefinedPassword:
        key = MakeKeyFromPassword(TPasswordString(GetPredefinedKey()));
        prefix = Prefix + 'Q';
        return;
    case ewsOtherMachineGUID:
        // Framed with Z, so it decrypts where this key is the machine key, or on a thread whose
        // OtherMachineKey holds it.
        key = OtherMachineKey;
        prefix = Prefix + 'Z';
        return;
    default:
        break;
    }
    // Legacy, plain text and any other type land here: the machine key with letter Z, or an
    // exception without a kept machine GUID.
    key = MachineKeyToStore();
    prefix = Prefix + 'Z';
}

QByteArray EncryptSettingString(const QByteArray& value, TSettingsEncryptionType kind)
{
    // An empty or already framed value comes back unchanged, so encrypting twice leaves a single
    // layer.
    if (value.isEmpty() || IsEncryptedSettingString(value))
        return value;
    if (kind == ewsDefault)
        kind = ProgramSettings().SettingsEncryptionType.load();
    switch (kind) {
    case ewsLegacy:
        return ScrambleString(value, true);
    case ewsPlainText:
        return value;
    // The value is dropped: callers store empty for it.
    case ewsRemoveCredentials:
        return {};
    default:
        break;
    }
    CP(QStringLiteral("ERBS10"));
    // Padding hides the exact length; the checksum below is taken over this padded text, which the
    // reader compares after decrypting.
    QByteArray padded = PadPlainText(value);
    QByteArray prefix;
    TPasswordString key;
    GetEncryptionKeyForType(kind, prefix, key);
    QByteArray blob = AESEncryptString(padded, key, true);
    bool ok = false;
    QByteArray encoded;
    // The program's own encoding is tried first, Base64 when it fails; the reader tries them in
    // the same order.
    KZEncodeXY(blob, SettingsEncoding, ok, encoded);
    if (!ok)
        encoded = blob.toBase64();
    WipeAnsiString(blob);
    CP(QStringLiteral("ERBS11"));
    CheckPromise(CRC32Hook);
    const QByteArray h1 = ChecksumText(padded);
    WipeAnsiString(padded);
    // Example: a 40-byte encoded blob gives 5 + 40 + 8 + 8 = 61 bytes in all.
    return prefix + encoded + h1 + ChecksumText(encoded);
}

QByteArray DecryptSettingStringCore(const QByteArray& value, bool& recognised)
{
    // Stays false unless the frame is valid, so a value with the prefix but a bad outer checksum
    // is logged and then treated by the caller as not encrypted.
    recognised = false;
    const QByteArray v = TrimA(value);
    if (v.size() <= FrameLength || !v.startsWith(Prefix) || !QByteArray("ZUPQ").contains(v[4]))
        return {};
    if (!IsFramed(v)) {
        LogDecryptFailure(v, QStringLiteral("outer checksum mismatch"), false);
        return {};
    }
    recognised = true;
    const qsizetype n = v.size();
    const QByteArray encoded = v.mid(5, n - FrameLength);
    bool ok = false;
    QByteArray blob;
    KZDecodeXY(encoded, SettingsEncoding, ok, blob);
    if (!ok || blob.isEmpty())
        blob = QByteArray::fromBase64(encoded);
    // A blob neither decoder can read gives empty while recognised stays true, so
    // DecryptSettingString returns empty and not the stored text.
    if (blob.isEmpty())
        return {};
    // The first of the two checksums, taken over the padded plain text.
    const std::uint32_t expected =
        Hex8ToLongWord(QByteArrayView(v).sliced(n - 2 * ChecksumDigits, ChecksumDigits));
    const char letter = v[4];
    // The key for the frame letter is tried first; the fallbacks below run only when it fails.
    QByteArray plain = DecryptWithKey(blob, KeyForLetter(letter), expected);
    // A Z value may have been stored under the key this thread set with SetOtherMachineKey.
    if (plain.isEmpty() && letter == 'Z' && !OtherMachineKey.isEmpty())
        plain = DecryptWithKey(blob, OtherMachineKey, expected);
    // A U value may belong to another known user; each SID's key is tried until one gives the
    // expected checksum.
    if (plain.isEmpty() && letter == 'U') {
        LoadKnownUserSIDs();
        TThreadsafeStringList& sids = KnownUserSIDs();
        for (int i = 0; plain.isEmpty() && i < sids.GetCount(); ++i)
            plain = DecryptWithKey(blob, DeriveUserSIDKey(sids.Get(i)), expected);
    }
    WipeAnsiString(blob);
    // The failure is logged only after every key has been tried.
    if (plain.isEmpty()) {
        LogDecryptFailure(v, QStringLiteral("checksum mismatch, possibly incorrect encryption key"), true);
        return {};
    }
    StripPadding(plain);
    return plain;
}

// keepIfNotEncrypted returns unframed text as is; clearIfNotEncrypted returns empty for it, which
// the vault uses so unframed text is never taken as a secret.
QByteArray DecryptSettingString(const QByteArray& value, bool keepIfNotEncrypted, bool clearIfNotEncrypted)
{
    if (value.isEmpty())
        return {};
    bool recognised = false;
    QByteArray result = DecryptSettingStringCore(value, recognised);
    if (!recognised) {
        if (clearIfNotEncrypted)
            return {};
        // Only a legacy scramble is unscrambled: any other text is what was stored.
        return keepIfNotEncrypted || !IsScrambledString(value) ? value : UnscrambleString(value);
    }
    // A value encrypted once more by mistake: one further round, no deeper.
    if (IsEncryptedSettingString(result)) {
        bool innerRecognised = false;
        QByteArray inner = DecryptSettingStringCore(result, innerRecognised);
        if (innerRecognised) {
            WipeAnsiString(result);
            return inner;
        }
    }
    // A recognised value that failed to decrypt comes back empty, never as the stored text.
    return result;
}

QByteArray EncryptPasswordString(const TPasswordString& value, TSettingsEncryptionType kind)
{
    // The plain copy is wiped once encrypted; the result is the framed text or what the chosen
    // type gives.
    QByteArray plain = value.GetAnsiString();
    QByteArray result = EncryptSettingString(plain, kind);
    WipeAnsiString(plain);
    return result;
}

bool DecryptToPasswordString(const QByteArray& value, TPasswordString& result, bool keepIfNotEncrypted)
{
    // Returns true in every case; a value that cannot be decrypted leaves result empty.
    QByteArray plain = DecryptSettingString(value, keepIfNotEncrypted, false);
    result.SetStr(plain);
    WipeAnsiString(plain);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The program-settings object

TSettingsEncryptionType tProgramSettings::SettingsEncryptionTypeExceptLegacy() const
{
    // Legacy is reported as MachineGUID, so callers of this getter never get the legacy scramble.
    const TSettingsEncryptionType kind = SettingsEncryptionType.load();
    return kind == ewsLegacy ? ewsMachineGUID : kind;
}

tProgramSettings& ProgramSettings()
{
    // One settings object per process, created on first use.
    static tProgramSettings settings;
    return settings;
}

// A copy of FLogTransferDetails made by InternalFillFields, so it can be read without the settings
// object.
std::atomic<bool> GlobalLogTransferDetails{false};

namespace {

const QString MainSection = QStringLiteral("Main");
const QString VaultSection = QStringLiteral("Vault");

// Every read, write and delete here goes through SettingsValueStore, so replacing the store
// redirects all of them.
QByteArray ReadValue(const QString& section, const QByteArray& name)
{
    return SettingsValueStore().Read(section, name);
}

// Names are plain bytes; text values are stored and read as UTF-8.
QString ReadText(const QString& section, const char* name)
{
    return QString::fromUtf8(ReadValue(section, QByteArray(name)));
}

void WriteValue(const QString& section, const QByteArray& name, const QByteArray& value)
{
    SettingsValueStore().Write(section, name, value);
}

void WriteText(const QString& section, const char* name, const QString& value)
{
    WriteValue(section, QByteArray(name), value.toUtf8());
}

void DeleteValue(const QString& section, const QByteArray& name)
{
    SettingsValueStore().Delete(section, name);
}

// Without a warning hook the text is dropped silently.
void Warn(const QString& text)
{
    if (ShowInfoOrWarningHook != nullptr)
        ShowInfoOrWarningHook(text, false);
}

// The user folder names of the settings object, beside it as the family keeps them.
struct TUserFolderState
{
    std::mutex Lock;
    // Given by GetUserFolderNames until a list has been loaded; then the first loaded name.
    QString DefaultName = QStringLiteral("Users");
    // True when more than one user folder name was loaded.
    bool SeveralNames = false;
};

TUserFolderState& UserFolderState()
{
    static TUserFolderState state;
    return state;
}

} // namespace

// Sets only these three fields; PromptForSettingsEncryptionPassword calls it again once a password
// that was needed has been given.
void tProgramSettings::LoadSettings()
{
    CP(QStringLiteral("LdSt"));
    FixZeroedSettings = false;
    SyncThreadPriority = QThread::NormalPriority;
    DrawingFormat = QStringLiteral(".png");
    CP(QStringLiteral("LdStX"));
}

void tProgramSettings::SaveSettings(bool) {}

void tProgramSettings::SetCfgFilePermissions() {}

void tProgramSettings::SetLogFolderPermissions() {}

void tProgramSettings::InternalApplySettings() {}

void tProgramSettings::CheckIfDebugLoggingNeedsToBeReset() {}

std::int64_t tProgramSettings::GetEmailOptCode() const
{
    return 0;
}

void tProgramSettings::InternalFillFields()
{
    // Example: LogOptCode 35 (binary 100011) gives FLoggingKind 3 from the low four bits and only
    // FLogTiming from bit 5; bits 4 to 19 each feed one flag.
    const auto bit = [this](int n) { return ((LogOptCode >> n) & 1) != 0; };
    FLoggingKind = LogOptCode & 15;
    FAbbreviatedLogs = bit(4);
    FLogTiming = bit(5);
    FIPLogging = bit(6);
    FLogSmartTracking = bit(7);
    FLogFileList = bit(8);
    FDetailedSecurityLogging = bit(9);
    FLogTimestamps = bit(10);
    FLogShares = bit(11);
    FLogSyntheticDetails = bit(12);
    FLogTimingDetails = bit(13);
    FDeleteNothingToDoLogs = bit(14);
    FLogSpeedLimit = bit(15);
    FWithThreadCPHistory = bit(16);
    FOutputFileListings = bit(17);
    FLogTransferDetails = bit(18);
    FLogProfileChanges = bit(19);
    TempPath.SetString(TempEnvValue.GetString());
    // The family's extension of incomplete files; none in this program.
    IncompleteExtension.SetReadOnlyString(QString(), false);
    GlobalLogTransferDetails = FLogTransferDetails;
    // Low four bits of zero mean no CPU chosen among them, so all eight are allowed: 48 becomes
    // 255, 49 is kept.
    if ((CPUAffinity & 15) == 0)
        CPUAffinity = 255;
    MaxBufferMemoryForMultiUploads = 314572800;
}

void tProgramSettings::NotifyLogOptChanged()
{
    // Stored as text with five decimals in section Main so the time survives restarts.
    LogOptChangedUTC = NowUTC();
    QString text;
    FloatToStrWidth(0, 5, text, LogOptChangedUTC);
    WriteText(MainSection, "LogOptChangedUTC", text);
}

void tProgramSettings::ClearStrings()
{
    // Each thread-safe string is set empty through its setter; the plain strings are cleared
    // directly.
    for (TThreadSafeUnicodeString* ts :
         {&FDatabasePath, &DetectInternetPositive, &DetectInternetNegative, &LogPath, &EmailAttachFile,
          &TempPath, &GlobalExcludeMasks, &NotToZipMasks, &ForPartialMasks, &NotForPartialMasks,
          &GlobalPascalScript})
        ts->SetString(QString());
    for (QString* s : {&RecipientsText, &SenderName, &SenderEmail, &SMTPServer, &SMTPPort, &SMTPUser,
                       &DiffTool, &RedundantInstallationStatusFolder, &RsyncPath, &DBServerUsername,
                       &DBServerAddress, &GotSettingsFrom, &SpreadsheetFormat, &DocumentFormat,
                       &PresentationFormat, &DrawingFormat, &ConvertableTypes})
        s->clear();
    // Passwords are reset through Init instead of being assigned.
    SMTPPassword.Init();
    DBServerPassword.Init();
    RemoteEditingPasswordViaPipes.SetStr(QByteArray());
    IncompleteExtension.SetReadOnlyString(QString(), false);
}

void tProgramSettings::ProcessBufSize(const QString& sizeText)
{
    bool ok = false;
    const std::int64_t value = sizeText.trimmed().toLongLong(&ok);
    // Example: "abc" gives 1024, "2" gives 1024, "100" is raised to 512, "99999" cut to 10240 and
    // "4096" kept.
    BufSize = ok ? value : 1024;
    if (BufSize <= 2)
        BufSize = 1024;
    BufSize = std::clamp<std::int64_t>(BufSize, 512, 10240);
}

void tProgramSettings::LoadUserFolderNames()
{
    QString text;
    // The stored value passes through IniValueToString; an empty result keeps the names already
    // loaded.
    IniValueToString(ReadValue(MainSection, "UserFolderNames"), true, text);
    if (text.isEmpty())
        return;
    if (!FUserFolderNames)
        FUserFolderNames = std::make_unique<TThreadsafeStringList>(QStringLiteral("FUserFolderNames"));
    FUserFolderNames->SetReadOnly(false);
    FUserFolderNames->Clear();
    // Names are trimmed but empty ones kept, so "A,,B" gives three names, the middle one empty.
    for (const QString& name : text.split(QLatin1Char(',')))
        FUserFolderNames->Add(name.trimmed());
    FUserFolderNameCount = FUserFolderNames->GetCount();
    {
        TUserFolderState& state = UserFolderState();
        const std::lock_guard lock(state.Lock);
        state.SeveralNames = FUserFolderNameCount > 1;
        // The first name becomes the default that GetUserFolderNames gives when no list is loaded.
        state.DefaultName = FUserFolderNames->Get(0);
    }
    // Read-only once filled; the next load unlocks it before clearing.
    FUserFolderNames->SetReadOnly(true);
}

void tProgramSettings::SetUserFolderNames(const QString& names)
{
    // Written first and then reloaded, so the in-memory list matches what the store gives back;
    // empty names leave the old list in memory.
    WriteValue(MainSection, "UserFolderNames", StringToIniValue(names));
    LoadUserFolderNames();
}

QString tProgramSettings::GetUserFolderNames() const
{
    // No list yet: the default name, "Users" or the first name of the last load.
    if (FUserFolderNameCount <= 0 || !FUserFolderNames) {
        TUserFolderState& state = UserFolderState();
        const std::lock_guard lock(state.Lock);
        return state.DefaultName;
    }
    QStringList names;
    for (int i = 0; i < FUserFolderNames->GetCount(); ++i)
        names.append(FUserFolderNames->Get(i));
    // Joined with commas and no blanks, since the names were trimmed on loading.
    return names.join(QLatin1Char(','));
}

namespace {

// The mail settings of one place (the settings file, or the settings key of the registry).
void ReadMailSettings(tProgramSettings& s, const QString& section)
{
    // Each field is read from one section only; LoadSMTPSettings calls this for Main and then, if
    // needed, for the registry pseudo-section.
    s.RecipientsText = ReadText(section, "EmailRecipients");
    s.SenderName = ReadText(section, "EmailSenderName");
    if (s.SenderName.isEmpty())
        s.SenderName = ProductName.toString();
    s.SenderEmail = ReadText(section, "EmailSenderEmail");
    s.SMTPServer = ReadText(section, "EmailSMTPServer");
    s.SMTPPort = ReadText(section, "EmailSMTPPort").trimmed();
    // An empty port gives "25".
    if (s.SMTPPort.isEmpty())
        s.SMTPPort = QStringLiteral("25");
    s.SMTPUser = ReadText(section, "EmailSMTPUser");
    // A value beginning with the handle prefix is a vault handle: the user name and password come
    // from the vault, not from the settings.
    if (s.SMTPUser.startsWith(QStringLiteral("XAMGV"))) {
        const QString handle = s.SMTPUser;
        QString user;
        GetPasswordFromVaultFor(QStringLiteral("Notify"), QStringLiteral("SMTP"), handle, false,
                                s.SMTPPassword, user);
        s.SMTPUser = user;
    } else {
        DecryptToPasswordString(ReadValue(section, "EmailSMTPPassword"), s.SMTPPassword, false);
    }
    s.SMTPAuth = IsYesString(ReadText(section, "EmailSMTPAuth"));
    s.SASL = IsYesString(ReadText(section, "EmailSASL"));
    bool ok = false;
    const int ssl = ReadText(section, "EmailSSLv7").trimmed().toInt(&ok);
    // Stored as the value plus 10: "13" gives 3, while a missing, unreadable or lower value gives
    // 6.
    s.EmailSSL = !ok || ssl < 10 ? 6 : ssl - 10;
    // The flag is the negation of the stored EmailImplicitTLS answer.
    s.ExplicitTLS = !IsYesString(ReadText(section, "EmailImplicitTLS"));
}

// Clears the re-entry guard on every way out.
class TLoadSMTPGuard
{
public:
    // Sets the flag on construction and clears it on destruction, including when an exception
    // leaves the function.
    explicit TLoadSMTPGuard(bool& flag) : FFlag(flag) { FFlag = true; }
    ~TLoadSMTPGuard() { FFlag = false; }
    TLoadSMTPGuard(const TLoadSMTPGuard&) = delete;
    TLoadSMTPGuard& operator=(const TLoadSMTPGuard&) = delete;

private:
    bool& FFlag;
};

} // namespace

void tProgramSettings::LoadSMTPSettings()
{
    // A call made while another is running returns at once, leaving the fields as they are.
    if (InLoadSMTPSettings)
        return;
    const TLoadSMTPGuard guard(InLoadSMTPSettings);
    ReadMailSettings(*this, MainSection);
    const QString fileName = SettingsValueStore().SettingsFileName();
    // Names the settings file when there is one, else the registry key, for messages.
    GotSettingsFrom = !fileName.isEmpty()
                          ? fileName
                          : QStringLiteral("Windows Registry Key:") + SettingsValueStore().SettingsKey();
    // With neither recipients nor a sender address in Main, the registry pseudo-section is read
    // and the result written back to Main, even when it too is empty.
    if (RecipientsText.isEmpty() && SenderEmail.isEmpty()) {
        ReadMailSettings(*this, RegistrySectionName);
        if (!RecipientsText.isEmpty())
            GotSettingsFrom = QStringLiteral("Registry");
        WriteSMTPSettings();
    }
}

void tProgramSettings::WriteSMTPSettings()
{
    WriteText(MainSection, "EmailRecipients", RecipientsText);
    WriteText(MainSection, "EmailSenderName", SenderName);
    WriteText(MainSection, "EmailSenderEmail", SenderEmail);
    WriteText(MainSection, "EmailSMTPServer", SMTPServer);
    WriteText(MainSection, "EmailSMTPPort", SMTPPort);
    // With the vault, the password entry is removed from the settings and EmailSMTPUser holds the
    // vault handle, which ReadMailSettings recognises by its prefix.
    if (UseSystemVaultForCredentials) {
        DeleteValue(MainSection, "EmailSMTPPassword");
        QByteArray handle;
        // The user name is kept even without a password, since storeUserWithoutPassword is true.
        StorePasswordInVault(QStringLiteral("Notify"), QStringLiteral("SMTP"), SMTPUser, handle, true,
                             SMTPPassword);
        WriteValue(MainSection, "EmailSMTPUser", handle);
    } else {
        WriteText(MainSection, "EmailSMTPUser", SMTPUser);
        WriteValue(MainSection, "EmailSMTPPassword", EncryptPasswordString(SMTPPassword, ewsDefault));
    }
    WriteText(MainSection, "EmailSMTPAuth", BoolToYN(SMTPAuth));
    WriteText(MainSection, "EmailSASL", BoolToYN(SASL));
    // Stored plus 10, the form ReadMailSettings expects.
    WriteText(MainSection, "EmailSSLv7", QString::number(EmailSSL + 10));
    WriteText(MainSection, "EmailImplicitTLS", BoolToYN(!ExplicitTLS));
}

// ---------------------------------------------------------------------------------------------
// The settings password

namespace {

struct TSettingsPasswordState
{
    // Guards all fields here except PromptActive, which is atomic and read without it.
    std::mutex Lock;
    TPasswordString Password;
    // The answer of the last prompt: true when the dialog was canceled or no dialog hook was set.
    bool Canceled = false;
    // Chooses the wording of the next prompt.
    bool NewPassword = false;
    // The prompt lock and its owner.
    bool PromptTaken = false;
    std::thread::id PromptOwner;
    // Set while a prompt is being shown; the main thread checks it so it does not start a second
    // prompt.
    std::atomic<bool> PromptActive{false};

    // Init and Free wrap the password for the whole process lifetime.
    TSettingsPasswordState() { Password.Init(); }
    ~TSettingsPasswordState() { Password.Free(); }
};

TSettingsPasswordState& PasswordState()
{
    static TSettingsPasswordState state;
    return state;
}

bool OnMainThread()
{
    // False when there is no application object.
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// The prompt lock of one call: released only by the thread that took it, and the active flag
// cleared only by the call that set it.
class TPromptLock
{
public:
    TPromptLock() = default;
    ~TPromptLock()
    {
        TSettingsPasswordState& state = PasswordState();
        if (FActive)
            state.PromptActive = false;
        if (FOwned) {
            const std::lock_guard lock(state.Lock);
            state.PromptTaken = false;
            state.PromptOwner = {};
        }
    }
    TPromptLock(const TPromptLock&) = delete;
    TPromptLock& operator=(const TPromptLock&) = delete;

    // Fails while any prompt holds the lock, including one on the same thread.
    bool TryTake()
    {
        TSettingsPasswordState& state = PasswordState();
        const std::lock_guard lock(state.Lock);
        if (state.PromptTaken)
            return false;
        state.PromptTaken = true;
        state.PromptOwner = std::this_thread::get_id();
        FOwned = true;
        return true;
    }
    // The destructor clears the active flag only when this object set it.
    void SetActive()
    {
        PasswordState().PromptActive = true;
        FActive = true;
    }

private:
    bool FOwned = false;
    bool FActive = false;
};

QByteArray PasswordFingerprint()
{
    // The MD5 hex of the password's ANSI bytes; stored encrypted under the P key, it lets a
    // password be checked without storing it.
    QByteArray plain = GetSettingsEncryptionPassword().GetAnsiString();
    QByteArray fingerprint = MD5Hex(plain);
    WipeAnsiString(plain);
    return fingerprint;
}

} // namespace

TPasswordString GetSettingsEncryptionPassword()
{
    TSettingsPasswordState& state = PasswordState();
    const std::lock_guard lock(state.Lock);
    // A copy is returned, so later changes do not affect the caller's value.
    return state.Password;
}

void SetSettingsEncryptionPassword(const TPasswordString& password)
{
    TSettingsPasswordState& state = PasswordState();
    const std::lock_guard lock(state.Lock);
    state.Password = password;
}

bool SettingsPasswordPromptCanceled()
{
    TSettingsPasswordState& state = PasswordState();
    const std::lock_guard lock(state.Lock);
    return state.Canceled;
}

void tProgramSettings::ShowSettingsPasswordPrompt()
{
    TSettingsPasswordState& state = PasswordState();
    bool newPassword = false;
    {
        const std::lock_guard lock(state.Lock);
        newPassword = state.NewPassword;
    }
    const QString text =
        newPassword ? QStringLiteral("Please enter the password phrase that should be used to encrypt your "
                                     "settings.")
                    : QStringLiteral("Please enter the settings encryption password phrase.");
    // Stays true when there is no dialog hook, so the prompt then counts as canceled with an empty
    // password.
    bool canceled = true;
    QString answer;
    if (SecretInputDialogHook != nullptr)
        answer = SecretInputDialogHook(text, 1000, canceled);
    {
        const std::lock_guard lock(state.Lock);
        state.Canceled = canceled;
        state.Password = TPasswordString(answer);
    }
    // The old P key is dropped so the next one is derived from this answer.
    ClearPasswordAESKeyCache();
    WipeString(answer);
}

bool PromptForSettingsEncryptionPassword(bool fallBackToUserSID, bool newPassword, bool acceptCurrent,
                                         const QString& caller)
{
    Q_UNUSED(caller);
    TSettingsPasswordState& state = PasswordState();
    // The main thread returns false while a prompt is active, so a prompt is not started inside
    // another.
    if (state.PromptActive && OnMainThread())
        return false;
    // Released on every return by its destructor.
    TPromptLock promptLock;
    // A prompt for a new password does not wait, and then runs without the lock.
    while (!promptLock.TryTake() && !newPassword) {
        // The main thread keeps serving its queue meanwhile, so a prompt it is asked to show runs.
        SleepProcessingMessages(100, false);
        // Another thread's prompt gave a password meanwhile, so this call does not ask again.
        if (!GetSettingsEncryptionPassword().isEmpty())
            return true;
    }
    tProgramSettings& settings = ProgramSettings();
    if (!newPassword) {
        // The in-memory password is cleared so the vault copy, if any, replaces it.
        if (settings.UseSystemVaultForConfigPassword) {
            SetSettingsEncryptionPassword(TPasswordString());
            LoadSettingsPasswordFromVault();
            if (!GetSettingsEncryptionPassword().isEmpty())
                return true;
        } else {
            // Removes the vault handle and entry; the in-memory password stays for acceptCurrent
            // below.
            ForgetSettingsPassword();
        }
    }
    if (acceptCurrent && !newPassword && !GetSettingsEncryptionPassword().isEmpty())
        return true;
    // Counts prompts; only empty answers are limited by it.
    int attempts = 0;
    for (;;) {
        promptLock.SetActive();
        {
            const std::lock_guard lock(state.Lock);
            state.NewPassword = newPassword;
        }
        settings.ShowSettingsPasswordPrompt();
        ++attempts;
        const TPasswordString password = GetSettingsEncryptionPassword();
        if (password.isEmpty()) {
            // An empty answer that was not canceled is asked again, up to 10 retries; the 11th
            // empty answer ends the loop.
            if (!SettingsPasswordPromptCanceled() && attempts <= 10)
                continue;
            // Without a password, settings are switched to user-SID encryption and the call
            // succeeds.
            if (fallBackToUserSID) {
                settings.SettingsEncryptionType = ewsUserSID;
                return true;
            }
            Warn(QStringLiteral("You did not specify the correct settings encryption password.\n\n"
                                "If you forgot your password, please contact ") +
                 SupportAddress + QStringLiteral(" for help."));
            return false;
        }
        // Checked against the stored fingerprint; a wrong password prompts again.
        if (!VerifySettingsPassword()) {
            Warn(QStringLiteral("The settings password seems to be incorrect. Please try again."));
            continue;
        }
        if (newPassword) {
            Warn(QStringLiteral(
                "You will be asked to re-enter the password phrase now.\n\n"
                "Please make sure that you remember the password or store it in a safe place.\n\n"
                "If the password is lost, the encrypted portions of your settings cannot be "
                "restored and have to be re-entered."));
            bool canceled = false;
            QString again;
            if (GetTextInputHook != nullptr)
                again = GetTextInputHook(QStringLiteral("Please re-enter the password phrase."), 1000,
                                         canceled, true, QString());
            // Any difference between the two entries starts over from the first prompt.
            const bool same = password == again;
            WipeString(again);
            if (!same)
                continue;
            // The cache is dropped before saving, so the verification string is encrypted under
            // the new password's key.
            ClearPasswordAESKeyCache();
            SaveVerificationString();
            if (settings.UseSystemVaultForConfigPassword)
                SaveSettingsPasswordToVault();
            return true;
        }
        // Settings that failed to decrypt earlier are loaded again now that the password is known.
        if (settings.UnableToDecryptStuffInGlobalSettings)
            settings.LoadSettings();
        return true;
    }
}

bool VerifySettingsPassword()
{
    // Dropped first so decryption below uses the current password's key.
    ClearPasswordAESKeyCache();
    const QByteArray stored = ReadValue(MainSection, "PasswordVerificationString");
    // With no verification string stored, any password is accepted.
    if (stored.isEmpty())
        return true;
    bool recognised = false;
    // A P-framed value decrypts with GetPasswordAESKey, which now derives from the current
    // password without prompting.
    QByteArray plain = DecryptSettingStringCore(stored, recognised);
    QByteArray fingerprint = PasswordFingerprint();
    const bool ok = !plain.isEmpty() && plain == fingerprint;
    WipeAnsiString(plain);
    WipeAnsiString(fingerprint);
    return ok;
}

void SaveVerificationString()
{
    ClearPasswordAESKeyCache();
    QByteArray fingerprint = PasswordFingerprint();
    // Encrypted with the password type; if no password key can be made, GetEncryptionKeyForType
    // falls back to the machine key.
    WriteValue(MainSection, "PasswordVerificationString", EncryptSettingString(fingerprint, ewsPassword));
    WipeAnsiString(fingerprint);
}

void LoadSettingsPasswordFromVault()
{
    const QString handle = ReadText(MainSection, "SettingsPasswordHandle");
    // No handle: the vault entry is deleted and the in-memory password left as it is.
    if (handle.isEmpty()) {
        ForgetSettingsPassword();
        return;
    }
    TPasswordString password;
    QString user;
    GetPasswordFromVaultFor(QStringLiteral("Global"), QStringLiteral("MainConfigPassword"), handle, false,
                            password, user);
    // Set even when the vault lookup failed, leaving the password empty.
    SetSettingsEncryptionPassword(password);
}

void SaveSettingsPasswordToVault()
{
    QByteArray handle;
    // With storeUserWithoutPassword false, an empty password deletes the entry and leaves the
    // handle empty.
    StorePasswordInVault(QStringLiteral("Global"), QStringLiteral("MainConfigPassword"),
                         QStringLiteral("none"), handle, false, GetSettingsEncryptionPassword());
    // The handle setting is written only for a non-empty handle, so a failed store keeps the old
    // one.
    if (!handle.isEmpty())
        WriteValue(MainSection, "SettingsPasswordHandle", handle);
}

void ForgetSettingsPassword()
{
    DeleteValue(MainSection, "SettingsPasswordHandle");
    // The in-memory password is not touched.
    CredDelete(VaultTarget(QStringLiteral("Global"), QStringLiteral("MainConfigPassword")),
               CRED_TYPE_GENERIC);
}

// ---------------------------------------------------------------------------------------------
// The credential vault

namespace {

// An encrypted secret longer than this goes to the Vault section instead of the credential store.
constexpr qsizetype MaxCredentialBlob = 2560;
// A handle is this prefix, 'W' or 'R', and eight hex digits: 14 bytes; GetPasswordFromVault also
// takes 13 bytes without the letter as 'W'.
const QByteArray HandlePrefix("XAMGV");

QByteArray TargetChecksumOf(const QByteArray& bytes)
{
    return IntToHexA(Checksum(bytes), ChecksumDigits);
}

// Taken over the upper-cased UTF-8 target, so the handle does not depend on letter case.
QByteArray TargetChecksum(const QString& target)
{
    return TargetChecksumOf(target.toUpper().toUtf8());
}

bool IsSettingsPasswordTarget(const QString& section, const QString& name)
{
    return section == QStringLiteral("Global") && name == QStringLiteral("MainConfigPassword");
}

// Example: "usr_" and target "Quorvanta_[Notify]_SMTP" give the name
// "usr_Quorvanta_[Notify]_SMTP".
QByteArray VaultKey(const char* prefix, const QString& target)
{
    return QByteArray(prefix) + target.toUtf8();
}

// What the credential store has to say about itself, such as a damaged file that it leaves alone;
// the store hands each such notice out once.
void TellCredentialStoreNotice()
{
    // Checked after each credential-store call so a notice is shown close to the action that
    // raised it.
    const QString notice = CredentialStore().TakeNotice();
    if (!notice.isEmpty())
        Warn(notice);
}

} // namespace

QString VaultTarget(const QString& section, const QString& name)
{
    // Example: section "Notify" and name "SMTP" give "Quorvanta_[Notify]_SMTP".
    return QStringLiteral("Quorvanta_[") + section + QStringLiteral("]_") + name;
}

void StorePasswordInVault(const QString& section, const QString& name, const QString& user,
                          QByteArray& handle, bool storeUserWithoutPassword, const TPasswordString& password)
{
    // Starts empty, so an early return or failure leaves no handle.
    handle.clear();
    // Nothing to keep: both places are cleared.
    if (password.isEmpty() && (user.isEmpty() || !storeUserWithoutPassword)) {
        DeleteVaultEntry(section, name);
        return;
    }
    const QString target = VaultTarget(section, name);
    QByteArray plain = password.GetAnsiString();
    // Encrypted under the user SID key, or the machine key when there is none.
    QByteArray stored = EncryptSettingString(plain, ewsUserSID);
    WipeAnsiString(plain);
    // Once a secret is in the Vault section it stays there; only too long a blob also goes there.
    bool replacement = stored.size() > MaxCredentialBlob ||
                       !ReadValue(VaultSection, VaultKey("usr_", target)).isEmpty() ||
                       !ReadValue(VaultSection, VaultKey("pwd_", target)).isEmpty();
    if (!replacement) {
        TCredential existing;
        // The credential is written only when it differs from what is stored.
        bool there = CredRead(target, CRED_TYPE_GENERIC, existing) && existing.UserName == user &&
                     existing.CredentialBlob == stored;
        if (!there) {
            // An empty blob, a user kept without a password, removes the old credential before
            // writing.
            if (stored.isEmpty())
                CredDelete(target, CRED_TYPE_GENERIC);
            TCredential credential;
            credential.TargetName = target;
            credential.UserName = user;
            credential.CredentialBlob = stored;
            there = CredWrite(credential);
        }
        TellCredentialStoreNotice();
        if (there) {
            handle = HandlePrefix + 'W' + TargetChecksum(target);
            return;
        }
        // The settings password never goes into the settings file.
        if (IsSettingsPasswordTarget(section, name))
            return;
    }
    CredDelete(target, CRED_TYPE_GENERIC);
    TellCredentialStoreNotice();
    // The user name is encrypted under the machine key.
    WriteValue(VaultSection, VaultKey("usr_", target), EncryptSettingString(user.toUtf8(), ewsMachineGUID));
    // stored is already framed, so EncryptSettingString returns it unchanged: the entry keeps the
    // user-SID encryption.
    WriteValue(VaultSection, VaultKey("pwd_", target), EncryptSettingString(stored, ewsMachineGUID));
    handle = HandlePrefix + 'R' + TargetChecksum(target);
}

bool GetPasswordFromVault(const QString& target, const QString& handle, QString& user, bool unused,
                          QByteArray& password)
{
    Q_UNUSED(unused);
    user.clear();
    password.clear();
    // Trimmed, so blanks around a stored handle do not matter.
    const QByteArray h = TrimA(handle.toLatin1());
    if (target.isEmpty() || !h.startsWith(HandlePrefix) || (h.size() != 13 && h.size() != 14))
        return false;
    // A 13-byte handle has no kind letter and counts as 'W'.
    const char kind = h.size() == 13 ? 'W' : h[5];
    const std::uint32_t expected = Hex8ToLongWord(QByteArrayView(h).sliced(h.size() - 8));
    // Example: target "Quorvanta_[Notify]_SMTP" becomes "Quorvanta_[NOTIFY]_SMTP", only the
    // bracketed part upper-cased.
    QByteArray bracketUpper = target.toUtf8();
    const qsizetype open = bracketUpper.indexOf('[');
    const qsizetype close = open >= 0 ? bracketUpper.indexOf(']', open) : -1;
    if (open >= 0 && close > open)
        bracketUpper.replace(open + 1, close - open, UpperCaseA(bracketUpper.mid(open + 1, close - open)));
    // The handle belongs to the target when its checksum matches any of the three spellings.
    const bool belongs = expected == Checksum(target.toUpper().toUtf8()) ||
                         expected == Checksum(target.toUtf8()) || expected == Checksum(bracketUpper);
    if (!belongs)
        return false;
    bool found = false;
    if (kind == 'R') {
        QByteArray userBytes =
            DecryptSettingString(ReadValue(VaultSection, VaultKey("usr_", target)), false, true);
        user = QString::fromUtf8(userBytes);
        WipeAnsiString(userBytes);
        password = DecryptSettingString(ReadValue(VaultSection, VaultKey("pwd_", target)), false, true);
        // Found when either the user name or the password is non-empty.
        found = !user.isEmpty() || !password.isEmpty();
    } else if (kind == 'W') {
        TCredential credential;
        found = CredRead(target, CRED_TYPE_GENERIC, credential);
        TellCredentialStoreNotice();
        if (found) {
            user = credential.UserName;
            // The credential's blob is still framed; it is decrypted below.
            password = credential.CredentialBlob;
            WipeAnsiString(credential.CredentialBlob);
        }
    }
    // Only a still-framed password is decrypted; one from the Vault section was already decrypted
    // above.
    if (IsEncryptedSettingString(password)) {
        QByteArray stored = std::move(password);
        password = DecryptSettingString(stored, false, true);
    }
    // A handle with any kind letter other than 'R' or 'W' gives false.
    return found;
}

bool GetPasswordFromVaultFor(const QString& section, const QString& name, const QString& handle, bool unused,
                             TPasswordString& password, QString& user)
{
    QByteArray plain;
    // Clears user and gives false when the handle does not belong to this section and name.
    if (!GetPasswordFromVault(VaultTarget(section, name), handle, user, unused, plain))
        return false;
    QString text = QString::fromUtf8(plain);
    password = TPasswordString(text);
    WipeString(text);
    WipeAnsiString(plain);
    return true;
}

// Clears both places, whichever one the handle named.
void DeleteVaultEntry(const QString& section, const QString& name)
{
    const QString target = VaultTarget(section, name);
    CredDelete(target, CRED_TYPE_GENERIC);
    TellCredentialStoreNotice();
    DeleteValue(VaultSection, VaultKey("usr_", target));
    DeleteValue(VaultSection, VaultKey("pwd_", target));
}
