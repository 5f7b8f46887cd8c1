// Files named by their bytes, as the system gives them: a folder whose name is
// not valid UTF-8 (an older system's home folder) still holds its settings.
// Failures are raised as std::runtime_error with the system's message.
#pragma once

#include "settings/initlines.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

bool FileExists(const std::string& path);

// Writes the whole of bytes: 0, or the errno of the write that failed. A short
// write tells no reason; the write of the rest does (a full disk, a size limit).
int WriteWhole(int fd, const std::string& bytes);

// Why a place that is no regular file (a folder, a FIFO, a device, a socket)
// is neither read nor written.
inline constexpr const char* NotRegularFile = "it is not a regular file";

// The one way a file is saved: bytes become the whole content of path, or
// nothing changes. Only a new name or a regular file is taken (a link leads to
// the file it names, and stays a link); anything else is refused without
// being opened, so nothing blocks and no device acts. The bytes go into a new
// file beside it, reach the disk, are checked and then take the old file's
// place (keeping its permissions): on any failure the old file stays as it
// was and no new file is left. Returns the system's reason when it failed.
std::optional<std::string> SaveFileWhole(const std::string& path, const std::string& bytes);

// The one way a file is read: hands over at most limit bytes of it in chunks;
// the last call gets an empty chunk. Only a regular file is read: a folder, a
// FIFO or a device raises an error without being opened, so nothing blocks
// and nothing endless is read. Returns false when the file goes on past limit.
bool ReadFileChunks(const std::string& path, std::size_t limit,
                    const std::function<void(std::string_view)>& onChunk);
// The file's first limit bytes (all of it when it is shorter), as above.
std::string ReadFileUpTo(const std::string& path, std::size_t limit);

// A settings file is a few hundred bytes: what lies past this is not read
// (a huge or endless file would hold the start up), and one diagnostic line
// says so.
inline constexpr std::size_t InitMaxBytes = 1 << 20;
inline constexpr const char* InitTooLong =
    "## init file longer than 1048576 bytes: the rest is not read";

// Reads the settings file at path into settings, line by line; each
// diagnostic line goes to onDiagnostic. A read error is raised, with what was
// read before it applied to settings.
void ReadInitFile(const std::string& path, InitSettings& settings,
                  const std::function<void(const std::string&)>& onDiagnostic);

// How ReplaceFile would save at path:
// - NewFile: the bytes go into a new file beside it, which then takes the old
//   one's place (a failed write leaves the old file whole). The folder is one
//   the user may write to; an existing entry there is the user's own (a link
//   is replaced itself, never what it names).
// - InPlace: the folder is closed to the user, but the file is the user's own
//   regular file with a single name and its write permission set: it is
//   truncated and written, never through a link.
// - None: the file is locked or cannot be created (another user's file, a
//   read-only one, a folder or a FIFO in its place, a link or a second name in
//   a closed folder, a folder that does not exist or cannot be written).
enum class SaveWay { None, NewFile, InPlace };
SaveWay SaveWayFor(const std::string& path);

// Replaces the file's whole content as SaveWayFor says. Returns false when
// the file is locked or cannot be created or replaced: nothing was written.
// A failure while writing the content (a full disk) is raised.
bool ReplaceFile(const std::string& path, const std::string& bytes);

// The folder for the file called name: preferred where the user can save the
// file there and no other user may write into the folder, otherwise fallback
// (an installed copy under a folder only the system may write to, a file of
// another user, a shared folder such as /tmp).
std::string FolderFor(const std::string& name, const std::string& preferred,
                      const std::string& fallback);

// Creates folder and the folders above it that are missing, for this user only.
void MakeFolders(const std::string& folder);
