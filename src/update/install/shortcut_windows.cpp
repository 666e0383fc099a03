#include "update/install/shortcut.h"

#include "base/widetext_windows.h"

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace kestro::os {
namespace {

// COM for the calling thread for as long as the object lives. A thread that has COM in
// another apartment already (a Qt GUI thread has OLE) is used as it is.
class ComScope final {
public:
    ComScope() : m_hr(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope()
    {
        if (SUCCEEDED(m_hr))
            ::CoUninitialize();
    }
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;
    bool usable() const { return SUCCEEDED(m_hr) || m_hr == RPC_E_CHANGED_MODE; }

private:
    HRESULT m_hr;
};

template <typename T> class ComPtr final {
public:
    ComPtr() = default;
    ~ComPtr()
    {
        if (m_p)
            m_p->Release();
    }
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    T **out() { return &m_p; }
    T *operator->() const { return m_p; }

private:
    T *m_p = nullptr;
};

std::string HrText(const char *what, HRESULT hr)
{
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(what) + " failed: " + code;
}

} // namespace

std::string ShortcutPath(const Shortcut &shortcut)
{
    return shortcut.folder + "/" + shortcut.name + ".lnk";
}

bool SaveShortcut(const Shortcut &shortcut, std::string *errorText)
{
    auto fail = [errorText](std::string text) {
        if (errorText)
            *errorText = std::move(text);
        return false;
    };
    ComScope com;
    if (!com.usable())
        return fail("COM is not available");
    ComPtr<IShellLinkW> link;
    HRESULT hr = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void **>(link.out()));
    if (FAILED(hr))
        return fail(HrText("CoCreateInstance(ShellLink)", hr));
    link->SetPath(NativePath(shortcut.target).c_str());
    link->SetWorkingDirectory(NativePath(shortcut.workingFolder).c_str());
    link->SetDescription(Wide(shortcut.description).c_str());
    if (!shortcut.icon.empty())
        link->SetIconLocation(NativePath(shortcut.icon).c_str(), 0);
    ComPtr<IPersistFile> file;
    hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(file.out()));
    if (FAILED(hr))
        return fail(HrText("QueryInterface(IPersistFile)", hr));

    // Saved beside the final name and moved over it in one step, so an old shortcut is
    // replaced whole or not at all.
    const std::wstring final = NativePath(ShortcutPath(shortcut));
    const std::wstring temp = final + L".new";
    hr = file->Save(temp.c_str(), TRUE);
    if (FAILED(hr)) {
        ::DeleteFileW(temp.c_str());
        return fail(HrText("IPersistFile::Save", hr));
    }
    if (!::MoveFileExW(temp.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        return fail("cannot move the shortcut into place: error " + std::to_string(code));
    }
    return true;
}

} // namespace kestro::os
