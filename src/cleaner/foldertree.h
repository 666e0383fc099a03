#pragma once
// OS seam: deletion of a folder tree (foldertree_linux.cpp). Neutral types only.

#include <string>
#include <vector>

namespace kestro::os {

// Deletes everything inside path, then path itself. A symbolic link inside the tree is
// removed as a link: what it points to is never entered or touched, wherever it lies.
// When path itself is a symbolic link nothing is deleted. Entries that cannot be
// deleted stay, and so do their parent folders. Returns false only when path cannot be
// opened as a folder. Entries whose full path is in keep stay untouched, and with them the
// folders that hold them.
bool DeleteFolderTree(const std::string &path, const std::vector<std::string> &keep = {});

} // namespace kestro::os
