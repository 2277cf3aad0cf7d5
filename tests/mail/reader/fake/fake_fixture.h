// Helpers for tests over the fake libpff: variant folders, control entries.
#pragma once

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fnry_test {

// The folder that holds the libpff.so.1 of a fake variant ("full", "required", "missing").
std::filesystem::path FakeVariantFolder(const std::string& variant);

// A control entry of the loaded fake, or null when the fake is not loaded.
void* FakeSymbol(const char* name);

template <typename Fn>
Fn FakeControl(const char* name) {
  return reinterpret_cast<Fn>(FakeSymbol(name));
}

// Unloads whatever is bound and binds the fake variant; fails the test when it cannot.
bool BindFake(const std::string& variant, std::string& error);

// An archive-log sink that keeps the lines (any thread), and what it kept so far.
void CaptureLogLine(const char* tag, const char* line);
std::vector<std::string> CapturedLogLines();
void ClearCapturedLog();
// Captured lines that begin with `prefix`.
int CountCapturedLog(const std::string& prefix);

}  // namespace fnry_test
