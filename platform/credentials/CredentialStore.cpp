/*
 * Keeps credentials as lines of one file: a header line, then for each credential its type,
 * persistence and the base64 of its target, user name and secret, separated by tabs. Read, Write
 * and Delete each take the object's mutex and load the whole file into a TContent. Write and
 * Delete also hold the folder lock from before the load until Save has renamed the new file into
 * place, so another process's change cannot fall between their load and save. Load refuses
 * anything but a regular file of this user, and a file it cannot parse is reported once through
 * the notice and never saved over.
 */
#include "platform/credentials/CredentialStore.h"

#include "platform/files/FolderLock.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Load accepts a file only when its first line equals this exactly; Save always writes it first.
const QByteArray Header("QuorvantaCredentials 1");

// Closes the descriptor on every way out.
class TFd
{
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Gives up ownership without closing, so the caller closes the descriptor (QFile in Load,
    // close in Save) and the destructor does not.
    int Release()
    {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }

private:
    int FFd;
};

void Wipe(QByteArray& a)
{
    // Writing through data() of a shared array would first copy it and zero only the copy, so only
    // an unshared buffer is zeroed; explicit_bzero is not removed as a dead store.
    if (!a.isEmpty() && a.isDetached())
        explicit_bzero(a.data(), static_cast<std::size_t>(a.size()));
}

QString ErrnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool SameTarget(const TCredential& c, const QString& targetName, std::int32_t type)
{
    // Both the type and the name must match, the name ignoring case, so "Host" and "host" of the
    // same type are one credential.
    return c.Type == type && c.TargetName.compare(targetName, Qt::CaseInsensitive) == 0;
}

bool DecodeField(const QByteArray& field, QByteArray& out)
{
    // Any character outside base64 fails the field, and with it the whole file counts as damaged.
    auto result = QByteArray::fromBase64Encoding(field, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    out = std::move(*result);
    return true;
}

// Every missing folder of the path is made with mode 0700.
bool MakeFolders(const QString& folder, QString& error)
{
    // For "/home/u/.local" the parts are "", "home", "u", ".local", giving the paths "/",
    // "/home/", "/home/u/", "/home/u/.local/"; a folder that already exists is accepted and its
    // mode is left unchanged.
    const QStringList parts = QDir::cleanPath(folder).split(QLatin1Char('/'));
    QString path;
    for (const QString& part : parts) {
        path += part.isEmpty() && path.isEmpty() ? QStringLiteral("/") : part + QLatin1Char('/');
        const QByteArray local = QFile::encodeName(path);
        if (::mkdir(local.constData(), 0700) != 0 && errno != EEXIST) {
            error = QStringLiteral("Cannot make the folder %1: %2").arg(path, ErrnoText(errno));
            return false;
        }
    }
    return true;
}

QString LockFailure(const QString& fileName, int error)
{
    return QStringLiteral("Cannot lock the folder of the credential file %1: %2")
        .arg(fileName, ErrnoText(error));
}

bool WriteAll(int fd, const QByteArray& data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        // A short write is continued from where it stopped and a signal retries; zero bytes
        // written counts as failure, so the loop cannot spin.
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<std::size_t>(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

struct TFileCredentialStore::TContent
{
    // Every secret is zeroed when the content goes out of scope, on each return path of Read,
    // Write and Delete.
    std::vector<TCredential> Credentials;
    ~TContent()
    {
        for (TCredential& c : Credentials)
            Wipe(c.CredentialBlob);
    }
};

TFileCredentialStore::TFileCredentialStore(QString fileName) : FFileName(std::move(fileName)) {}

QString TFileCredentialStore::LastError() const
{
    const std::lock_guard lock(FLock);
    return FLastError;
}

void TFileCredentialStore::FileFault(const QString& text)
{
    FLastError = text;
    // Only the first fault gives a notice, so the user hears of a bad file once per store even
    // when every later call fails on it.
    if (!FNoticeGiven) {
        FNoticeGiven = true;
        FNotice = text;
    }
}

QString TFileCredentialStore::TakeNotice()
{
    const std::lock_guard lock(FLock);
    return std::exchange(FNotice, QString());
}

bool TFileCredentialStore::Load(TContent& content)
{
    const QByteArray local = QFile::encodeName(FFileName);
    // Without blocking: a pipe or a device in the file's place must not hold the program at the open.
    TFd fd(::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        // A missing file is an empty store: Read then finds nothing and Write creates the file.
        if (errno == ENOENT)
            return true;
        // Other open failures, a link among them since O_NOFOLLOW refuses it, set only the error
        // and not the notice.
        FLastError =
            QStringLiteral("Cannot open the credential file %1: %2").arg(FFileName, ErrnoText(errno));
        return false;
    }
    struct stat info
    {
    };
    // fstat on the open descriptor checks the very file that will be read, not whatever the name
    // points to afterwards.
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        FileFault(QStringLiteral("The credential file %1 is not a regular file; it is left as it is")
                      .arg(FFileName));
        return false;
    }
    // A file owned by another user is refused even when it can be read.
    if (info.st_uid != ::geteuid()) {
        FileFault(QStringLiteral("The credential file %1 is not a file of this user").arg(FFileName));
        return false;
    }
    QFile file;
    // QFile takes the descriptor and closes it; Release keeps TFd from closing it a second time.
    if (!file.open(fd.Release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        FLastError = QStringLiteral("Cannot read the credential file %1").arg(FFileName);
        return false;
    }
    QByteArray all = file.readAll();
    const QList<QByteArray> lines = all.split('\n');
    Wipe(all);
    // A file that ends in a newline splits into an empty last element, which the loop skips like
    // any empty line.
    bool ok = !lines.isEmpty() && lines[0] == Header;
    for (qsizetype i = 1; ok && i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QList<QByteArray> fields = lines[i].split('\t');
        TCredential c;
        QByteArray target;
        QByteArray user;
        // Five tab-separated fields: type, persist, then target, user name and secret in base64; a
        // line of any other shape stops the parse.
        ok = fields.size() == 5 && DecodeField(fields[2], target) && DecodeField(fields[3], user) &&
             DecodeField(fields[4], c.CredentialBlob);
        if (!ok)
            break;
        bool typeOk = false;
        bool persistOk = false;
        c.Type = fields[0].toInt(&typeOk);
        c.Persist = fields[1].toInt(&persistOk);
        c.TargetName = QString::fromUtf8(target);
        c.UserName = QString::fromUtf8(user);
        ok = typeOk && persistOk;
        content.Credentials.push_back(std::move(c));
    }
    // One bad line fails the whole load, so Write and Delete save nothing and the file stays as it
    // is.
    if (!ok)
        FileFault(QStringLiteral("The credential file %1 is damaged; it is left as it is").arg(FFileName));
    return ok;
}

bool TFileCredentialStore::Save(const TContent& content)
{
    // Numbers are written as decimal text and strings as base64 of UTF-8, so no tab or newline can
    // occur inside a field.
    QByteArray text = Header + '\n';
    for (const TCredential& c : content.Credentials) {
        text += QByteArray::number(c.Type) + '\t' + QByteArray::number(c.Persist) + '\t' +
                c.TargetName.toUtf8().toBase64() + '\t' + c.UserName.toUtf8().toBase64() + '\t' +
                c.CredentialBlob.toBase64() + '\n';
    }
    const QByteArray local = QFile::encodeName(FFileName);
    // One name per process, so that two programs saving at once never share the new file.
    const QByteArray temp = local + ".new" + QByteArray::number(::getpid());
    ::unlink(temp.constData()); // a left-over of an interrupted save
    // O_EXCL with O_NOFOLLOW makes a fresh file and never writes through something already at the
    // name.
    TFd fd(::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // fchmod sets 0600 whatever the umask left of the mode; fsync puts the content on disk before
    // the rename makes it the file.
    const bool written =
        fd.Get() >= 0 && ::fchmod(fd.Get(), 0600) == 0 && WriteAll(fd.Get(), text) && ::fsync(fd.Get()) == 0;
    // errno is kept before Wipe and the unlink that follow can change it.
    const int error = errno;
    Wipe(text);
    if (!written) {
        // Only a file this call created is removed; a failed open created none.
        if (fd.Get() >= 0)
            ::unlink(temp.constData());
        FLastError =
            QStringLiteral("Cannot write the credential file %1: %2").arg(FFileName, ErrnoText(error));
        return false;
    }
    ::close(fd.Release());
    // rename replaces the old file in one step, so Read, which takes no folder lock, sees either
    // the old content or the new.
    if (::rename(temp.constData(), local.constData()) != 0) {
        FLastError =
            QStringLiteral("Cannot replace the credential file %1: %2").arg(FFileName, ErrnoText(errno));
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

bool TFileCredentialStore::Read(const QString& targetName, std::int32_t type, TCredential& credential)
{
    const std::lock_guard lock(FLock);
    TContent content;
    if (!Load(content))
        return false;
    for (const TCredential& c : content.Credentials) {
        // The first match is returned; Write keeps at most one credential per type and name.
        if (SameTarget(c, targetName, type)) {
            credential = c;
            return true;
        }
    }
    FLastError = QStringLiteral("Element not found.");
    return false;
}

bool TFileCredentialStore::Write(const TCredential& credential)
{
    const std::lock_guard lock(FLock);
    // An empty name, or a type of zero or less, is refused before the disk is touched.
    if (credential.TargetName.isEmpty() || credential.Type <= 0) {
        FLastError = QStringLiteral("The credential has no target name or no type");
        return false;
    }
    if (credential.CredentialBlob.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
        FLastError = QStringLiteral("The secret is longer than %1 bytes").arg(CRED_MAX_CREDENTIAL_BLOB_SIZE);
        return false;
    }
    // The folders are made before the lock, since the lock opens the file's folder and fails when
    // it is missing.
    if (!MakeFolders(QFileInfo(FFileName).absolutePath(), FLastError))
        return false;
    // The lock lasts until Write returns, across both Load and Save.
    const TFolderLock folderLock(QFileInfo(FFileName).absolutePath());
    if (!folderLock.Locked()) {
        FLastError = LockFailure(FFileName, folderLock.Error());
        return false;
    }
    TContent content;
    // A damaged or foreign file is not overwritten: the error set by Load stands and nothing is
    // saved.
    if (!Load(content))
        return false;
    bool replaced = false;
    for (TCredential& c : content.Credentials) {
        if (SameTarget(c, credential.TargetName, credential.Type)) {
            // The old secret is zeroed before the assignment replaces it.
            Wipe(c.CredentialBlob);
            c = credential;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        content.Credentials.push_back(credential);
    return Save(content);
}

bool TFileCredentialStore::Delete(const QString& targetName, std::int32_t type)
{
    const std::lock_guard lock(FLock);
    // Without the folder there is no file, and so nothing to delete.
    const TFolderLock folderLock(QFileInfo(FFileName).absolutePath());
    // With the folder missing the call goes on unlocked; Load then finds no file, and the result
    // is "not found".
    if (!folderLock.Locked() && folderLock.Error() != ENOENT) {
        FLastError = LockFailure(FFileName, folderLock.Error());
        return false;
    }
    TContent content;
    if (!Load(content))
        return false;
    auto& all = content.Credentials;
    for (auto it = all.begin(); it != all.end(); ++it) {
        // Only the first match is erased, and the file is saved only when something was.
        if (SameTarget(*it, targetName, type)) {
            Wipe(it->CredentialBlob);
            all.erase(it);
            return Save(content);
        }
    }
    FLastError = QStringLiteral("Element not found.");
    return false;
}

QString DefaultCredentialFileName()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // With XDG_DATA_HOME unset or empty, a home of /home/u gives the base /home/u/.local/share.
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/Quorvanta/credentials");
}

namespace {

std::mutex StoreLock;
std::unique_ptr<TCredentialStore> CurrentStore;

} // namespace

TCredentialStore& CredentialStore()
{
    const std::lock_guard lock(StoreLock);
    // The default store is made on first use, under StoreLock, so two threads make only one.
    if (!CurrentStore)
        CurrentStore = std::make_unique<TFileCredentialStore>(DefaultCredentialFileName());
    return *CurrentStore;
}

void SetCredentialStore(std::unique_ptr<TCredentialStore> store)
{
    const std::lock_guard lock(StoreLock);
    // A null store makes the next CredentialStore() call build the default again.
    CurrentStore = std::move(store);
}

bool CredRead(const QString& targetName, std::int32_t type, TCredential& credential)
{
    return CredentialStore().Read(targetName, type, credential);
}

bool CredWrite(const TCredential& credential)
{
    return CredentialStore().Write(credential);
}

bool CredDelete(const QString& targetName, std::int32_t type)
{
    return CredentialStore().Delete(targetName, type);
}
