#include <cstdio>

int main() {
  std::puts("quorvane: built; the desktop part is not there yet, so there is nothing to run.");
  return 0;
}
