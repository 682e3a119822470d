/*
 * Builds a device profile through chained calls: each builder method edits one of the profile's
 * maps or sets and returns the profile. Script wraps a body into an executable file that first
 * sources ToolsFile, and Uname uses Script to put a generated /bin/uname among the files. Later
 * calls win: File and Link replace an entry at the same path, and Remove drops a path from files,
 * folders and links alike.
 */
#include "tests/support/devicesim/TDeviceProfile.h"

#include <utility>

namespace {

// Single-quotes a text for sh.
std::string ShellQuoted(const std::string& text)
{
    // Every apostrophe becomes '\'' (close the quote, an escaped apostrophe, reopen), and
    // everything else, $ and backslashes included, stays literal. Example: it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace

TDeviceProfile& TDeviceProfile::File(const std::string& path, std::string content, mode_t mode)
{
    // Replaces any earlier file at this path, content and mode both, but leaves Folders and Links
    // alone, so the path may stay there too until Remove.
    Files[path] = TDeviceFile{std::move(content), mode};
    return *this;
}

TDeviceProfile& TDeviceProfile::Script(const std::string& path, const std::string& body)
{
    // The body comes after the shebang and the line that sources ToolsFile, so it needs no shebang
    // of its own.
    return File(path, "#!/bin/sh\n. " + std::string(ToolsFile) + "\n" + body, 0755);
}

TDeviceProfile& TDeviceProfile::Folder(const std::string& path)
{
    Folders.insert(path);
    return *this;
}

TDeviceProfile& TDeviceProfile::Without(const std::string& tool)
{
    MissingTools.insert(tool);
    return *this;
}

TDeviceProfile& TDeviceProfile::Link(const std::string& path, const std::string& target)
{
    Links[path] = target;
    return *this;
}

TDeviceProfile& TDeviceProfile::Remove(const std::string& path)
{
    Files.erase(path);
    Folders.erase(path);
    Links.erase(path);
    return *this;
}

// With no arguments the script acts as -s. Each word must start with a dash. -a or --all prints
// All and stops at once, even after other letters, so "-s -a" prints only All. Fields are joined
// by one blank, so -sr gives KernelName, a blank, then Release. An unknown letter or a word
// without a dash gives status 1. The answers are quoted with ShellQuoted, so blanks and $ print as
// given.
TDeviceProfile& TDeviceProfile::Uname(const TUnameAnswers& a)
{
    // Options may come one by one or combined (-sr); each letter adds its field in the order given.
    std::string body = "[ $# -eq 0 ] && set -- -s\n"
                       "out=\n"
                       "add() { if [ -n \"$out\" ]; then out=\"$out $1\"; else out=\"$1\"; fi; }\n"
                       "for arg in \"$@\"; do\n"
                       "  case \"$arg\" in\n"
                       "    -a|--all) echo " +
                       ShellQuoted(a.All) +
                       "; exit 0 ;;\n"
                       "    -*) ;;\n"
                       "    *) echo \"uname: extra operand '$arg'\" >&2; exit 1 ;;\n"
                       "  esac\n"
                       "  flags=${arg#-}\n"
                       "  while [ -n \"$flags\" ]; do\n"
                       "    f=${flags%\"${flags#?}\"}; flags=${flags#?}\n"
                       "    case \"$f\" in\n"
                       "      s) add " +
                       ShellQuoted(a.KernelName) +
                       " ;;\n"
                       "      n) add " +
                       ShellQuoted(a.NodeName) +
                       " ;;\n"
                       "      r) add " +
                       ShellQuoted(a.Release) +
                       " ;;\n"
                       "      v) add " +
                       ShellQuoted(a.Version) +
                       " ;;\n"
                       "      m) add " +
                       ShellQuoted(a.Machine) +
                       " ;;\n"
                       "      p) add " +
                       ShellQuoted(a.Processor) +
                       " ;;\n"
                       "      o) add " +
                       ShellQuoted(a.OperatingSystem) +
                       " ;;\n"
                       "      *) echo \"uname: invalid option -- '$f'\" >&2; exit 1 ;;\n"
                       "    esac\n"
                       "  done\n"
                       "done\n"
                       "echo \"$out\"\n";
    return Script("/bin/uname", body);
}
