#pragma once
#include <QString>

namespace kestro {

// The channel this build is made for. Values are compiled in from the KESTRO_* cache
// variables; only the update base URL may be overridden at run time, and only in builds
// configured for tests and the demo (KESTRO_ALLOW_BASE_URL_OVERRIDE).
class CAgent {
public:
    virtual ~CAgent() = default;

    static QString GetChannelName();
    static QString GetLauncherTitle();
    // In builds that allow it, KESTRO_UPDATE_BASE_URL from the environment when set and not
    // empty; else the compiled value.
    static QString GetUpdateBaseUrl();
    // Base64 Ed25519 public key; empty means no key is configured and no update is accepted.
    static QString GetUpdatePublicKey();
    static QString GetPlayerHelpUrl();
    // In builds that allow it, KESTRO_TEST_CA_FILE from the environment: certificates (PEM)
    // trusted for the update server instead of the system's. Empty otherwise, and always in
    // a release build.
    static QString GetTestCaFile();

    static const bool showSiteLinks;
};

} // namespace kestro
