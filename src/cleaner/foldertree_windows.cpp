#include "cleaner/foldertree.h"

#include "base/widetext_windows.h"

#include <algorithm>

namespace kestro::os {
namespace {

bool SamePath(const std::wstring &a, const std::wstring &b)
{
    // Paths compare without case, as the file system does.
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

bool Kept(const std::wstring &full, const std::vector<std::wstring> &keep)
{
    return std::any_of(keep.begin(), keep.end(), [&](const std::wstring &k) { return SamePath(full, k); });
}

// Opens a real folder (not a junction or symbolic link) and holds it without delete
// sharing, so it cannot be renamed or swapped for a link while its entries go.
HANDLE HoldFolder(const std::wstring &path)
{
    // The path's own attributes, which name a link as a link, and then the handle's:
    // Wine answers the first truly for a link but opens the second on its target.
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return INVALID_HANDLE_VALUE;
    const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return h;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::CloseHandle(h);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

void EmptyFolder(const std::wstring &path, const std::vector<std::wstring> &keep)
{
    const HANDLE held = HoldFolder(path);
    if (held == INVALID_HANDLE_VALUE)
        return;
    WIN32_FIND_DATAW entry{};
    const HANDLE find = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                           nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring full = path + L"\\" + name;
            if (Kept(full, keep))
                continue;
            const DWORD attrs = entry.dwFileAttributes;
            if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
                // A junction or link goes as a link; what it points to is never entered.
                // Wine removes a folder link only as a file.
                if (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || !::RemoveDirectoryW(full.c_str()))
                    ::DeleteFileW(full.c_str());
            } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
                EmptyFolder(full, keep);
                ::RemoveDirectoryW(full.c_str());
            } else {
                ::DeleteFileW(full.c_str());
            }
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
    }
    ::CloseHandle(held);
}

} // namespace

bool DeleteFolderTree(const std::string &path, const std::vector<std::string> &keep)
{
    if (path.empty())
        return false;
    std::wstring root = NativePath(path);
    while (root.size() > 1 && root.back() == L'\\')
        root.pop_back();
    const HANDLE probe = HoldFolder(root);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(probe);
    std::vector<std::wstring> kept;
    for (const auto &k : keep) {
        std::wstring w = NativePath(k);
        while (w.size() > 1 && w.back() == L'\\')
            w.pop_back();
        kept.push_back(w);
    }
    EmptyFolder(root, kept);
    ::RemoveDirectoryW(root.c_str());
    return true;
}

} // namespace kestro::os
