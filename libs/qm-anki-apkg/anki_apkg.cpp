#include "qm/anki_apkg.h"

namespace qm::anki {

std::string AnkiApkgError::message() const { return "failed to write APKG file"; }

AnkiResult<void> write_apkg(const AnkiDeckDraft&, const std::filesystem::path&) {
  return Err{AnkiApkgError{AnkiApkgError::Kind::Io, {}}};
}

}  // namespace qm::anki
