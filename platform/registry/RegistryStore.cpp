/*
 * Keeps a registry-style tree of keys and values for each root in one text file per root, and
 * serves registry calls over it. Reads use LoadTree, which reparses a file only when its stat
 * identity changes and otherwise shares the cached tree. Changes use ChangeTree, which rereads the
 * file under a folder lock, edits a private copy, checks its depth and puts a freshly written file
 * in place. Handles are numbers mapped to a root, a path and granted rights. HKEY_LOCAL_MACHINE is
 * rebuilt from the machine id on each read and refuses changes. Each public call holds one mutex
 * throughout.
 */
#include "platform/registry/RegistryStore.h"

#include "platform/files/FolderLock.h"
#include "platform/files/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- The tree

struct TRegValue
{
    // Kept in the caller's case; every lookup compares the lower-case forms.
    QByteArray Name;
    std::uint32_t Type = REG_NONE;
    QByteArray Data;
};

struct TRegNode
{
    // The name in its stored case, used for enumeration and for the file's paths.
    QByteArray Name;
    std::vector<TRegValue> Values;
    // By the name in lower case: enumeration in name order, lookup without regard to case.
    std::map<QByteArray, std::unique_ptr<TRegNode>> SubKeys;
    // A count of 100-ns intervals since 1601 from FileTimeNow, or the stamp read from the file.
    std::uint64_t LastWrite = 0;

    // Linear search without regard to case; the checks in Parse and RegSetValueExA keep at most
    // one value per name.
    TRegValue* FindValue(const QByteArray& name)
    {
        const QByteArray lower = name.toLower();
        for (TRegValue& value : Values)
            if (value.Name.toLower() == lower)
                return &value;
        return nullptr;
    }
    TRegNode* Child(const QByteArray& name) const
    {
        const auto it = SubKeys.find(name.toLower());
        return it == SubKeys.end() ? nullptr : it->second.get();
    }
};

using TTree = std::shared_ptr<TRegNode>;

// One second after 1970 gives since1970 = 1,000,000,000 ns, which becomes 10,000,000 intervals
// added to EpochOffset.
std::uint64_t FileTimeNow()
{
    // 100-ns intervals between 1601-01-01 and 1970-01-01.
    constexpr std::uint64_t EpochOffset = 116444736000000000ULL;
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    return EpochOffset + static_cast<std::uint64_t>(since1970 / 100);
}

// ChangeTree edits such a copy, so readers still holding the shared cached tree never see a change
// half made.
std::unique_ptr<TRegNode> CopyNode(const TRegNode& node)
{
    auto copy = std::make_unique<TRegNode>();
    copy->Name = node.Name;
    copy->Values = node.Values;
    copy->LastWrite = node.LastWrite;
    for (const auto& [lower, child] : node.SubKeys)
        copy->SubKeys.emplace(lower, CopyNode(*child));
    return copy;
}

// The deepest a key may lie below its root, as deep as a registry allows. Deeper trees are refused,
// so that no walk through a tree (copy, write, release) can run out of stack.
constexpr qsizetype MaxKeyDepth = 512;

// Levels of keys below node, counted without recursion.
qsizetype Depth(const TRegNode& node)
{
    // An explicit stack replaces recursion; the node itself is level 0, so a root holding A\B
    // gives 2.
    qsizetype deepest = 0;
    std::vector<std::pair<const TRegNode*, qsizetype>> pending{{&node, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const auto& [lower, child] : current->SubKeys)
            pending.emplace_back(child.get(), depth + 1);
    }
    return deepest;
}

// A path as its names; empty names (doubled or outer backslashes) are skipped.
QList<QByteArray> SplitPath(const QByteArray& path)
{
    // "\\A\\\\B\\" gives {"A", "B"}; an empty path gives no names, which stands for the key
    // itself.
    QList<QByteArray> names;
    for (const QByteArray& name : path.split('\\'))
        if (!name.isEmpty())
            names.append(name);
    return names;
}

TRegNode* FindNode(TRegNode& root, const QList<QByteArray>& names)
{
    // With no names the root itself is returned.
    TRegNode* node = &root;
    for (const QByteArray& name : names) {
        node = node->Child(name);
        if (!node)
            return nullptr;
    }
    return node;
}

// Missing levels are created with the given stamp, and the parent that gains a child gets that
// stamp too; nodes that already exist are walked through unchanged.
TRegNode& MakeNode(TRegNode& root, const QList<QByteArray>& names, std::uint64_t stamp)
{
    TRegNode* node = &root;
    for (const QByteArray& name : names) {
        TRegNode* child = node->Child(name);
        if (!child) {
            auto fresh = std::make_unique<TRegNode>();
            fresh->Name = name;
            fresh->LastWrite = stamp;
            child = fresh.get();
            node->SubKeys.emplace(name.toLower(), std::move(fresh));
            node->LastWrite = stamp;
        }
        node = child;
    }
    return *node;
}

// ---- The file format: a first line, then per key "[path] stamp" and its "name=type:data" lines.
// Names and data are percent-encoded outside the printable ASCII letters that carry no meaning here.

constexpr char FormatLine[] = "QLIREG 1";

QByteArray Encode(const QByteArray& bytes)
{
    // Bytes outside 0x21 to 0x7E and the five separator characters become '%' and two uppercase
    // hex digits, so a space becomes "%20" and "a=b" becomes "a%3Db".
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F && b != '%' && b != '[' && b != ']' && b != '=' && b != ':') {
            out.append(c);
        } else {
            out.append('%');
            out.append(digits[b >> 4]);
            out.append(digits[b & 15]);
        }
    }
    return out;
}

// Fails on any '%' that is not followed by two hex digits, so "%4" at the end of the text is
// refused.
bool Decode(const QByteArray& text, QByteArray& bytes)
{
    bytes.clear();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes.append(text[i]);
            continue;
        }
        bool ok = false;
        const int value = i + 2 < text.size() ? text.mid(i + 1, 2).toInt(&ok, 16) : 0;
        if (!ok)
            return false;
        bytes.append(static_cast<char>(value));
        i += 2;
    }
    return true;
}

void WriteNode(const TRegNode& node, const QByteArray& path, QByteArray& out)
{
    // The root is written with an empty path as "[] stamp"; each key is written before its
    // subkeys, and subkeys come in lower-case name order.
    out += '[' + Encode(path) + "] " + QByteArray::number(node.LastWrite) + '\n';
    for (const TRegValue& value : node.Values)
        out += Encode(value.Name) + '=' + QByteArray::number(value.Type) + ':' + Encode(value.Data) + '\n';
    for (const auto& [lower, child] : node.SubKeys)
        WriteNode(*child, path.isEmpty() ? child->Name : path + '\\' + child->Name, out);
}

QByteArray Serialize(const TRegNode& root)
{
    QByteArray out = QByteArray(FormatLine) + '\n';
    // The node passed becomes the file's root, so a saved subtree loses its own name and place.
    WriteNode(root, {}, out);
    return out;
}

// A damaged file is never taken as an empty one: the caller gets ERROR_BADDB and writes nothing.
LSTATUS Parse(const QByteArray& text, TRegNode& root)
{
    const QList<QByteArray> lines = text.split('\n');
    // An empty file holds an empty tree; any other text must begin with the format line.
    if (lines.isEmpty() || lines.first() != FormatLine)
        return text.isEmpty() ? ERROR_SUCCESS : ERROR_BADDB;
    // Stays null until the first key line, so a value line before any key makes the file damaged.
    TRegNode* current = nullptr;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.isEmpty())
            continue;
        if (line.startsWith('[')) {
            // Paths are encoded, so a ']' or space inside a path cannot end the bracket early.
            const qsizetype close = line.indexOf("] ");
            QByteArray path;
            bool ok = close > 0 && Decode(line.mid(1, close - 1), path);
            const std::uint64_t stamp = ok ? line.mid(close + 2).toULongLong(&ok) : 0;
            const QList<QByteArray> names = SplitPath(path);
            // A file nested deeper than a registry may be is refused before its tree is built.
            if (!ok || names.size() > MaxKeyDepth)
                return ERROR_BADDB;
            // The node may already exist, made as the ancestor of an earlier key line or by a
            // repeated line, so its stamp is set here and not only by MakeNode.
            current = &MakeNode(root, names, stamp);
            current->LastWrite = stamp;
            continue;
        }
        // Names and data are encoded, so the first '=' ends the name and the next ':' ends the
        // type; "Count=4:%01%00%00%00" gives the name "Count", type 4 and four data bytes.
        const qsizetype equal = line.indexOf('=');
        const qsizetype colon = line.indexOf(':', equal + 1);
        TRegValue value;
        bool ok = current && equal >= 0 && colon > equal && Decode(line.left(equal), value.Name) &&
                  Decode(line.mid(colon + 1), value.Data);
        value.Type = ok ? line.mid(equal + 1, colon - equal - 1).toUInt(&ok) : 0;
        // A second value whose name differs only in case makes the file damaged.
        if (!ok || current->FindValue(value.Name))
            return ERROR_BADDB;
        current->Values.push_back(std::move(value));
    }
    return ERROR_SUCCESS;
}

LSTATUS ErrnoToStatus(int error)
{
    // Permission and read-only errors become access denied; every other error becomes a write
    // failure.
    if (error == EACCES || error == EPERM || error == EROFS)
        return ERROR_ACCESS_DENIED;
    return ERROR_CANTWRITE;
}

// Reads a file without following a link; a missing file is empty. Anything but a plain file is
// refused without waiting on it (a pipe would hold the open for ever) and left as it is.
LSTATUS ReadFileBytes(const QString& fileName, QByteArray& bytes, bool& exists)
{
    const int error = ReadRegularFile(fileName, bytes);
    // exists is true only after a successful read; a missing file counts as success with no bytes.
    exists = error == 0;
    return error == 0 || error == ENOENT ? ERROR_SUCCESS : ERROR_CANTREAD;
}

// Writes a new file beside the old one (created exclusively, mode 0600, no link followed) and puts
// it in the old one's place. A file that is not ours, or not a plain file, is left alone.
LSTATUS ReplaceFile(int folderFd, const QByteArray& name, const QByteArray& bytes)
{
    struct stat info
    {
    };
    // A missing file passes; a link, a file that is not plain, or one owned by another user is
    // refused before anything is written.
    if (fstatat(folderFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        (!S_ISREG(info.st_mode) || info.st_uid != geteuid()))
        return ERROR_ACCESS_DENIED;
    // With O_EXCL the open fails if this name already exists, so no existing file is ever written
    // into.
    const QByteArray temp = name + ".new" + QByteArray::number(QRandomGenerator::global()->generate());
    const int fd =
        openat(folderFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return ErrnoToStatus(errno);
    qsizetype done = 0;
    // Partial writes continue from where they stopped and EINTR retries; a zero-length write or
    // any other error stops the loop.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    // The data is synced before the rename, so the name never points at a file whose content is
    // not yet on disk; a short write with errno unset reports EIO.
    const int error = done == bytes.size() && fsync(fd) == 0 ? 0 : (errno != 0 ? errno : EIO);
    close(fd);
    // The rename replaces the old file in one step within the folder, so readers see either the
    // old content or the new; after any failure the temporary file is removed.
    if (error != 0 || renameat(folderFd, temp.constData(), folderFd, name.constData()) != 0) {
        const int saved = error != 0 ? error : errno;
        unlinkat(folderFd, temp.constData(), 0);
        return ErrnoToStatus(saved);
    }
    return ERROR_SUCCESS;
}

// ---- Roots, handles and the cache of what the files hold

std::mutex& StoreMutex()
{
    // Held by every public call for its whole run; the helpers in this namespace assume it is
    // already held.
    static std::mutex mutex;
    return mutex;
}

QString& MachineIdFile()
{
    // Empty means that MachineTree reads its default file.
    static QString name;
    return name;
}

// A key as a root, the names below that root and the rights granted when it was opened.
struct THandle
{
    HKEY Root = 0;
    QList<QByteArray> Path;
    REGSAM Access = 0;
};

std::map<HKEY, THandle>& Handles()
{
    static std::map<HKEY, THandle> handles;
    return handles;
}

HKEY& NextHandle()
{
    // NewHandle hands out this value and then adds 4 to it.
    static HKEY next = 0x1000;
    return next;
}

// The tree last parsed for a root with the stat identity of the file it came from; the -1 defaults
// match no real file.
struct TCached
{
    TTree Tree;
    dev_t Device = 0;
    ino_t Inode = 0;
    std::int64_t ModifiedNs = -1;
    off_t Size = -1;
};

std::map<HKEY, TCached>& Cache()
{
    static std::map<HKEY, TCached> cache;
    return cache;
}

// Records what RegLoadKeyA mounted, so that RegUnLoadKeyA can write it back to its file.
struct TLoadedHive
{
    HKEY Root = 0;
    QList<QByteArray> Path;
    QString FileName;
};

std::vector<TLoadedHive>& LoadedHives()
{
    static std::vector<TLoadedHive> hives;
    return hives;
}

bool IsRoot(HKEY key)
{
    // The predefined roots form one contiguous range of values, which RootName depends on when it
    // indexes its table.
    return key >= HKEY_CLASSES_ROOT && key <= HKEY_DYN_DATA;
}

QByteArray RootName(HKEY root)
{
    static const char* const names[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_LOCAL_MACHINE",
                                        "HKEY_USERS",        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                                        "HKEY_DYN_DATA"};
    // Called only with roots; the name is also the root's file name in the store folder.
    return names[root - HKEY_CLASSES_ROOT];
}

QString StoreFileName(HKEY root)
{
    return RegistryStoreFolder() + QLatin1Char('/') + QString::fromLatin1(RootName(root));
}

// Any of these rights requested under HKEY_LOCAL_MACHINE makes the open fail.
constexpr REGSAM WriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK |
                               0x00010000 /* DELETE */ | 0x00040000 /* WRITE_DAC */ |
                               0x00080000 /* WRITE_OWNER */;

TTree MachineTree()
{
    auto root = std::make_shared<TRegNode>();
    TRegNode& crypto = MakeNode(*root, {"SOFTWARE", "Microsoft", "Cryptography"}, 0);
    // A missing or unreadable file leaves the id empty, and then no MachineGuid value is made.
    const QString fileName = MachineIdFile().isEmpty() ? QStringLiteral("/etc/machine-id") : MachineIdFile();
    QByteArray id;
    bool exists = false;
    ReadFileBytes(fileName, id, exists);
    id = id.trimmed().toLower();
    bool hex = id.size() == 32;
    for (const char c : id)
        hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (hex) {
        // "0123456789abcdef0123456789abcdef" becomes "01234567-89ab-cdef-0123-456789abcdef"
        // followed by one NUL byte, which is stored as part of the data.
        const QByteArray guid = id.mid(0, 8) + '-' + id.mid(8, 4) + '-' + id.mid(12, 4) + '-' +
                                id.mid(16, 4) + '-' + id.mid(20, 12) + '\0';
        crypto.Values.push_back({"MachineGuid", REG_SZ, guid});
    }
    return root;
}

// The tree of a root as its file holds it now; the cache is used while the file is unchanged.
LSTATUS LoadTree(HKEY root, TTree& tree)
{
    if (root == HKEY_LOCAL_MACHINE) {
        tree = MachineTree();
        return ERROR_SUCCESS;
    }
    const QString fileName = StoreFileName(root);
    struct stat info
    {
    };
    // Using operator[] creates an empty entry the first time a root is read.
    TCached& cached = Cache()[root];
    // lstat does not follow a link; a missing file is an empty tree and clears the cache entry.
    if (lstat(QFile::encodeName(fileName).constData(), &info) != 0) {
        if (errno != ENOENT)
            return ERROR_CANTREAD;
        cached = {};
        tree = std::make_shared<TRegNode>();
        return ERROR_SUCCESS;
    }
    const std::int64_t modifiedNs =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    // A file replaced by rename gets a new inode, so the cached tree is reused only while device,
    // inode, modification time and size all match.
    if (cached.Tree && cached.Device == info.st_dev && cached.Inode == info.st_ino &&
        cached.ModifiedNs == modifiedNs && cached.Size == info.st_size) {
        tree = cached.Tree;
        return ERROR_SUCCESS;
    }
    QByteArray bytes;
    bool exists = false;
    if (ReadFileBytes(fileName, bytes, exists) != ERROR_SUCCESS)
        return ERROR_CANTREAD;
    auto fresh = std::make_shared<TRegNode>();
    const LSTATUS status = Parse(bytes, *fresh);
    // A damaged file is reported and the cache entry is left as it was.
    if (status != ERROR_SUCCESS)
        return status;
    cached = {fresh, info.st_dev, info.st_ino, modifiedNs, info.st_size};
    tree = fresh;
    return ERROR_SUCCESS;
}

// Runs change on a fresh reading of the root's file under the folder lock and writes the result
// when change succeeds.
template <typename Fn> LSTATUS ChangeTree(HKEY root, Fn change)
{
    if (root == HKEY_LOCAL_MACHINE)
        return ERROR_ACCESS_DENIED;
    const QString folder = RegistryStoreFolder();
    // The folder is created on the first change, so reads of roots never written see missing files
    // and empty trees.
    if (!QDir().mkpath(folder))
        return ERROR_CANTWRITE;
    const TFolderLock folderLock(folder);
    if (!folderLock.Locked())
        return ErrnoToStatus(folderLock.Error());
    // Dropping the cache makes LoadTree reparse under the lock, even when another process changed
    // the file without changing its stat identity.
    Cache().erase(root);
    TTree tree;
    LSTATUS status = LoadTree(root, tree);
    if (status == ERROR_SUCCESS) {
        auto own = std::shared_ptr<TRegNode>(CopyNode(*tree));
        status = change(*own);
        // The depth check runs after the change, so trees made deeper by restore or load are
        // refused as well as those made by creation.
        if (status == ERROR_SUCCESS && Depth(*own) > MaxKeyDepth)
            status = ERROR_INVALID_PARAMETER;
        if (status == ERROR_SUCCESS)
            status = ReplaceFile(folderLock.Fd(), RootName(root), Serialize(*own));
        // Dropped again, success or not, so the next read parses the file as it now stands.
        Cache().erase(root);
    }
    return status;
}

THandle* FindHandle(HKEY key, THandle& rootHandle)
{
    // Roots are not kept in the map: each call fills the caller's rootHandle with full rights,
    // read-only for HKEY_LOCAL_MACHINE, and returns a pointer into it, valid while that variable
    // lives.
    if (IsRoot(key)) {
        rootHandle = {key, {}, KEY_ALL_ACCESS};
        if (key == HKEY_LOCAL_MACHINE)
            rootHandle.Access = KEY_READ;
        return &rootHandle;
    }
    const auto it = Handles().find(key);
    return it == Handles().end() ? nullptr : &it->second;
}

HKEY NewHandle(const THandle& handle)
{
    const HKEY key = NextHandle();
    NextHandle() += 4;
    Handles()[key] = handle;
    return key;
}

// The node a handle stands for in a tree, or the reason there is none.
LSTATUS Resolve(TRegNode& root, const THandle& handle, TRegNode*& node)
{
    // A handle whose key was deleted, here or by another process, stays open but resolves to
    // ERROR_KEY_DELETED.
    node = FindNode(root, handle.Path);
    return node ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// The node points into tree, so the caller must keep tree alive as long as it uses node.
LSTATUS ReadNode(HKEY key, REGSAM needed, TTree& tree, TRegNode*& node)
{
    THandle rootHandle;
    const THandle* handle = FindHandle(key, rootHandle);
    if (!handle)
        return ERROR_INVALID_HANDLE;
    if ((handle->Access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    const LSTATUS status = LoadTree(handle->Root, tree);
    return status != ERROR_SUCCESS ? status : Resolve(*tree, *handle, node);
}

template <typename Fn> LSTATUS ChangeNode(HKEY key, REGSAM needed, Fn change)
{
    THandle rootHandle;
    const THandle* found = FindHandle(key, rootHandle);
    if (!found)
        return ERROR_INVALID_HANDLE;
    if ((found->Access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    // The lambda runs on the fresh tree inside ChangeTree and uses this copy of the handle, not
    // the map entry or rootHandle it was found in.
    const THandle handle = *found;
    return ChangeTree(handle.Root, [&](TRegNode& root) {
        TRegNode* node = nullptr;
        const LSTATUS status = Resolve(root, handle, node);
        return status != ERROR_SUCCESS ? status : change(root, *node, handle);
    });
}

LSTATUS OpenKey(HKEY key, const QByteArray& subKey, REGSAM access, HKEY& result, bool create)
{
    result = 0;
    std::lock_guard lock(StoreMutex());
    THandle rootHandle;
    const THandle* found = FindHandle(key, rootHandle);
    if (!found)
        return ERROR_INVALID_HANDLE;
    THandle handle = *found;
    handle.Path += SplitPath(subKey);
    // The WOW64 view flags are dropped, so they never count as granted rights.
    handle.Access = access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    if (handle.Root == HKEY_LOCAL_MACHINE && (access & WriteRights) != 0)
        return ERROR_ACCESS_DENIED;
    if (create && handle.Path.size() > MaxKeyDepth)
        return ERROR_INVALID_PARAMETER;
    TTree tree;
    TRegNode* node = nullptr;
    // Needing no rights here only checks that the parent handle is valid and that its key still
    // exists.
    LSTATUS status = ReadNode(key, 0, tree, node);
    if (status != ERROR_SUCCESS)
        return status;
    if (!FindNode(*tree, handle.Path)) {
        if (!create)
            return ERROR_FILE_NOT_FOUND;
        // Creating a key needs KEY_CREATE_SUB_KEY on the parent handle; a key that already exists
        // opens without it.
        if ((found->Access & KEY_CREATE_SUB_KEY) == 0)
            return ERROR_ACCESS_DENIED;
        status = ChangeTree(handle.Root, [&](TRegNode& root) {
            // ChangeTree rereads the file, so if another process created the key in the meantime,
            // MakeNode just walks the existing nodes.
            MakeNode(root, handle.Path, FileTimeNow());
            return ERROR_SUCCESS;
        });
        if (status != ERROR_SUCCESS)
            return status;
    }
    result = NewHandle(handle);
    return ERROR_SUCCESS;
}

LSTATUS SaveTreeToFile(const TRegNode& node, const QString& fileName)
{
    QFile file(fileName);
    // Opening with NewOnly also refuses a file that appears between this check and the open.
    if (file.exists())
        return ERROR_ACCESS_DENIED; // the original platform refuses to overwrite, too
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return ERROR_CANTWRITE;
    const QByteArray bytes = Serialize(node);
    return file.write(bytes) == bytes.size() && file.flush() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LSTATUS ReadTreeFromFile(const QString& fileName, TRegNode& node)
{
    QByteArray bytes;
    bool exists = false;
    if (ReadFileBytes(fileName, bytes, exists) != ERROR_SUCCESS)
        return ERROR_CANTREAD;
    // A missing file is an error here, while LoadTree treats a missing root file as an empty tree.
    if (!exists)
        return ERROR_FILE_NOT_FOUND;
    return Parse(bytes, node);
}

} // namespace

QString RegistryStoreFolder()
{
    // Uses the XDG configuration folder when it is set, otherwise the .config folder in the home
    // directory.
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/Quorvanta/Registry");
}

void SetMachineIdFile(const QString& fileName)
{
    std::lock_guard lock(StoreMutex());
    // Takes effect on the next read, because MachineTree is rebuilt on every load of
    // HKEY_LOCAL_MACHINE.
    MachineIdFile() = fileName;
}

LSTATUS RegOpenKeyExA(HKEY key, const QByteArray& subKey, REGSAM access, HKEY& result)
{
    return OpenKey(key, subKey, access, result, false);
}

LSTATUS RegCreateKeyExA(HKEY key, const QByteArray& subKey, REGSAM access, HKEY& result)
{
    return OpenKey(key, subKey, access, result, true);
}

LSTATUS RegCloseKey(HKEY key)
{
    std::lock_guard lock(StoreMutex());
    // Roots are never in the map, so closing one always succeeds; closing the same other handle
    // twice fails the second time.
    if (IsRoot(key))
        return ERROR_SUCCESS;
    return Handles().erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegFlushKey(HKEY key)
{
    std::lock_guard lock(StoreMutex());
    THandle rootHandle;
    // Every change is written to disk before its call returns, so flushing only checks the handle.
    return FindHandle(key, rootHandle) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegDeleteKeyA(HKEY key, const QByteArray& subKey)
{
    std::lock_guard lock(StoreMutex());
    const QList<QByteArray> names = SplitPath(subKey);
    // Without a name the key itself would go, with whatever the caller holds open in it.
    if (names.isEmpty())
        return ERROR_INVALID_PARAMETER;
    return ChangeNode(key, 0, [&](TRegNode&, TRegNode& node, const THandle&) {
        // The names are relative to the handle's key: all but the last lead to the parent, and the
        // last names the key to delete. A key with subkeys is refused.
        TRegNode* parent = FindNode(node, names.mid(0, names.size() - 1));
        TRegNode* victim = parent ? parent->Child(names.last()) : nullptr;
        if (!victim)
            return ERROR_FILE_NOT_FOUND;
        if (!victim->SubKeys.empty())
            return ERROR_ACCESS_DENIED;
        parent->SubKeys.erase(names.last().toLower());
        // The parent's stamp records the removal; handles still open on the deleted key will
        // resolve to ERROR_KEY_DELETED.
        parent->LastWrite = FileTimeNow();
        return ERROR_SUCCESS;
    });
}

LSTATUS RegDeleteValueA(HKEY key, const QByteArray& valueName)
{
    std::lock_guard lock(StoreMutex());
    return ChangeNode(key, KEY_SET_VALUE, [&](TRegNode&, TRegNode& node, const THandle&) {
        const QByteArray lower = valueName.toLower();
        // Only the first value whose name matches without regard to case is removed.
        for (auto it = node.Values.begin(); it != node.Values.end(); ++it) {
            if (it->Name.toLower() == lower) {
                node.Values.erase(it);
                node.LastWrite = FileTimeNow();
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS RegQueryValueExA(HKEY key, const QByteArray& valueName, std::uint32_t* type, void* data,
                         std::uint32_t* size)
{
    std::lock_guard lock(StoreMutex());
    TTree tree;
    TRegNode* node = nullptr;
    const LSTATUS status = ReadNode(key, KEY_QUERY_VALUE, tree, node);
    if (status != ERROR_SUCCESS)
        return status;
    const TRegValue* value = node->FindValue(valueName);
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = value->Type;
    const auto needed = static_cast<std::uint32_t>(value->Data.size());
    // With data but no room, the needed size is returned with ERROR_MORE_DATA and nothing is
    // copied; a 10-byte value with *size 4 sets *size to 10. With no data the call only reports
    // type and size.
    if (data && (!size || *size < needed)) {
        if (size)
            *size = needed;
        return ERROR_MORE_DATA;
    }
    if (data)
        std::copy_n(value->Data.constData(), needed, static_cast<char*>(data));
    if (size)
        *size = needed;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY key, const QByteArray& valueName, std::uint32_t type, const void* data,
                       std::uint32_t size)
{
    std::lock_guard lock(StoreMutex());
    // A null pointer is allowed only with size 0, which stores an empty value.
    if (!data && size > 0)
        return ERROR_INVALID_PARAMETER;
    const QByteArray bytes(static_cast<const char*>(data), data ? static_cast<qsizetype>(size) : 0);
    return ChangeNode(key, KEY_SET_VALUE, [&](TRegNode&, TRegNode& node, const THandle&) {
        // An existing value keeps the case of its stored name and takes the new type and data.
        if (TRegValue* value = node.FindValue(valueName)) {
            value->Type = type;
            value->Data = bytes;
        } else {
            node.Values.push_back({valueName, type, bytes});
        }
        node.LastWrite = FileTimeNow();
        return ERROR_SUCCESS;
    });
}

LSTATUS RegEnumKeyExA(HKEY key, std::uint32_t index, QByteArray& name)
{
    std::lock_guard lock(StoreMutex());
    name.clear();
    TTree tree;
    TRegNode* node = nullptr;
    const LSTATUS status = ReadNode(key, KEY_ENUMERATE_SUB_KEYS, tree, node);
    if (status != ERROR_SUCCESS)
        return status;
    // Indexes follow lower-case name order and each call reloads the tree, so an index stays
    // stable only while no change happens between calls.
    if (index >= node->SubKeys.size())
        return ERROR_NO_MORE_ITEMS;
    name = std::next(node->SubKeys.begin(), index)->second->Name;
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueA(HKEY key, std::uint32_t index, QByteArray& name)
{
    std::lock_guard lock(StoreMutex());
    name.clear();
    TTree tree;
    TRegNode* node = nullptr;
    const LSTATUS status = ReadNode(key, KEY_QUERY_VALUE, tree, node);
    if (status != ERROR_SUCCESS)
        return status;
    if (index >= node->Values.size())
        return ERROR_NO_MORE_ITEMS;
    // Values are listed in the order in which they were added or read from the file.
    name = node->Values[index].Name;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryInfoKeyA(HKEY key, TRegKeyCounts& counts)
{
    std::lock_guard lock(StoreMutex());
    counts = {};
    TTree tree;
    TRegNode* node = nullptr;
    const LSTATUS status = ReadNode(key, 0, tree, node);
    if (status != ERROR_SUCCESS)
        return status;
    // Lengths are byte counts of the stored names and data; on failure every count is left at
    // zero.
    counts.SubKeys = static_cast<std::uint32_t>(node->SubKeys.size());
    for (const auto& [lower, child] : node->SubKeys)
        counts.MaxSubKeyLen = std::max(counts.MaxSubKeyLen, static_cast<std::uint32_t>(child->Name.size()));
    counts.Values = static_cast<std::uint32_t>(node->Values.size());
    for (const TRegValue& value : node->Values) {
        counts.MaxValueNameLen =
            std::max(counts.MaxValueNameLen, static_cast<std::uint32_t>(value.Name.size()));
        counts.MaxValueLen = std::max(counts.MaxValueLen, static_cast<std::uint32_t>(value.Data.size()));
    }
    counts.LastWriteTime = node->LastWrite;
    return ERROR_SUCCESS;
}

LSTATUS RegSaveKeyA(HKEY key, const QString& fileName)
{
    std::lock_guard lock(StoreMutex());
    TTree tree;
    TRegNode* node = nullptr;
    const LSTATUS status = ReadNode(key, 0, tree, node);
    // The key is written as the root of the new file, with its subkeys and values but without its
    // own name.
    return status != ERROR_SUCCESS ? status : SaveTreeToFile(*node, fileName);
}

LSTATUS RegRestoreKeyA(HKEY key, const QString& fileName, std::uint32_t /*flags*/)
{
    std::lock_guard lock(StoreMutex());
    TRegNode loaded;
    const LSTATUS status = ReadTreeFromFile(fileName, loaded);
    if (status != ERROR_SUCCESS)
        return status;
    // The key keeps its name and place; its values and subkeys are replaced by those of the file's
    // root, and the flags are not used.
    return ChangeNode(key, 0, [&](TRegNode&, TRegNode& node, const THandle&) {
        node.Values = loaded.Values;
        node.SubKeys.clear();
        for (const auto& [lower, child] : loaded.SubKeys)
            node.SubKeys.emplace(lower, CopyNode(*child));
        node.LastWrite = FileTimeNow();
        return ERROR_SUCCESS;
    });
}

LSTATUS RegLoadKeyA(HKEY root, const QByteArray& subKey, const QString& fileName)
{
    std::lock_guard lock(StoreMutex());
    const QList<QByteArray> names = SplitPath(subKey);
    // Only a single key name directly under a root may be loaded, and a name already present is
    // refused.
    if (!IsRoot(root) || names.size() != 1)
        return ERROR_INVALID_PARAMETER;
    TRegNode loaded;
    LSTATUS status = ReadTreeFromFile(fileName, loaded);
    if (status != ERROR_SUCCESS)
        return status;
    status = ChangeTree(root, [&](TRegNode& tree) {
        if (tree.Child(names.first()))
            return ERROR_ACCESS_DENIED;
        // The file's content is copied into the root's own file; the loaded file is not touched
        // until RegUnLoadKeyA writes it back.
        TRegNode& node = MakeNode(tree, names, FileTimeNow());
        node.Values = loaded.Values;
        for (const auto& [lower, child] : loaded.SubKeys)
            node.SubKeys.emplace(lower, CopyNode(*child));
        return ERROR_SUCCESS;
    });
    if (status == ERROR_SUCCESS)
        LoadedHives().push_back({root, names, fileName});
    return status;
}

LSTATUS RegUnLoadKeyA(HKEY root, const QByteArray& subKey)
{
    std::lock_guard lock(StoreMutex());
    const QList<QByteArray> names = SplitPath(subKey);
    auto& hives = LoadedHives();
    // Only a hive loaded through this process's RegLoadKeyA is found; the name is compared without
    // regard to case.
    auto hive = std::find_if(hives.begin(), hives.end(), [&](const TLoadedHive& h) {
        return h.Root == root && names.size() == 1 && h.Path.first().toLower() == names.first().toLower();
    });
    if (hive == hives.end())
        return ERROR_INVALID_PARAMETER;
    const LSTATUS status = ChangeTree(root, [&](TRegNode& tree) {
        const TRegNode* node = tree.Child(names.first());
        if (!node)
            return ERROR_KEY_DELETED;
        // The old file is removed first because SaveTreeToFile refuses to overwrite; the key is
        // detached only when the save succeeds.
        QFile::remove(hive->FileName);
        const LSTATUS saved = SaveTreeToFile(*node, hive->FileName);
        if (saved == ERROR_SUCCESS)
            tree.SubKeys.erase(names.first().toLower());
        return saved;
    });
    if (status == ERROR_SUCCESS)
        hives.erase(hive);
    return status;
}

LSTATUS RegReplaceKeyA(HKEY /*key*/, const QByteArray& /*subKey*/, const QString& /*newFile*/,
                       const QString& /*oldFile*/)
{
    // Every call returns ERROR_NOT_SUPPORTED.
    return ERROR_NOT_SUPPORTED;
}

LSTATUS RegConnectRegistryA(const QByteArray& machineName, HKEY root, HKEY& result)
{
    result = 0;
    if (!IsRoot(root))
        return ERROR_INVALID_HANDLE;
    // Only the local machine is served, named by an empty string or by two backslashes; the root
    // itself is returned as the handle.
    if (!machineName.isEmpty() && machineName != "\\\\")
        return ERROR_BAD_NETPATH;
    result = root;
    return ERROR_SUCCESS;
}

QString RegistryErrorText(LSTATUS code)
{
    switch (code) {
    case ERROR_SUCCESS:
        return QStringLiteral("The operation completed successfully.");
    case ERROR_FILE_NOT_FOUND:
        return QStringLiteral("The system cannot find the file specified.");
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("Access is denied.");
    case ERROR_INVALID_HANDLE:
        return QStringLiteral("The handle is invalid.");
    case ERROR_NOT_SUPPORTED:
        return QStringLiteral("The request is not supported.");
    case ERROR_BAD_NETPATH:
        return QStringLiteral("The network path was not found.");
    case ERROR_INVALID_PARAMETER:
        return QStringLiteral("The parameter is incorrect.");
    case ERROR_MORE_DATA:
        return QStringLiteral("More data is available.");
    case ERROR_NO_MORE_ITEMS:
        return QStringLiteral("No more data is available.");
    case ERROR_BADDB:
        return QStringLiteral("The configuration registry database is corrupt.");
    case ERROR_CANTREAD:
        return QStringLiteral("The configuration registry key could not be read.");
    case ERROR_CANTWRITE:
        return QStringLiteral("The configuration registry key could not be written.");
    case ERROR_KEY_DELETED:
        return QStringLiteral(
            "Illegal operation attempted on a registry key that has been marked for deletion.");
    default:
        // Codes without a text are shown as "Error" followed by the number.
        return QStringLiteral("Error ") + QString::number(code);
    }
}
