// A CSV file written a row at a time, as the readings come: the recording and
// a sequence's run log. Only a regular file is taken, never blocking on a
// FIFO; each row goes to the system in one write, and a row that does not go
// through whole is taken back, so the file always ends with whole rows.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <sys/types.h>

class TRowFile {
public:
    TRowFile() = default;
    TRowFile(const TRowFile&) = delete;
    TRowFile& operator=(const TRowFile&) = delete;
    ~TRowFile() { Close(); }

    // A new file, or a regular file that is replaced, beginning with header.
    // Returns the system's reason when it cannot; no file is left behind then.
    std::optional<QString> Open(const std::string& path, const std::string& header);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    enum class Failure { None, Deleted, Write };
    // Appends a whole row, or nothing: on a failure the file is closed, its
    // whole rows kept, and why says the system's reason for a failed write.
    Failure Append(const std::string& row, QString& why);
    // The rows written so far reach the disk. Returns the reason when not.
    std::optional<QString> Sync();

private:
    int fd_ = -1;
    std::string path_;
    off_t kept_ = 0; // the file's size after its last whole row
};

// The file's name as the user sees it.
QString ShownName(const std::string& path);
