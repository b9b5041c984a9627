// The files quillon-setup reads and writes, each whole. Errors come back as one line naming
// the path and the reason.
#pragma once

#include <string>

namespace quillon::setup {

// False when the file does not exist; error set when it exists but cannot be read.
bool readFile(const std::string& path, std::string& text, std::string& error);

// Makes the missing parent folders, writes beside the file and renames it into place, so a
// reader sees the old or the new file.
bool writeFile(const std::string& path, const std::string& text, std::string& error);

// True when the file is gone, whether or not it was there.
bool removeFile(const std::string& path, std::string& error);

// The absolute path in the environment variable, else $HOME/fallback (/tmp/fallback without
// a home).
std::string homeBased(const char* variable, const char* fallback);

}  // namespace quillon::setup
