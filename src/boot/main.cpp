#include <unistd.h>

#include <cstdlib>

#include "boot/run.h"

int main(int argc, char** argv) {
  // Tesseract's OpenMP runtime reads its thread limit when the library loads, before main; one
  // thread per engine is what the recognizer is tuned for, so start again with the limit set.
  if (!std::getenv("OMP_THREAD_LIMIT")) {
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    ::execv("/proc/self/exe", argv);  // on failure, go on with the default limit
  }
  return qm::boot::run(argc, argv);
}
