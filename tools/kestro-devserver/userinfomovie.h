#pragma once
// The hidden movie that the login window loads from /support/GetUserInfo.swf: it sends the
// FSCommand "AddUserData" with a demo text at once.

#include <string>

namespace kestro::devserver {

inline constexpr const char kDemoUserData[] = "OpenGL (demo server)";

// The movie's bytes, made at server start.
std::string UserInfoMovie();

} // namespace kestro::devserver
