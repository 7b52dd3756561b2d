// The diagnostic tool, run as a user runs it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "support/screens.h"

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  std::string out;
  // -1 when the tool did not exit by itself, for example when a signal ended it.
  int exitCode;
};

// Runs the tool through the shell with standard error merged into `out`, so tests can look for
// complaints there too. The arguments are not quoted: a path with spaces would be split.
ToolRun runTool(const std::string& arguments) {
  const std::string command = std::string(QUORVANE_TRIANGLES_TOOL) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ToolRun run{"", -1};
  std::array<char, 4096> buffer;
  // Reads to the end before pclose, so that the tool cannot block on a full pipe while it is being
  // waited for.
  while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    run.out.append(buffer.data(), got);
  }
  const int status = pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class TrianglesTool : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run side by side out of each other's
    // folders.
    folder =
        fs::temp_directory_path() / ("quorvane-tool-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
    cv::Mat withTriangle = quorvane::test::blankScreen(200, 200);
    cv::fillConvexPoly(withTriangle, std::vector<cv::Point>{{100, 20}, {20, 170}, {180, 170}},
                       quorvane::test::black, cv::LINE_AA);
    cv::imwrite(path("triangle.png"), withTriangle);
    cv::imwrite(path("blank.bmp"), quorvane::test::blankScreen(30, 20));
    // Text under an image's name, so the file exists but cannot be decoded.
    std::FILE* text = std::fopen(path("notes.png").c_str(), "w");
    std::fputs("not an image", text);
    std::fclose(text);
  }
  void TearDown() override { fs::remove_all(folder); }
  std::string path(const std::string& name) const { return (folder / name).string(); }

  fs::path folder;
};

TEST_F(TrianglesTool, PrintsOneLinePerTriangle) {
  const ToolRun run = runTool(path("triangle.png"));
  EXPECT_EQ(run.exitCode, 0);
  // The corners as x y pairs, top first. They lie within two pixels of those drawn: (100, 20) is
  // found at (98, 21). The match is exact, so a small shift in detection fails here.
  EXPECT_EQ(run.out, "98 21 20 171 180 171\n");
}

TEST_F(TrianglesTool, PrintsNothingForAnImageWithoutTriangles) {
  const ToolRun run = runTool(path("blank.bmp"));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
}

TEST_F(TrianglesTool, HeadsEachFileAndGoesOnPastUnreadableOnes) {
  const ToolRun run = runTool(path("blank.bmp") + " " + path("missing.png") + " " +
                              path("notes.png") + " " + path("triangle.png"));
  // One unreadable file is enough for exit code 2, even though the others were handled.
  EXPECT_EQ(run.exitCode, 2);
  // Parts are searched for instead of comparing the whole, since results and complaints share one
  // stream and their order may vary.
  EXPECT_NE(run.out.find("# " + path("blank.bmp") + "\n"), std::string::npos);
  EXPECT_NE(run.out.find("missing.png: cannot read it as an image\n"), std::string::npos);
  EXPECT_NE(run.out.find("notes.png: cannot read it as an image\n"), std::string::npos);
  EXPECT_NE(run.out.find("# " + path("triangle.png") + "\n98 21 20 171 180 171\n"),
            std::string::npos);
}

TEST_F(TrianglesTool, WithoutArgumentsSaysHowToUseIt) {
  const ToolRun run = runTool("");
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.out.find("usage: quorvane-triangles IMAGE..."), std::string::npos);
}

}  // namespace
