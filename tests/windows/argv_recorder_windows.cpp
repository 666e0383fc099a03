// Records the argv it received, one per line in UTF-8, to %KESTRO_ARGV_LOG%, by the
// platform's own splitter (CommandLineToArgvW), then checks that the C runtime's reading
// agrees; a disagreement is written as a line "--crt differs--". A hand-over handed down to
// it is confirmed once the log is written (none without a log).
#include "base/handover.h"
#include "base/widetext_windows.h"

#include <cstdio>
#include <shellapi.h>
#include <string>

// Built with -municode: crtArgv is the C runtime's own reading of the command line.
int wmain(int crtArgc, wchar_t **crtArgv)
{
    const int handOver = kestro::os::TakeHandOver();
    wchar_t log[MAX_PATH] = {};
    if (!::GetEnvironmentVariableW(L"KESTRO_ARGV_LOG", log, MAX_PATH))
        return 2;
    int argc = 0;
    wchar_t **argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (!argv)
        return 3;
    std::FILE *f = ::_wfopen(log, L"wb");
    if (!f)
        return 4;
    bool crtAgrees = crtArgc == argc;
    for (int i = 0; i < argc; ++i) {
        std::fprintf(f, "%s\n", kestro::os::Utf8(argv[i]).c_str());
        if (crtAgrees && std::wstring(crtArgv[i]) != argv[i])
            crtAgrees = false;
    }
    if (!crtAgrees)
        std::fprintf(f, "--crt differs--\n");
    std::fprintf(f, "--end--\n");
    std::fclose(f);
    ::LocalFree(argv);
    kestro::os::ConfirmHandOver(handOver);
    return 0;
}
