// Files named by their bytes, as the system gives them: a folder whose name is
// not valid UTF-8 (an older system's home folder) still holds its settings.
// Failures are raised as std::runtime_error with the system's message.
#pragma once

#include <functional>
#include <string>
#include <string_view>

bool FileExists(const std::string& path);

// Hands the file over in chunks; the last call gets an empty chunk.
void ReadFileChunks(const std::string& path, const std::function<void(std::string_view)>& onChunk);

// Replaces the file's whole content. The bytes go into a new file beside it,
// which then takes the old one's place, so a failed write leaves the old file
// whole. Where no new file can be made beside it (a folder the user may not
// write to) the file itself is truncated and written. Returns false when
// neither can be created: nothing was written.
bool ReplaceFile(const std::string& path, const std::string& bytes);

// The folder for the file called name: preferred where it already holds one or
// where the user may create files (a portable copy, a build folder), otherwise
// fallback (an installed copy under a folder only the system may write to).
std::string FolderFor(const std::string& name, const std::string& preferred,
                      const std::string& fallback);

// Creates folder and the folders above it that are missing, for this user only.
void MakeFolders(const std::string& folder);
