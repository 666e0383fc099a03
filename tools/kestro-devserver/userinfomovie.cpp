/*
 * Builds the login window's user-info movie from the demo user text.
 */
#include "userinfomovie.h"

#include "tools/common/swf.h"

namespace kestro::devserver {

std::string UserInfoMovie()
{
    return kestro::swf::FsCommandMovie("AddUserData", kDemoUserData);
}

} // namespace kestro::devserver
