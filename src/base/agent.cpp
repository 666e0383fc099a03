/*
 * Answers the channel's settings from values compiled into kestro_channel.h. Two getters, the
 * update base URL and the test CA file, may instead take a non-empty environment variable, and
 * only when the build allows the override.
 */
#include "base/agent.h"

#include "kestro_channel.h"

#include <cstdlib>

namespace kestro {

const bool CAgent::showSiteLinks = kestro::channel::kShowSiteLinks;

QString CAgent::GetChannelName() { return QString::fromUtf8(kestro::channel::kChannelName); }

QString CAgent::GetLauncherTitle() { return QString::fromUtf8(kestro::channel::kLauncherTitle); }

QString CAgent::GetUpdateBaseUrl()
{
    // With the override off, this branch is discarded at compile time and the environment is never
    // read.
    if constexpr (kestro::channel::kAllowBaseUrlOverride) {
        const char *env = std::getenv("KESTRO_UPDATE_BASE_URL");
        // An unset or empty variable falls through to the compiled value.
        if (env && *env)
            return QString::fromUtf8(env);
    }
    return QString::fromUtf8(kestro::channel::kUpdateBaseUrl);
}

QString CAgent::GetTestCaFile()
{
    if constexpr (kestro::channel::kAllowBaseUrlOverride) {
        const char *env = std::getenv("KESTRO_TEST_CA_FILE");
        if (env && *env)
            return QString::fromUtf8(env);
    }
    return {};
}

QString CAgent::GetUpdatePublicKey() { return QString::fromUtf8(kestro::channel::kUpdatePublicKey); }

QString CAgent::GetPlayerHelpUrl() { return QString::fromUtf8(kestro::channel::kPlayerHelpUrl); }

} // namespace kestro
