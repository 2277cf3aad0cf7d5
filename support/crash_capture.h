// Crash capture: every abnormal end of the process leaves a "crash" line in the diagnostic
// log and, where possible, a dump file (signal, fault address, registers, backtrace, memory
// map) in the log's folder. The handlers use async-signal-safe calls only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace support {

// Once per process (later calls do nothing), before other threads start: learns the log
// path, primes backtrace() and the time zone, installs handlers for SIGSEGV, SIGBUS, SIGILL
// and SIGFPE (keeping and chaining to the handlers installed before; else the signal ends
// the process the default way) and SIGABRT, the terminate and new handlers, and the calling
// thread's part. Pure virtual calls are caught as soon as this file is linked.
//
// Start-up calls this first, before anything can install the archive reader's fault guard
// (platform/fault_guard.h; its first guarded call installs it). The handler installed last
// sees a signal first: with the guard on top, a fault inside a guarded call is recovered
// without a dump and every other fault is passed on to us. Installed the other way round,
// each guarded fault would be dumped and logged as a crash before the guard recovers it.
void InstallCrashHandlers();

// The calling thread's part: an alternate signal stack of at least 64 KiB (one the thread has
// already is kept when it is that large), so a thread that overflowed its stack still gets
// its dump written.
void InstallThreadCrashHandlers();

// Writes a dump without fault information and returns its path; empty when that failed.
std::string WriteDumpNow();

// "crash-YYYYMMDD-hhmmss.dmp" (local time) in the log folder, with "-<sequence>" before the
// extension when sequence > 1. False when there is no log folder or the path does not fit.
// Async-signal-safe once InstallCrashHandlers ran.
bool MakeCrashDumpPath(char* buffer, std::size_t capacity, int sequence = 1);

// "<module file name>+0x<offset>" when the address lies in a mapped file, else "0x<address>".
std::string DescribeCodeAddress(const void* address);

// The "crash-*.dmp" files of the log folder, newest first; empty without a log folder.
std::vector<std::filesystem::path> ListCrashDumps();
std::filesystem::path GetNewestCrashDump();
bool HasCrashDumps();
// Deletes every "crash-*.dmp" file (not folders) of the log folder; errors are ignored.
void DeleteCrashDumps();

}  // namespace support
