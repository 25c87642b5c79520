// The build tree's folders (boot/module_file.h), linked into the developer executables alone.
#include "boot/module_file.h"

namespace qm::boot {

BuildTreeFolders build_tree_folders() { return {.tree = QM_BUILD_TREE, .module_dir = QM_BUILD_MODULE_DIR}; }

}  // namespace qm::boot
