#pragma once
// bench_ocr --languages: the table of the ten languages other than English.
#include <string>

#include "platform/linux/tesseract_recognizer.h"

struct LanguageTableRun {
  bool misses = false;     // print every pointer read wrong
  std::string miss_dir;    // and write its page there, the pointer marked (none when empty)
  std::string only;        // the language alone, when given
  std::string split;       // the pages of "tuned" or "held-out" alone, when given
  bool every_word = false;  // a pointer on every word rather than eight a page
  bool words = false;      // print the term read at every pointer
  bool script_models = false;  // the line floor with Debian's script models too (Japanese, HanS, HanT)
};
// Prints the table. Returns the process's exit status.
int run_language_table(const qm::platform::TesseractOptions& options, const LanguageTableRun& run);

// PSS of the process before a recognizer is made, with English warm, with `second` warm after it
// (the language read now, English the one before), and with English read again; beside one
// language alone: English's in this process, `second`'s from a fresh one (this program again,
// `self`, with --memory-alone).
int run_language_memory(const qm::platform::TesseractOptions& options, const std::string& second, const char* self);
// Prints the MB of PSS that warming `language` adds to a fresh recognizer, alone on its last line.
int run_language_memory_alone(const qm::platform::TesseractOptions& options, const std::string& language);
// Plain Tesseract with English and LANG, one engine each, in this process (for --memory).
int run_language_memory_plain(const std::string& language);

// A change of "I'm reading", warmed as the lookup flow warms it (on the thread that then reads),
// followed by ten lookups of one word: the first against the tenth, for `rounds` rounds of
// English and German, English and Japanese, taken in turns.
int run_language_switch(const qm::platform::TesseractOptions& options, int rounds);
