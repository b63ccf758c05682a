// Where things are on this system: the file a piece of loaded code came from, the user's home and the
// configuration folders. Paths are UTF-8 byte strings as the system gives them.
//
// Threads: any; each answer is read from the system when asked. No lock.
#pragma once

#include <string>

namespace ulm::platform {

// Absolute path of the executable or shared object that holds address; empty when the loader does not know.
// Symbolic links are kept as they were loaded, so a linked bundle is found where the host sees it.
std::string modulePathOf(const void* address);

// The working folder, or empty when the system cannot tell it.
std::string currentFolder();

// The user's home folder: $HOME when set and absolute, else the password database's; empty when unknown.
std::string homeFolder();

// The login name of the user with this id in the password database; empty when it has none.
std::string userNameOf(unsigned uid);

// The user's configuration folder: $XDG_CONFIG_HOME when set and absolute, else <home>/.config (home as
// homeFolder gives it); empty when no home is known. No trailing "/".
std::string userConfigRoot();

// The system-wide configuration folder: the first absolute entry of $XDG_CONFIG_DIRS, else /etc/xdg.
std::string sharedConfigRoot();

} // namespace ulm::platform
