#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

// The credential store of the user: secrets kept under a target name, apart from the settings.
// Target names are matched ignoring letter case, as the stores of desktop systems do.

inline constexpr std::int32_t CRED_TYPE_GENERIC = 1;
inline constexpr std::int32_t CRED_PERSIST_LOCAL_MACHINE = 2;
// The largest secret a credential holds; a larger one is refused.
inline constexpr std::int32_t CRED_MAX_CREDENTIAL_BLOB_SIZE = 2560;

struct TCredential
{
    std::int32_t Type = CRED_TYPE_GENERIC;
    QString TargetName;
    QString UserName;
    QByteArray CredentialBlob;
    std::int32_t Persist = CRED_PERSIST_LOCAL_MACHINE;
};

class TCredentialStore
{
public:
    virtual ~TCredentialStore() = default;
    // False when there is no credential of that type and target (or the store cannot be read).
    virtual bool Read(const QString& targetName, std::int32_t type, TCredential& credential) = 0;
    // Adds the credential or replaces the one of the same type and target. False when it is not
    // stored; LastError() then says why.
    virtual bool Write(const TCredential& credential) = 0;
    // False when there was none.
    virtual bool Delete(const QString& targetName, std::int32_t type) = 0;
    virtual QString LastError() const = 0;
    // What the user should hear about the store itself (a damaged file, or something other than a
    // file in its place), told once: empty when there is nothing new.
    virtual QString TakeNotice() { return {}; }
};

// Credentials in one file of the user, mode 0600 in a folder of mode 0700; replaced as a whole
// through a new file and a rename, so a crash leaves the old or the new content. Every change is
// made under the folder's lock that the settings files take as well, on a fresh reading of the
// file, so that processes writing at once lose nothing. A file that is a link, not a regular file,
// belongs to someone else or cannot be parsed is neither read nor overwritten.
class TFileCredentialStore : public TCredentialStore
{
public:
    explicit TFileCredentialStore(QString fileName);

    bool Read(const QString& targetName, std::int32_t type, TCredential& credential) override;
    bool Write(const TCredential& credential) override;
    bool Delete(const QString& targetName, std::int32_t type) override;
    QString LastError() const override;
    QString TakeNotice() override;

    const QString& FileName() const { return FFileName; }

private:
    struct TContent;
    bool Load(TContent& content);
    bool Save(const TContent& content);
    // Sets the error, and the notice when this is the first time the file itself is at fault.
    void FileFault(const QString& text);

    const QString FFileName;
    mutable std::mutex FLock;
    QString FLastError;
    QString FNotice;
    bool FNoticeGiven = false;
};

// $XDG_DATA_HOME (default ~/.local/share)/Quorvanta/credentials.
QString DefaultCredentialFileName();

// The store the program uses: a TFileCredentialStore on the default file unless replaced.
TCredentialStore& CredentialStore();
// Replaces the store (tests); nullptr goes back to the default.
void SetCredentialStore(std::unique_ptr<TCredentialStore> store);

// The platform's credential calls over CredentialStore().
bool CredRead(const QString& targetName, std::int32_t type, TCredential& credential);
bool CredWrite(const TCredential& credential);
bool CredDelete(const QString& targetName, std::int32_t type);
