// Fuzz target for the relaunch command line: any text splits without a crash into tokens
// that hold no more characters than the text, and any path quoted for the command line
// comes back as exactly one token, itself. Run by scripts/fuzz; ctest replays its
// corpus.
#include "base/relaunchcommand.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace kestro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    qsizetype total = 0;
    for (const QString &token : SplitCommandLine(text))
        total += token.size();
    Check(total <= text.size());

    const QStringList tokens = SplitCommandLine(RelaunchCommand::Build(RelaunchVerb::StartTempPathFile, text));
    Check(tokens.size() == 3 && tokens[0] == "Kestro1.0" && tokens[1] == "StartTempPathFile" && tokens[2] == text);
    return 0;
}
