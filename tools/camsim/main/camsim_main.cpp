#include <cstdio>

#include "camsim/device.h"

int main() {
  std::puts("fennocap-camsim: not ready yet");
  return 0;
}
