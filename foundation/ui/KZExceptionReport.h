#pragma once

#include <QString>
#include <cstdint>
#include <exception>

class TKZTextFile;

// How an exception that nobody handled reaches the user and the logs. Every routine takes the
// exception as a pointer: null stands for an exception that is not a std::exception.
//
// On this platform the program's "default exception display" is TKZApplication::notify and
// GuardEvent (both end in KZShowException), and an exception that would end the program through
// std::terminate is written to the exception log first.

// Full name of the file that received the last report.
QString LastExceptionLogName();

// Reports being written anywhere in the process, and on the calling thread.
std::int32_t ExceptionReportsRunning();
std::int32_t ThreadExceptionReportsRunning();

// "%TEMP%" expanded, "/", the program file name without ".exe", "_Exceptions.log".
QString ExceptionLogName();
// Beyond this many bytes the exception log is moved aside before the next report.
std::int64_t ExceptionLogSizeLimit();

// Expected failures, which are shown or logged by their message only.
bool IsSoftException(const std::exception* e);

// The one place an unhandled exception ends: a full report into the thread's protocol log while
// that is open; on the main thread the "Application Error" box, on other threads a line in the
// thread's own log. A report arriving while one is running is dropped. The two flags steer an
// optional report window that this program does not have.
void ReportException(const std::exception* e, bool logToThreadLogs, bool showAlways, const QString& text);
// The display for an exception that escaped an event handler.
void KZShowException(const std::exception* e, const void* address);

// Formats the one-paragraph error text into buffer (size characters including the terminating
// zero) and returns the characters written; nothing is ever written at or beyond buffer[size].
std::int32_t FormatExceptionMessage(const std::exception* e, const void* address, char16_t* buffer,
                                    std::int32_t size, bool offerMore);
std::int32_t KZExceptionErrorMessage(const std::exception* e, const void* address, char16_t* buffer,
                                     std::int32_t size);

// Appends a report to logFile, or (without one) to the exception log, rolled over by size;
// alsoToThreadLog first writes it into the thread's own log when that is on. Never raises for
// file problems.
void WriteExceptionReport(const std::exception* e, const QString& where, TKZTextFile* logFile,
                          bool alsoToThreadLog);

// The formatted error text in an "Application Error" box; while one is open a second call
// returns at once.
void ShowApplicationErrorBox(const std::exception* e, const void* address, const QString& where,
                             bool offerMore);
