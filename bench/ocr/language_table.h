#pragma once
// bench_ocr --languages: the table of the ten languages other than English.
#include <string>

#include "platform/linux/tesseract_recognizer.h"

// Prints the table (of the language `only` alone, when given; of the pages of `split` alone,
// "tuned" or "held-out", when given); `misses` prints every pointer read wrong. Returns the
// process's exit status.
int run_language_table(const qm::platform::TesseractOptions& options, bool misses, const std::string& only = {},
                       const std::string& split = {});

// PSS of the process before a recognizer is made, with English warm, and with `second` warm as
// well (every thread's engines for both).
int run_language_memory(const qm::platform::TesseractOptions& options, const std::string& second);
