#include "boot/run.h"

// Tesseract's OpenMP teams are limited by each recognizer thread itself (no active parallel
// level), so the program no longer starts itself again to set OMP_THREAD_LIMIT first.
int main(int argc, char** argv) { return qm::boot::run(argc, argv); }
