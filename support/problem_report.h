// The problem report: the user's note and address, system fields, the diagnostic log and up
// to four crash dumps, posted to the maker's web service.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/multipart_form.h"

namespace support {

inline constexpr int kCommandSendLog = 32995;
inline constexpr int kCommandSendFeedback = 32787;
inline constexpr std::uint64_t kMaxReportLogBytes = 2'097'152;
inline constexpr std::uint64_t kMaxReportDumpBytes = 41'943'040;

// The whole file when it holds 1 to `limit` bytes; false (and empty bytes) otherwise.
bool ReadFileLimited(const std::filesystem::path& path, std::string& bytes, std::uint64_t limit);

// The newest `limit` bytes of the log across "<log>.1" and "<log>", oldest first, starting
// at a whole line when cut (the log rotates at 1 MiB, so a crash's line may sit in ".1").
// False when neither file gives anything.
bool ReadLogForReport(const std::filesystem::path& logPath, std::string& bytes,
                      std::uint64_t limit = kMaxReportLogBytes);

// At most four paths: all of up to four; of more, the newest and the three oldest.
std::vector<std::filesystem::path> ChooseDumpsToSend(const std::vector<std::filesystem::path>& newestFirst);

// PRETTY_NAME of os-release (unquoted) + " build " + the kernel release + " (x86_64)".
std::string DescribeOs(std::string_view osRelease, std::string_view kernelRelease);
std::string GetOsDescription();

// The home folder part of a path as "%USER%": `home` when the path starts with it, else
// "/home/<name>"; other paths unchanged.
std::string AnonymizeUserPath(std::string_view path, std::string_view home);
std::string AnonymizeUserPath(std::string_view path);

struct ReportRequest {
  bool sendDiagnostics = true;
  std::vector<std::filesystem::path> dumps;  // newest first
  std::string note;
  std::string email;
  std::string url;                  // empty: the service's report address
  std::filesystem::path logPath;    // empty: the diagnostic log
};

// Builds the form and posts it; false with `error` on failure.
bool UploadProblemReport(const ReportRequest& request, std::string& error);
// The form UploadProblemReport posts (writes the "report" line first when diagnostics go).
std::vector<FormPart> BuildReportForm(const ReportRequest& request);

// The texts of the report dialog.
struct ReportDialogTexts {
  std::string title;
  std::string intro;
  std::string what;
  std::string email;
  std::string diagnostics;
  std::string send;
  std::string cancel;
};
ReportDialogTexts BuildReportDialogTexts(bool crashMode, bool hasDumps);

struct ReportDialogAnswer {
  bool send = false;
  std::string note;
  std::string email;
  bool sendDiagnostics = true;
};

// The windows of the report: the dialog and its two message boxes.
class ReportUi {
 public:
  virtual ~ReportUi() = default;
  virtual ReportDialogAnswer RunDialog(const ReportDialogTexts& texts) = 0;
  virtual void SetBusy(bool busy) = 0;
  virtual void ShowThanks(const std::string& text) = 0;
  virtual void ShowFailure(const std::string& text) = 0;
};

// The whole report: dialog, upload, deleted dumps on success (and on a cancelled crash offer).
// `url` empty: the service's report address.
void RunProblemReport(ReportUi& ui, bool crashMode, const std::string& url = {});

// The failure text: "REPORTBUG_FAILED" with the error and the log's path.
std::string ReportFailureText(const std::string& error, const std::string& logPath);

// A report of only a note: no address, no diagnostics.
bool SendProblemNote(const std::string& note, std::string& error);

}  // namespace support
