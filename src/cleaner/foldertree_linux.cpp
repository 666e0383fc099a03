#include "cleaner/foldertree.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestro::os {
namespace {

// Empties the folder open as fd (which this function closes). Every descent goes through
// openat with O_NOFOLLOW relative to the parent's descriptor, so a link swapped in for a
// folder while we work is never followed either.
void EmptyFolder(int fd, const std::string &path, const std::vector<std::string> &keep)
{
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent *e = ::readdir(dir)) {
        const char *name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const std::string full = path + "/" + name;
        if (std::find(keep.begin(), keep.end(), full) != keep.end())
            continue;
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                EmptyFolder(child, full, keep);
            ::unlinkat(fd, name, AT_REMOVEDIR);
        } else {
            ::unlinkat(fd, name, 0);
        }
    }
    ::closedir(dir);
}

} // namespace

bool DeleteFolderTree(const std::string &path, const std::vector<std::string> &keep)
{
    if (path.empty())
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<std::string> kept;
    for (std::string k : keep) {
        while (k.size() > 1 && k.back() == '/')
            k.pop_back();
        kept.push_back(k);
    }
    std::string root = path;
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    EmptyFolder(fd, root, kept);
    ::rmdir(path.c_str());
    return true;
}

} // namespace kestro::os
