#pragma once
// The compressed and patch forms of a published build, as the manifest's exezurl and
// patchKurl name them: zstd frames (level 19 unless told) with their content size; a patch is a frame
// made with the old build as a raw prefix, long-distance matching on and a window that
// covers the larger of the two files.

#include "update/manifest/updatemanifest.h" // kMaxPatches, kMaxPatchWindowLog: what launchers accept

#include <QByteArray>

#include <optional>
#include <string>

namespace kestro::tools {

// Releases: the smallest files for players. Lower levels only shorten a trial publish.
inline constexpr int kLevel = 19;
// The window a decoder allows by default; the compressed full build never asks for more
// (level 19 uses 2^23 at most).
inline constexpr int kFullWindowLog = 27;

// The smallest log2 whose power of two holds both sizes; never below zstd's minimum.
int PatchWindowLog(quint64 oldSize, quint64 newSize);

std::optional<QByteArray> CompressFull(const QByteArray &bytes, int level, std::string *why);
std::optional<QByteArray> MakePatch(const QByteArray &old, const QByteArray &bytes, int windowLog, int level,
                                    std::string *why);

// The content of frames that must give exactly size bytes. windowLog caps the window a
// frame may ask for (never taken from the frame itself); old, when given, is the prefix
// a patch was made against.
std::optional<QByteArray> Decompress(const QByteArray &frames, quint64 size, int windowLog, std::string *why,
                                     const QByteArray *old = nullptr);

} // namespace kestro::tools
