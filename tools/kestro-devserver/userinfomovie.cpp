#include "userinfomovie.h"

namespace kestro::devserver {

// The movie writer arrives with the movie host; until then the path answers 404.
std::string UserInfoMovie()
{
    return {};
}

} // namespace kestro::devserver
