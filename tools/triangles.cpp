// quorvane-triangles IMAGE...: prints the triangles that Quorvane would find in each image,
// one line "x1 y1 x2 y2 x3 y3" per triangle, in the detector's order. With several images,
// each image's lines follow a line "# IMAGE". An image that cannot be read is reported on
// stderr, the others are still processed, and the exit code is 2.

#include <cstdio>
#include <exception>
#include <opencv2/imgcodecs.hpp>
#include <span>
#include <string>

#include "detect/detect_triangles.h"

namespace {

constexpr int exitUnreadable = 2;

void printTriangles(const quorvane::TriangleList& triangles) {
  for (const quorvane::Triangle& triangle : triangles) {
    std::string line;
    for (const cv::Point2f& corner : triangle) {
      line += (line.empty() ? "" : " ") + std::to_string(static_cast<long>(corner.x)) + " " +
              std::to_string(static_cast<long>(corner.y));
    }
    std::puts(line.c_str());
  }
}

// Returns false when the file could not be read as an image.
bool reportImage(const char* path, bool withHeading) {
  cv::Mat image;
  try {
    image = cv::imread(path, cv::IMREAD_COLOR);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvane-triangles: %s: %s\n", path, error.what());
    return false;
  }
  if (image.empty()) {
    std::fprintf(stderr, "quorvane-triangles: %s: cannot read it as an image\n", path);
    return false;
  }
  quorvane::TriangleList triangles;
  quorvane::detectTriangles(image, triangles);
  if (withHeading) std::printf("# %s\n", path);
  printTriangles(triangles);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::span<char*> paths(argv + 1, argc > 0 ? argc - 1 : 0);
  if (paths.empty()) {
    std::fputs("usage: quorvane-triangles IMAGE...\n", stderr);
    return exitUnreadable;
  }
  bool allRead = true;
  for (const char* path : paths) {
    allRead = reportImage(path, paths.size() > 1) && allRead;
    std::fflush(stdout);
  }
  return allRead ? 0 : exitUnreadable;
}
