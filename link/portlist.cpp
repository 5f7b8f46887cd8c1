/*
 * Merges the device paths Qt reports with the entries of the virtual-port directory into one
 * vector, sorted last so that the two sources mix. The two helpers at the end each clean a single
 * name and return a copy.
 */
#include "link/portlist.h"

#include <QSerialPortInfo>
#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

std::vector<std::string> ListVirtualPorts(const std::string& dir)
{
    std::vector<std::string> names;
    struct stat st {};
    // lstat: a symlink in place of the directory could point anywhere.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (const dirent* entry = readdir(d)) {
        const std::string path = dir + "/" + entry->d_name;
        struct stat es {};
        // The dot test drops "." and ".." with the hidden entries; one that vanished since readdir
        // fails lstat.
        if (entry->d_name[0] == '.' || lstat(path.c_str(), &es) != 0)
            continue;
        // The link itself is examined, so it is listed even when its target is gone.
        if (S_ISLNK(es.st_mode) || S_ISCHR(es.st_mode))
            names.push_back(path);
    }
    closedir(d);
    return names;
}

void SortPortNames(std::vector<std::string>& names)
{
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    // Names differing only in case keep their incoming order. Digits compare as characters:
    // ttyUSB10 comes before ttyUSB2.
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [&](char x, char y) { return lower(x) < lower(y); });
    });
}

std::vector<std::string> ListPortNames()
{
    std::vector<std::string> names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        names.push_back(info.portName().toStdString()); // COM1, COM2, ...
#else
        names.push_back(info.systemLocation().toStdString()); // /dev/ttyACM0, /dev/ttyUSB0
#endif
    }
    for (std::string& name : ListVirtualPorts(VirtualSerialDir()))
        names.push_back(std::move(name));
    SortPortNames(names);
    return names;
}

std::string PortListEntry(const std::string& name) { return name.substr(0, name.find('\0')); }

std::string TrimPortName(const std::string& name)
{
    // Unsigned, because bytes from 0x80 up would be negative as signed char and be trimmed as
    // blanks.
    auto trimmed = [](unsigned char c) { return c <= ' ' || c == 0x7f; };
    std::size_t begin = 0, end = name.size();
    while (begin < end && trimmed(name[begin]))
        ++begin;
    // A name of blanks only has begin == end here and comes back empty.
    while (end > begin && trimmed(name[end - 1]))
        --end;
    return name.substr(begin, end - begin);
}
