// kestro-publish --exe FILE --key SECRET_KEY_FILE --exe-url URL [--exe-out FILE]
//                [--from VERSION_TXT] [--serial N] [--login URL] [--official URL]
//                [--recharge URL] [--service URL] [--forum URL] [--notice URL] -o OUT
// kestro-publish --exe FILE --key SECRET_KEY_FILE --site DIR --base-url URL [--keep N]
//                [--patch-last K] [--patch-from OLD...] [--level L] [--from VERSION_TXT] [--serial N]
//                [pages]
// kestro-publish --verify DIR --key-pub PUBLIC_KEY [--last-serial N]
//
// publish.h says what a publish writes, verify.h what --verify checks.

#include "options.h"
#include "publish.h"
#include "verify.h"

#include <optional>
#include <string>

using namespace kestro::tools;

int main(int argc, char **argv)
{
    std::string why;
    const std::optional<Options> options = Parse(argc, argv, &why);
    if (!options)
        return Usage(why.c_str());
    if (!options->verify.empty())
        return Verify(*options);
    return Publish(*options);
}
