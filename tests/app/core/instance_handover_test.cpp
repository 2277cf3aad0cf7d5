// The second copy's hand-over step and the small format rules.
#include "app/core/instance_handover.h"
#include "app/core/output_formats.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testing/temp_folder.h"

namespace {

std::string ReadAll(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  return text;
}

platform::HandoverTimings NoWaiting() {
  platform::HandoverTimings timings;
  timings.attempts = 2;
  timings.sleep = [](std::chrono::milliseconds) {};
  return timings;
}

// A path too long for the wire is refused with a message; it is never cut and sent.
TEST(InstanceHandover, RefusedPathIsReported) {
  fnrytest::TempFolder folder;
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  const std::string longPath = "/" + std::string(600, 'a') + ".pst";
  const char* argv[] = {"fennary", longPath.c_str(), nullptr};
  EXPECT_FALSE(app::HandOverCommandLinePath(2, argv, folder / "fennary.sock", NoWaiting(), err));
  EXPECT_NE(ReadAll(err).find("512"), std::string::npos);
  std::fclose(err);
}

// Options or no arguments hand nothing over and print nothing; a missing server is reported.
TEST(InstanceHandover, NothingToHandOverOrNoServer) {
  fnrytest::TempFolder folder;
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  const char* none[] = {"fennary", nullptr};
  const char* option[] = {"fennary", "-help", nullptr};
  EXPECT_FALSE(app::HandOverCommandLinePath(1, none, folder / "s", NoWaiting(), err));
  EXPECT_FALSE(app::HandOverCommandLinePath(2, option, folder / "s", NoWaiting(), err));
  EXPECT_EQ(ReadAll(err), "");
  const char* path[] = {"fennary", "/a.pst", nullptr};
  EXPECT_FALSE(app::HandOverCommandLinePath(2, path, folder / "s", NoWaiting(), err));
  EXPECT_NE(ReadAll(err).find("did not answer"), std::string::npos);
  std::fclose(err);
}

// Output format codes and document extensions.
TEST(OutputFormats, Rules) {
  const bool expected[] = {false, true, true, true, true, false, true, true, true, false};
  for (int code = 0; code < 10; ++code) EXPECT_EQ(app::IsSupportedOutputFormat(static_cast<imgkit::ImageType>(code)), expected[code]) << code;
  EXPECT_TRUE(app::IsSupportedOutputFormat(static_cast<imgkit::ImageType>(21)));
  EXPECT_FALSE(app::IsSupportedOutputFormat(static_cast<imgkit::ImageType>(20)));
  EXPECT_STREQ(app::DocumentFormatExtension(0), ".pdf");
  EXPECT_STREQ(app::DocumentFormatExtension(1), ".html");
  EXPECT_STREQ(app::DocumentFormatExtension(2), ".txt");
  EXPECT_STREQ(app::DocumentFormatExtension(7), ".pdf");
  fnrytest::TempFolder folder;
  EXPECT_TRUE(app::FileExists(folder.Write("a.txt", "x")));
  EXPECT_FALSE(app::FileExists(folder / "missing"));
}

}  // namespace
