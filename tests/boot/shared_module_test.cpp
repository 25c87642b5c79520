// The program's shared modules: each load's outcome reaches whoever asked for it, however the
// load was started, and the recognizer's stand-in fails with the loader's text when its module
// cannot be loaded.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "boot/library_order.h"
#include "boot/shared_module.h"
#include "platform/recognizer_module.h"

namespace {

using qm::boot::SharedModule;

// The outcome a load's callback was given, awaited on a condition variable.
struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::string> error;  // "" for a load that worked
  int calls = 0;

  std::function<void(const qm::Result<void*, std::string>&)> callback() {
    return [this](const qm::Result<void*, std::string>& loaded) {
      std::lock_guard lock(mutex);
      ++calls;
      error = loaded ? std::string() : loaded.error();
      changed.notify_all();
    };
  }
  std::string wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return error.has_value(); });
    return *error;
  }
};

const std::string kMissing = "/nonexistent/quimbral-test-module.so";

TEST(SharedModule, EveryWayOfStartingReportsTheOutcome) {
  struct Case {
    const char* name;
    std::string path;
    const char* entry;
    bool waited_first;  // a call waited for the module before the load was asked for
  };
  const std::string ocr = std::string(QM_MODULE_DIR) + "/" + qm::boot::kRecognizerModuleFile;
  for (const Case& c : {Case{"missing, started by the load", kMissing, "entry", false},
                        Case{"missing, started by a call", kMissing, "entry", true},
                        Case{"loads, started by the load", ocr, qm::platform::kRecognizerModuleEntry, false},
                        Case{"loads, started by a call", ocr, qm::platform::kRecognizerModuleEntry, true},
                        Case{"no such entry point", ocr, "no_such_entry", true}}) {
    SCOPED_TRACE(c.name);
    SharedModule module(c.path, c.entry);
    Outcome outcome;
    std::optional<qm::Result<void*, std::string>> waited;
    if (c.waited_first) waited = module.wait();
    module.start(outcome.callback());
    module.start(outcome.callback());  // started already: nothing more
    const std::string error = outcome.wait();
    if (c.path == kMissing) {
      EXPECT_EQ(error, kMissing + ": cannot open shared object file: No such file or directory");
    } else if (std::string(c.entry) == "no_such_entry") {
      EXPECT_NE(error.find("no_such_entry"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, "");
    }
    if (waited) { EXPECT_EQ(waited->has_value(), error.empty()); }
    std::lock_guard lock(outcome.mutex);
    EXPECT_EQ(outcome.calls, 1);
  }
}

TEST(SharedModule, TheRecognizerStandInFailsWithTheLoadersText) {
  auto module = std::make_shared<SharedModule>(kMissing, qm::platform::kRecognizerModuleEntry);
  qm::platform::LookupRecognition recognition = qm::boot::module_text_recognition(module);
  const std::string expected =
      "Text recognition could not be loaded: " + kMissing + ": cannot open shared object file: No such file or directory";
  auto checked = recognition.recognizer->check_model();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, expected);
  const std::uint8_t pixel[4] = {255, 255, 255, 255};
  auto read = recognition.recognizer->recognize({pixel, 1, 1, 4}, {});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, expected);
  EXPECT_EQ(recognition.recognizer->labels().source_label, "Tesseract OCR (English)");
  recognition.warm_up({});  // nothing to warm: returns
}

// The service module's libraries (which no test here loads), opened one at a time: each comes
// after every listed library it needs, none twice, none this process has loaded already, the
// module itself last.
TEST(LibraryOrder, EachLibraryComesAfterTheOnesItNeeds) {
  const std::string service = std::string(QM_MODULE_DIR) + "/" + qm::boot::kServiceModuleFile;
  const std::vector<qm::boot::LibraryToOpen> order = qm::boot::libraries_in_load_order(service);
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order.back().file, service);
  std::map<std::string, std::size_t> position;  // by file name, the soname of a system library
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_TRUE(position.emplace(order[i].file.filename().string(), i).second) << order[i].file << " twice";
  ASSERT_TRUE(position.count("libgrpc++.so.1.51"));
  ASSERT_TRUE(position.count("libgrpc.so.29"));
  EXPECT_LT(position["libgrpc.so.29"], position["libgrpc++.so.1.51"]);
  for (const char* loaded : {"libc.so.6", "libstdc++.so.6", "libQt6Core.so.6"}) EXPECT_FALSE(position.count(loaded)) << loaded;
  for (std::size_t i = 0; i < order.size(); ++i) {
    for (const std::string& soname : qm::boot::needed_libraries(order[i].file).sonames) {
      if (auto it = position.find(soname); it != position.end()) {
        EXPECT_LT(it->second, i) << soname << " for " << order[i].file;
      }
    }
  }
}

TEST(LibraryOrder, AFileThatIsNoLibraryNeedsNothing) {
  const std::filesystem::path text = std::filesystem::temp_directory_path() / "quimbral-not-a-library.so";
  std::ofstream(text) << "not an ELF file";
  EXPECT_TRUE(qm::boot::needed_libraries(text).sonames.empty());
  const auto order = qm::boot::libraries_in_load_order(text);
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0].name, text.string());
  std::filesystem::remove(text);
  EXPECT_EQ(qm::boot::libraries_in_load_order(kMissing).size(), 1u);
}

}  // namespace
