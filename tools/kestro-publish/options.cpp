/*
 * Turns argv into an Options record in two passes. Parse pairs each option with the argument after
 * it and stores it through Slot, either into a fixed member or into the pages map. CheckRun then
 * picks one of three runs from the options that are set and checks the rest against that run.
 * Verify options take precedence over site options, and site options over the plain -o publish, so
 * a mixed command line gets the error of the earlier group. Usage and Fail print to stderr and
 * return 2 and 1; ParseCount checks the count options when they are used.
 */
#include "options.h"

#include <cstdio>
#include <initializer_list>
#include <utility>

namespace kestro::tools {

namespace {

// The options that take one value each, and where it goes.
const std::pair<const char *, std::string Options::*> kValueOptions[] = {
    {"--exe", &Options::exe},
    {"--key", &Options::key},
    {"--exe-url", &Options::exeUrl},
    {"--exe-out", &Options::exeOut},
    {"--last-serial", &Options::lastSerial},
    {"--from", &Options::from},
    {"-o", &Options::out},
    {"--serial", &Options::serial},
    {"--verify", &Options::verify},
    {"--key-pub", &Options::keyPub},
    {"--site", &Options::site},
    {"--base-url", &Options::baseUrl},
    {"--keep", &Options::keep},
    {"--patch-last", &Options::patchLast},
    {"--level", &Options::level},
};

// Where the value of arg goes; null for an option kestro-publish does not know.
std::string *Slot(Options &o, const std::string &arg)
{
    // Fixed options are matched by exact name first. A page option goes into pages, keyed by its
    // option name. If an option is repeated, its last value is kept.
    for (const auto &[name, member] : kValueOptions)
        if (arg == name)
            return &(o.*member);
    for (const PageKey &page : kPages)
        if (arg == page.option)
            return &o.pages[arg];
    return nullptr;
}

// Each of options must be given; why names the first that is not.
bool Required(std::initializer_list<std::pair<const char *, const std::string *>> options, const char *with,
              std::string *why)
{
    // Options are checked in list order, so when both --exe and --key are missing, only --exe is
    // reported. with is appended as given, for example " with --site".
    for (const auto &[name, value] : options)
        if (value->empty()) {
            *why = std::string(name) + " is required" + with;
            return false;
        }
    return true;
}

bool CheckVerify(const Options &o, std::string *why)
{
    if (o.verify.empty() || o.keyPub.empty()) {
        *why = "--verify and --key-pub go together";
        return false;
    }
    // Any publish option given with --verify is refused outright, not ignored.
    if (!o.exe.empty() || !o.key.empty() || !o.exeUrl.empty() || !o.exeOut.empty() || !o.out.empty() ||
        !o.from.empty() || !o.serial.empty() || !o.pages.empty() || !o.site.empty() || !o.baseUrl.empty() ||
        !o.keep.empty() || !o.patchLast.empty() || !o.patchFrom.empty() || !o.level.empty()) {
        *why = "--verify takes only --key-pub and --last-serial";
        return false;
    }
    return true;
}

bool CheckSite(const Options &o, std::string *why)
{
    if (!Required({{"--exe", &o.exe}, {"--key", &o.key}, {"--site", &o.site}, {"--base-url", &o.baseUrl}},
                  " with --site", why))
        return false;
    // The site decides where everything goes.
    if (!o.out.empty() || !o.exeUrl.empty() || !o.exeOut.empty()) {
        *why = "--site writes DIR/version.txt and DIR/objects itself: no -o, --exe-url or --exe-out";
        return false;
    }
    return true;
}

bool CheckFile(const Options &o, std::string *why)
{
    // These four options only apply to a site publish, so a plain -o publish refuses them before
    // it checks its required options.
    if (!o.keep.empty() || !o.patchLast.empty() || !o.patchFrom.empty() || !o.level.empty()) {
        *why = "--keep, --patch-last, --patch-from and --level go with --site";
        return false;
    }
    return Required({{"--exe", &o.exe}, {"--key", &o.key}, {"--exe-url", &o.exeUrl}, {"-o", &o.out}}, "", why);
}

// Whether the options make one of the three runs: --verify, --site, or a publish to -o.
bool CheckRun(const Options &o, std::string *why)
{
    // Even --last-serial on its own routes here, and CheckVerify then reports the missing --verify
    // and --key-pub.
    if (!o.verify.empty() || !o.keyPub.empty() || !o.lastSerial.empty())
        return CheckVerify(o, why);
    if (!o.site.empty() || !o.baseUrl.empty())
        return CheckSite(o, why);
    return CheckFile(o, why);
}

} // namespace

int Usage(const char *why)
{
    std::fprintf(stderr,
                 "kestro-publish: %s\n"
                 "usage: kestro-publish --exe FILE --key SECRET_KEY_FILE --exe-url URL [--exe-out FILE]\n"
                 "                      [--from VERSION_TXT] [--serial N] [--login URL] [--official URL]\n"
                 "                      [--recharge URL] [--service URL] [--forum URL] [--notice URL] -o OUT\n"
                 "       kestro-publish --exe FILE --key SECRET_KEY_FILE --site DIR --base-url URL [--keep N]\n"
                 "                      [--patch-last K] [--patch-from OLD...] [--level L] [--from VERSION_TXT] [--serial N]\n"
                 "                      [--login URL] [--official URL] [--recharge URL] [--service URL] [--forum URL]\n"
                 "                      [--notice URL]\n"
                 "       kestro-publish --verify DIR --key-pub PUBLIC_KEY [--last-serial N]\n",
                 why);
    // Exit code 2 separates a command line that is not understood from the 1 of a refused run.
    return 2;
}

int Fail(const std::string &why)
{
    std::fprintf(stderr, "kestro-publish: %s\n", why.c_str());
    return 1;
}

std::optional<Options> Parse(int argc, char **argv, std::string *why)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes at least one value, so an option in last place with nothing after it
        // is an error, even a known one.
        if (i + 1 >= argc) {
            *why = "missing value after " + arg;
            return std::nullopt;
        }
        // The value is taken even if it starts with '-'. For example, "--exe --key k" sets exe to
        // "--key" and then reads k as an option name, which fails as unknown.
        const std::string value = argv[++i];
        if (arg == "--patch-from") {
            // Several old builds may follow one --patch-from.
            o.patchFrom.push_back(value);
            // Further arguments are taken until one starts with '-'. For example, "--patch-from a
            // b --level 3" collects a and b, then leaves --level for the next turn.
            while (i + 1 < argc && argv[i + 1][0] != '-')
                o.patchFrom.push_back(argv[++i]);
            continue;
        }
        std::string *slot = Slot(o, arg);
        if (!slot) {
            *why = "unknown option " + arg;
            return std::nullopt;
        }
        *slot = value;
    }
    // This check runs only after every argument is read, because which run applies depends on the
    // whole set.
    if (!CheckRun(o, why))
        return std::nullopt;
    return o;
}

std::optional<int> ParseCount(const std::string &option, const std::string &text, int fallback, int low, int high,
                              std::string *why)
{
    // An option that was not given returns fallback as is, without the range check.
    if (text.empty())
        return fallback;
    const std::optional<quint64> value = ParseDecimal(QString::fromStdString(text));
    // The bounds are widened to quint64 before comparing, and a failed parse gets the same
    // message. For example, --keep 1 with low 2 is refused, and --keep 1000 with high 1000 passes.
    if (!value || *value < static_cast<quint64>(low) || *value > static_cast<quint64>(high)) {
        *why = option + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ": " +
               text;
        return std::nullopt;
    }
    // The narrowing cast keeps the value, because it is at most high, which is an int.
    return static_cast<int>(*value);
}

} // namespace kestro::tools
