// Problem report: the form, the log and dump choice, the flow around the dialog.
#include "support/problem_report.h"

#include <cstdio>
#include <system_error>

#include <sys/utsname.h>

#include "app/core/text_format.h"
#include "platform/file_read.h"
#include "platform/paths.h"
#include "support/crash_capture.h"
#include "support/diagnostic_log.h"
#include "support/service_addresses.h"

namespace support {
namespace {

// ChooseDumpsToSend also has this limit built in as one newest plus three oldest, so a new value
// here needs a matching change there.
constexpr std::size_t kMaxAttachedDumps = 4;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

FormPart Field(std::string name, std::string value) {
  FormPart part;
  part.name = std::move(name);
  part.text = std::move(value);
  return part;
}

// Removes one pair of matching outer quotes, then drops each backslash and keeps the character
// after it, so "A \"B\"" in quotes becomes A "B". A backslash at the very end has nothing to
// escape and stays.
std::string Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

bool StartsWithFolder(std::string_view path, std::string_view folder) {
  if (folder.empty() || path.substr(0, folder.size()) != folder) return false;
  // The match must end at a folder border: "/home/ann" covers "/home/ann/x" but not
  // "/home/anna/x", where the next character is "a". The size test comes first so that the index
  // stays inside the path.
  return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

}  // namespace

bool ReadFileLimited(const std::filesystem::path& path, std::string& bytes, std::uint64_t limit) {
  bytes.clear();
  if (platform::ReadWholeFile(path, limit, bytes) != platform::FileReadStatus::kOk || bytes.empty()) {
    // Cleared again because a failed read may have left something in the buffer. An empty file
    // counts as a failure too, which lets callers move on to another source.
    bytes.clear();
    return false;
  }
  return true;
}

bool ReadLogForReport(const std::filesystem::path& logPath, std::string& bytes, std::uint64_t limit) {
  bytes.clear();
  if (logPath.empty()) return false;
  std::string newest;
  // A failed read counts as an empty file, so the rotated log can still be sent when the current
  // one is missing.
  if (platform::ReadFileTail(logPath, limit, newest) != platform::FileReadStatus::kOk) newest.clear();
  std::string older;
  if (newest.size() < limit) {
    std::filesystem::path rotated = logPath;
    // Appends to the file name itself, giving "kestrelvin.log.1"; the "/" operator would make ".1"
    // an entry below the log.
    rotated += ".1";
    // The rotated file only fills the space the current one leaves: with a limit of 2,097,152 and
    // 500,000 bytes read, its last 1,597,152 bytes are asked for.
    if (platform::ReadFileTail(rotated, limit - newest.size(), older) != platform::FileReadStatus::kOk) older.clear();
  }
  // One file's byte-order mark in the middle would be noise.
  if (!older.empty() && newest.substr(0, kByteOrderMark.size()) == kByteOrderMark) newest.erase(0, kByteOrderMark.size());
  bytes = std::move(older);
  bytes += newest;
  if (bytes.size() >= limit) {
    // Cut: begin with the first whole line.
    const auto lineEnd = bytes.find('\n');
    // When the only line break is the last byte, nothing is erased, since that would leave an
    // empty log.
    if (lineEnd != std::string::npos && lineEnd + 1 < bytes.size()) bytes.erase(0, lineEnd + 1);
  }
  return !bytes.empty();
}

std::vector<std::filesystem::path> ChooseDumpsToSend(const std::vector<std::filesystem::path>& newestFirst) {
  if (newestFirst.size() <= kMaxAttachedDumps) return newestFirst;
  // With six dumps numbered 1 (newest) to 6, this picks 1, 4, 5 and 6. The early return above
  // guarantees at least five entries, so the newest is never picked twice.
  std::vector<std::filesystem::path> chosen{newestFirst.front()};
  chosen.insert(chosen.end(), newestFirst.end() - 3, newestFirst.end());
  return chosen;
}

std::string DescribeOs(std::string_view osRelease, std::string_view kernelRelease) {
  std::string name;
  std::size_t start = 0;
  while (start < osRelease.size()) {
    std::size_t end = osRelease.find('\n', start);
    if (end == std::string_view::npos) end = osRelease.size();
    std::string_view line = osRelease.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // There is no early exit, so the last PRETTY_NAME line wins if there are several. The 12 is
    // the length of the key with its equals sign.
    if (line.substr(0, 12) == "PRETTY_NAME=") name = Unquote(line.substr(12));
    start = end + 1;
  }
  if (name.empty() && kernelRelease.empty()) return " (x86_64)";
  // One missing value still leaves the fixed words in place: no name and kernel "6.1" give " build
  // 6.1 (x86_64)".
  return name + " build " + std::string(kernelRelease) + " (x86_64)";
}

std::string GetOsDescription() {
  std::string osRelease;
  // The second path is read only when the first is missing, empty or larger than 65,536 bytes. If
  // both fail, the text is empty and DescribeOs works from the kernel release alone.
  if (!ReadFileLimited("/etc/os-release", osRelease, 65536)) (void)ReadFileLimited("/usr/lib/os-release", osRelease, 65536);
  struct utsname names {};
  const std::string release = ::uname(&names) == 0 ? std::string(names.release) : std::string();
  return DescribeOs(osRelease, release);
}

std::string AnonymizeUserPath(std::string_view path, std::string_view home) {
  if (path.empty()) return {};
  std::string_view trimmedHome = home;
  while (trimmedHome.size() > 1 && trimmedHome.back() == '/') trimmedHome.remove_suffix(1);
  // A home of "/" is left out, because otherwise every absolute path would count as lying inside
  // it. With home "/srv/u/", trimmed to "/srv/u", the path "/srv/u/a.dmp" becomes "%USER%/a.dmp".
  if (trimmedHome.size() > 1 && StartsWithFolder(path, trimmedHome)) {
    return "%USER%" + std::string(path.substr(trimmedHome.size()));
  }
  const auto at = path.find("/home/");
  if (at == std::string_view::npos) return std::string(path);
  // Skips the six characters of "/home/". In "/home/x/a.log" the name starts at 6 and ends at 7,
  // which gives "%USER%/a.log"; without a slash after the name, nothing else is kept.
  const auto nameStart = at + 6;
  const auto nameEnd = path.find('/', nameStart);
  if (nameEnd == std::string_view::npos) return "%USER%";
  return "%USER%" + std::string(path.substr(nameEnd));
}

std::string AnonymizeUserPath(std::string_view path) { return AnonymizeUserPath(path, platform::HomeFolder().string()); }

std::vector<FormPart> BuildReportForm(const ReportRequest& request) {
  const std::string os = GetOsDescription();
  const std::vector<std::filesystem::path> dumps = request.sendDiagnostics ? request.dumps : std::vector<std::filesystem::path>{};
  // Must run before the log is read below, so that the diagnostic log being attached already holds
  // this line.
  if (request.sendDiagnostics) LogF("report", "os=%s dumps=%u", os.c_str(), static_cast<unsigned>(dumps.size()));

  std::string log;
  if (request.sendDiagnostics) (void)ReadLogForReport(request.logPath.empty() ? GetLogFilePath() : request.logPath, log);

  std::vector<FormPart> parts;
  parts.push_back(Field("product", Addresses().displayName));
  parts.push_back(Field("sku", GetProgramBaseName()));
  parts.push_back(Field("version", GetProgramVersion()));
  parts.push_back(Field("os", os));
  parts.push_back(Field("note", request.note));
  parts.push_back(Field("email", request.email));
  // Counts all dumps handed in, not just those attached, so the receiver can tell when some were
  // left out. It is 0 when diagnostics are off.
  parts.push_back(Field("dumps_found", std::to_string(dumps.size())));
  if (!log.empty()) {
    FormPart part;
    part.name = "log";
    part.fileName = "kestrelvin.log";
    part.contentType = "text/plain";
    part.bytes = std::move(log);
    parts.push_back(std::move(part));
  }
  if (!request.sendDiagnostics) return parts;

  std::uint64_t total = 0;
  unsigned attached = 0;
  for (const auto& path : ChooseDumpsToSend(dumps)) {
    if (attached >= kMaxAttachedDumps) break;
    std::string bytes;
    // A dump that cannot be read, is empty or is too large on its own is skipped without using up
    // a number, so the attached names stay "dump", "dump2" and so on without gaps.
    if (!ReadFileLimited(path, bytes, kMaxReportDumpBytes)) continue;
    total += bytes.size();
    // The same 40 MiB also limits the sum. After a 30 MiB dump, one of 15 MiB ends the loop
    // unattached, and later smaller ones are not tried. The newest dump comes first, so it has
    // first claim on the space.
    if (total > kMaxReportDumpBytes) break;
    ++attached;
    FormPart part;
    part.name = attached == 1 ? std::string("dump") : "dump" + std::to_string(attached);
    part.fileName = path.filename().string();
    part.contentType = "application/octet-stream";
    part.bytes = std::move(bytes);
    parts.push_back(std::move(part));
  }
  return parts;
}

bool UploadProblemReport(const ReportRequest& request, std::string& error) {
  const std::vector<FormPart> parts = BuildReportForm(request);
  const std::string agent = "Kestrelvin " + GetProgramBaseName() + "/" + GetProgramVersion();
  std::string response;
  // The reply text is dropped; callers learn only success or the error.
  return HttpPostMultipart(request.url.empty() ? Addresses().reportUrl : request.url, parts, response, error, agent);
}

ReportDialogTexts BuildReportDialogTexts(bool crashMode, bool hasDumps) {
  ReportDialogTexts texts;
  texts.title = GetTextOrDefault("REPORTBUG_TITLE", "Report a Bug");
  texts.intro = crashMode ? GetTextOrDefault("REPORTBUG_INTRO_CRASH",
                                             "The program closed unexpectedly last time. Tell us what you were doing "
                                             "- it helps us fix it.")
                          : GetTextOrDefault("REPORTBUG_INTRO", "Describe the problem below and we will look into it.");
  texts.what = GetTextOrDefault("REPORTBUG_WHAT", "What happened:");
  texts.email = GetTextOrDefault("REPORTBUG_EMAIL", "Your e-mail:");
  texts.diagnostics = hasDumps ? GetTextOrDefault("REPORTBUG_DIAG_DUMP", "Send diagnostic log and crash report (recommended)")
                               : GetTextOrDefault("REPORTBUG_DIAG", "Send diagnostic log (recommended)");
  texts.send = GetTextOrDefault("REPORTBUG_SEND", "Send");
  texts.cancel = GetTextOrDefault("IDCANCEL", "Cancel");
  return texts;
}

std::string ReportFailureText(const std::string& error, const std::string& logPath) {
  std::string address = SupportEmail();
  // The address becomes part of a format.
  std::string escaped;
  // Doubles each percent sign, so "a%b" becomes "a%%b" and prints as "a%b" instead of being read
  // as a conversion. The two "%s" in the fallback take the error first and the log path second,
  // matching the arguments below.
  for (const char c : address) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  const std::string fallback = "Could not send the report (%s).\n\nPlease attach this file to an e-mail to " + escaped +
                               " yourself:\n%s";
  return app::FormatText(GetTextOrDefault("REPORTBUG_FAILED", fallback), fallback,
                         {app::FormatArg::Text(error), app::FormatArg::Text(logPath)});
}

void RunProblemReport(ReportUi& ui, bool crashMode, const std::string& url) {
  const std::filesystem::path logPath = GetLogFilePath();
  // Listed before the dialog opens, because whether dumps exist decides the checkbox text, and the
  // same list later goes into the request.
  const std::vector<std::filesystem::path> dumps = ListCrashDumps();
  const ReportDialogAnswer answer = ui.RunDialog(BuildReportDialogTexts(crashMode, !dumps.empty()));
  if (!answer.send) {
    // A declined crash offer must not come again at the next start.
    if (crashMode && !dumps.empty()) DeleteCrashDumps();
    return;
  }
  ReportRequest request;
  request.sendDiagnostics = answer.sendDiagnostics;
  request.dumps = answer.sendDiagnostics ? dumps : std::vector<std::filesystem::path>{};
  request.note = answer.note;
  request.email = answer.email;
  request.url = url;
  request.logPath = logPath;
  ui.SetBusy(true);
  std::string error;
  if (UploadProblemReport(request, error)) {
    // Runs after any successful upload, even one sent without diagnostics. A failed upload skips
    // it, so the dumps are still there for another try.
    DeleteCrashDumps();
    ui.ShowThanks(GetTextOrDefault("REPORTBUG_THANKS", "Thank you! The report has been sent."));
  } else {
    ui.ShowFailure(ReportFailureText(error, logPath.string()));
  }
  // Reached on both outcomes, and only after the message call returns, so the busy state covers
  // the message as well as the upload.
  ui.SetBusy(false);
}

bool SendProblemNote(const std::string& note, std::string& error) {
  ReportRequest request;
  // Has to be set because the request defaults to true; it keeps BuildReportForm from writing to
  // the log or attaching it. The empty url selects the service's report address.
  request.sendDiagnostics = false;
  request.note = note;
  return UploadProblemReport(request, error);
}

}  // namespace support
