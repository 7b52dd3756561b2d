// The test window as a program of its own.

#include "test_scene.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  return quorvane::wine::runTestWindow();
}
