#pragma once
// The Dictionary page's verbs, beside its snapshot; the dictionary store implements them. Each
// starts its work in the background and returns at once; the store's notification brings the
// outcome back. Main thread only.
#include <string>

namespace qm::dictionary {

class DictionaryCommands {
 public:
  virtual ~DictionaryCommands() = default;
  // `user_text` is the sentence the request logs for the user (the shell's tab selection).
  virtual void start_catalog_refresh(const std::string& user_text) = 0;
  // Install and Update buttons.
  virtual void install_pack(const std::string& pack_id) = 0;
  virtual void remove_pack(const std::string& pack_id) = 0;
};

}  // namespace qm::dictionary
