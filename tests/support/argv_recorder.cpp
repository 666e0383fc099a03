// Records its argv, one per line, to $KESTRO_ARGV_LOG and exits; a hand-over handed down to
// it is confirmed once the log is written (none without a log).
#include "base/handover.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    const int handOver = kestro::os::TakeHandOver();
    const char *log = std::getenv("KESTRO_ARGV_LOG");
    if (!log)
        return 2;
    std::FILE *f = std::fopen(log, "w");
    if (!f)
        return 3;
    for (int i = 0; i < argc; ++i)
        std::fprintf(f, "%s\n", argv[i]);
    std::fprintf(f, "--end--\n");
    std::fclose(f);
    kestro::os::ConfirmHandOver(handOver);
    return 0;
}
