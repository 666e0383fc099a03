// Answers with the platform's own results, for the Linux tests that compare the project's
// splitter, profile reader and MD5 with Windows (tests/oracle/platformoracle_test.cpp).
//
//   platform_oracle.exe <request file> <answer file>
//
// Each request line is tab-separated fields, each field the hex of its UTF-8 text except
// the verb; each answer line is "ok" or "error", then hex fields:
//   argv <command line>              -> ok <argv[0]> <argv[1]> ...   (CommandLineToArgvW)
//   ini <path> <section> <key> <n>   -> ok <value>   (GetPrivateProfileStringW, n-unit buffer)
//   md5 <path>                       -> ok <digest text, 32 lower-case hex digits> (CryptoAPI)
// Hex keeps every byte (tabs, quotes, line breaks, empty texts) out of the framing, and
// files keep the answers away from the pipes that Wine's own services inherit.
#include "base/widetext_windows.h"

#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kestro::os::Utf8;
using kestro::os::Wide;

std::string ToHex(const std::string &bytes)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    return out;
}

std::string FromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<std::string> Fields(const std::string &line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    if (!line.empty() && line.back() == '\t')
        fields.emplace_back();
    return fields;
}

std::string Argv(const std::string &commandLine)
{
    int argc = 0;
    wchar_t **argv = ::CommandLineToArgvW(Wide(commandLine).c_str(), &argc);
    if (!argv)
        return "error";
    std::string out = "ok";
    for (int i = 0; i < argc; ++i)
        out += '\t' + ToHex(Utf8(argv[i]));
    ::LocalFree(argv);
    return out;
}

std::string Ini(const std::string &path, const std::string &section, const std::string &key, DWORD size)
{
    std::vector<wchar_t> buffer(size + 1, L'\0');
    const DWORD n = ::GetPrivateProfileStringW(Wide(section).c_str(), Wide(key).c_str(), L"", buffer.data(), size,
                                               Wide(path).c_str());
    return "ok\t" + ToHex(Utf8(std::wstring(buffer.data(), n)));
}

std::string Md5(const std::string &path)
{
    HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "error";
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    std::string out = "error";
    if (::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) &&
        ::CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
        char block[65536];
        DWORD n = 0;
        bool ok = true;
        while (ok && (ok = ::ReadFile(file, block, sizeof block, &n, nullptr)) && n > 0)
            ok = ::CryptHashData(hash, reinterpret_cast<const BYTE *>(block), n, 0);
        BYTE digest[16];
        DWORD length = sizeof digest;
        if (ok && ::CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) && length == sizeof digest)
            out = "ok\t" + ToHex(ToHex(std::string(reinterpret_cast<char *>(digest), length)));
    }
    if (hash)
        ::CryptDestroyHash(hash);
    if (provider)
        ::CryptReleaseContext(provider, 0);
    ::CloseHandle(file);
    return out;
}

std::string Answer(const std::vector<std::string> &f)
{
    if (f.size() == 2 && f[0] == "argv")
        return Argv(FromHex(f[1]));
    if (f.size() == 5 && f[0] == "ini")
        return Ini(FromHex(f[1]), FromHex(f[2]), FromHex(f[3]), static_cast<DWORD>(std::stoul(f[4])));
    if (f.size() == 2 && f[0] == "md5")
        return Md5(FromHex(f[1]));
    return "error";
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc != 3)
        return 2;
    std::ifstream request(argv[1], std::ios::binary);
    if (!request)
        return 3;
    std::ostringstream answers;
    std::string line;
    while (std::getline(request, line))
        answers << Answer(Fields(line)) << '\n';
    std::ofstream answer(argv[2], std::ios::binary);
    answer << answers.str();
    return answer.good() ? 0 : 4;
}
