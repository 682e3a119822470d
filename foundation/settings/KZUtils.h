#pragma once

#include <QString>
#include <cstdint>

// Results of ShellOpen, in the convention its callers test: above 32 means the open succeeded.
inline constexpr std::int32_t ShellOpenSucceeded = 42;
inline constexpr std::int32_t SE_ERR_FNF = 2;          // no such file
inline constexpr std::int32_t SE_ERR_ACCESSDENIED = 5; // the program may not be run
inline constexpr std::int32_t ERROR_BAD_FORMAT = 11;   // the file is no program
inline constexpr std::int32_t SE_ERR_NOASSOC = 31;     // nothing on the desktop opens it

// Opens a document, folder or URL with the desktop's default program, or starts a program file.
// Never goes through a shell: a program gets its own path as its only argument.
std::int32_t ShellOpen(const QString& fileOrURL);
