/*
 * Writes a deck draft as JSON beside its package, runs a Python checker over both and returns the
 * checker's output and exit code. The JSON file lives only for that run.
 */
#include "apkg_checker.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>

namespace qm::anki::testing {

namespace {

// Each byte goes through int so the stream prints a number, not a character; the width must be set
// again for every byte. Byte 10 gives 0a.
std::string hex(const std::vector<std::uint8_t>& data) {
  std::ostringstream out;
  for (const std::uint8_t byte : data) out << std::hex << std::setw(2) << std::setfill('0') << int{byte};
  return out.str();
}

// A single quote closes the quoted text, adds an escaped quote and reopens it: a'b becomes
// 'a'\''b'.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

CheckerAnswer check_package(const std::filesystem::path& package, const AnkiDeckDraft& deck) {
  nlohmann::json notes = nlohmann::json::array();
  for (const auto& note : deck.notes) {
    nlohmann::json n = {{"key", note.key},
                        {"word", note.word},
                        {"translation", note.translation},
                        {"alternatives", note.alternatives},
                        {"explanation", note.explanation},
                        {"dictionary", note.dictionary},
                        {"source", note.source},
                        {"language_pair", note.language_pair},
                        {"captured_at", note.captured_at},
                        {"tags", note.tags},
                        {"media", nullptr}};
    // Without media the field stays JSON null. The bytes travel as hex because JSON text must be
    // valid UTF-8.
    if (note.media) {
      n["media"] = {{"path", note.media->path.string()}, {"hex", hex(note.media->bytes)}};
    }
    notes.push_back(std::move(n));
  }
  const std::filesystem::path deck_file = package.string() + ".deck.json";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // checker reads it.
  std::ofstream(deck_file) << nlohmann::json{{"name", deck.name}, {"notes", notes}}.dump();

  const std::string command = shell_quote(QM_PYTHON) + " " + shell_quote(QM_APKG_CHECK) + " " +
                              shell_quote(package.string()) + " " + shell_quote(deck_file.string()) + " 2>&1";
  CheckerAnswer answer;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return answer;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) answer.output += buffer.data();
  const int status = pclose(pipe);
  // A checker ended by a signal has no exit code and gives -1.
  answer.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::filesystem::remove(deck_file);
  return answer;
}

}  // namespace qm::anki::testing
