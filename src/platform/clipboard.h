#pragma once
// The system clipboard as plain text. UI thread only.
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's content with one plain-text item.
  virtual void write_text(const std::string& utf8) = 0;
  // The clipboard's text now; nullopt when it cannot be read or holds no text.
  [[nodiscard]] virtual std::optional<std::string> read_text() = 0;
};

// The application's clipboard through Qt (the X11 CLIPBOARD selection). Needs a
// QGuiApplication.
class QtClipboard final : public Clipboard {
 public:
  void write_text(const std::string& utf8) override;
  std::optional<std::string> read_text() override;
};

// For tests: keeps what was written; `read_back` scripts a different answer for one read each.
class ScriptedClipboard final : public Clipboard {
 public:
  std::vector<std::string> written;
  std::deque<std::optional<std::string>> read_back;
  std::optional<std::string> content;

  void write_text(const std::string& utf8) override {
    written.push_back(utf8);
    content = utf8;
  }
  std::optional<std::string> read_text() override {
    if (read_back.empty()) return content;
    auto answer = read_back.front();
    read_back.pop_front();
    return answer;
  }
};

}  // namespace qm::platform
