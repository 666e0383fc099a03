#pragma once
namespace kestro {

// The "app" URL scheme of the login page's commands. It must be registered before the
// QApplication exists (the web engine reads the list at start-up), so main() and every
// GUI test main call RegisterAppScheme() first. Navigations to "app:" reach
// BeforeNavigate2; the handler that KestroProfile() installs aborts every request that
// gets through (the login page's main-frame commands, on their way to being judged), so
// an "app:" URL never loads anything.

inline constexpr char kAppScheme[] = "app";

void RegisterAppScheme();

} // namespace kestro
