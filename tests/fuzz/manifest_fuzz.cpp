// Fuzz target for the version.txt reader: any bytes must parse without a crash, give
// values of at most 259 characters on one line, and survive a write and a read again.
// Built and run by scripts/fuzz-manifest (not part of the normal build).
#include "update/updatemanifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kestro;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool Sound(const QString &value)
{
    return value.size() <= UpdateManifest::kValueLength && !value.contains('\n') && !value.contains('\r');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const UpdateManifest m = UpdateManifest::Parse(bytes);
    const QString values[] = {m.exever, m.exeurl, m.loginweb,  m.offweb, m.chaweb,
                              m.cusweb, m.bbsweb, m.noticeweb, m.exesig};
    bool allValid = true;
    for (const QString &v : values) {
        Check(Sound(v));
        allValid = allValid && v.isValidUtf16();
    }
    Check(GetProfileString(bytes, u"update", u"exeurl") == m.exeurl);

    // What the operator tool writes from these values reads back the same. A cut can split
    // a surrogate pair, and a lone surrogate has no UTF-8 form: those values are skipped.
    if (allValid)
        Check(UpdateManifest::Parse(m.ToText()) == m);
    return 0;
}
