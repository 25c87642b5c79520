/*
 * Forwards the UI's slug function to the one in qm::text.
 */
#include "ui/element_id.h"

#include "qm/text.h"

namespace qm::ui {

std::string element_id_slug(std::string_view text) { return qm::text::element_id_slug(text); }

}  // namespace qm::ui
