#pragma once
// --verify checks a published folder as the launcher will: DIR/version.txt against
// DIR/version.txt.sig and the public key (the base64 text, or a file holding it), its serial
// against --last-serial (the last one the operator published), and, when DIR holds the file
// exeurl names, its size, SHA-256 and build serial. In a site, every object the manifest
// names must be in DIR/objects with its size and SHA-256; the compressed form must give the
// build, and so must each patch whose old build lies in DIR/objects.

#include "options.h"

namespace kestro::tools {

// Checks the folder --verify; the exit code.
int Verify(const Options &o);

} // namespace kestro::tools
