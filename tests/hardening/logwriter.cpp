// Helper process for the hardening tests: plays a licence server that keeps
// writing, cutting and rotating its log, or another process that locks it.
//
//   hardening-logwriter torture PATH SEED
//       Reads commands from standard input: "step" makes one to three changes
//       to the log and answers with a line naming them; "run N" makes N changes without
//       waiting and answers "ran N"; "rotate" renames the log away and writes
//       a new one larger than it ever was, so that any reader must see it as
//       new; end of input ends it.
//   hardening-logwriter lock PATH
//       Until standard input ends: takes an exclusive flock and an fcntl write
//       lock on PATH without waiting, releases both, and again; then prints
//       "attempts A refused R".
//   hardening-logwriter hold PATH
//       Takes both locks, prints "held", and keeps them until input ends.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <random>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Endless log text: logons and logoffs of a few clients, server starts, noise,
// CR LF endings, and now and then a clock that jumps back or a broken date.
class LogText
{
public:
    explicit LogText(std::uint32_t seed)
        : random(seed)
    {
    }

    std::string take(std::size_t length)
    {
        while (pending.size() < length)
            pending += nextLine();
        std::string chunk = pending.substr(0, length);
        pending.erase(0, length);
        return chunk;
    }

private:
    std::string nextLine()
    {
        second += random() % 40;
        if (random() % 50 == 0)
            second -= random() % 600;
        const long s = second < 0 ? 0 : second;
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%02ld/%02ld/2021, %02ld:%02ld:%02ld,", 3 + s / 2419200,
                      1 + (s / 86400) % 28, (s / 3600) % 24, (s / 60) % 60, s % 60);
        std::string line = stamp;
        if (random() % 60 == 0)
            line = "13/45/2021,25:61:00,";
        const std::string client = "10.0.0." + std::to_string(random() % 9);
        switch (random() % 12) {
        case 0:
            line += "Start Brennmoor server ,0.0.0.0";
            break;
        case 1:
            line += "License check failed, " + client;
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            line += "Client logoff/disconnect , " + client;
            break;
        default:
            line += "Client logon , " + client;
            break;
        }
        return line + (random() % 8 == 0 ? "\r\n" : "\n");
    }

    std::mt19937 random;
    long second = 0;
    std::string pending;
};

bool writeText(const std::string &path, const std::string &text, int flags)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0)
            break;
        done += static_cast<std::size_t>(written);
    }
    ::close(fd);
    return done == text.size();
}

struct FileIdentity
{
    long long size = -1;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity &other) const
    {
        return size == other.size && inode == other.inode;
    }
};

FileIdentity identityOf(const std::string &path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
        return FileIdentity();
    return FileIdentity {static_cast<long long>(info.st_size),
                         static_cast<unsigned long long>(info.st_ino)};
}

// The largest size the log ever had; a file larger still is certain to look
// new to any reader.
long long largestSize = 0;

std::string changeOnce(const std::string &path, LogText &text, std::mt19937 &random);

// One change to the log; returns what it did.
std::string change(const std::string &path, LogText &text, std::mt19937 &random)
{
    std::string done = changeOnce(path, text, random);
    largestSize = std::max(largestSize, identityOf(path).size);
    return done;
}

std::string changeOnce(const std::string &path, LogText &text, std::mt19937 &random)
{
    const long long size = identityOf(path).size;
    const unsigned pick = random() % 20;
    const std::size_t length = 1 + random() % 1500;
    if (pick < 12 || size < 0) {
        // Cut anywhere, so that the log often ends inside a line.
        writeText(path, text.take(length), O_APPEND);
        return "append " + std::to_string(length);
    }
    if (pick < 15) {
        const long long shorter = size > 0 ? static_cast<long long>(random() % size) : 0;
        if (::truncate(path.c_str(), shorter) != 0)
            return "truncate failed";
        return "truncate " + std::to_string(shorter);
    }
    if (pick < 17) {
        ::rename(path.c_str(), (path + ".1").c_str());
        writeText(path, text.take(length), O_TRUNC);
        return "rotate " + std::to_string(length);
    }
    if (pick < 18) {
        ::unlink(path.c_str());
        return "remove";
    }
    ::unlink(path.c_str());
    writeText(path, text.take(length), O_TRUNC);
    return "recreate " + std::to_string(length);
}

// One to three changes, as a reader that looks every few seconds may find
// them. A log that ends up with the size and inode it had when last seen is
// grown by one more append: a rewrite that keeps both (a re-created file may
// get the freed inode back) shows only in the modification time, and within
// one tick of the file system's clock not even there, so the outcome would
// depend on timing.
std::string step(const std::string &path, LogText &text, std::mt19937 &random,
                 FileIdentity &lastSeen)
{
    std::string done;
    const unsigned count = 1 + random() % 3;
    for (unsigned i = 0; i < count; ++i)
        done += (i ? " + " : "") + change(path, text, random);
    FileIdentity now = identityOf(path);
    if (now.size >= 0 && now == lastSeen) {
        writeText(path, text.take(1 + random() % 80), O_APPEND);
        done += " + append to tell it apart";
        now = identityOf(path);
    }
    if (now.size >= 0)
        lastSeen = now;
    return done;
}

int torture(const std::string &path, std::uint32_t seed)
{
    LogText text(seed);
    std::mt19937 random(seed * 7919u + 1);
    FileIdentity lastSeen;
    int rotations = 0;
    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "step") {
            std::cout << step(path, text, random, lastSeen) << std::endl;
        } else if (command.rfind("run ", 0) == 0) {
            const int count = std::atoi(command.c_str() + 4);
            for (int i = 0; i < count; ++i)
                step(path, text, random, lastSeen);
            std::cout << "ran " << count << std::endl;
        } else if (command == "rotate") {
            // To a name of its own, so that no inode is freed for the new log.
            ::rename(path.c_str(), (path + "." + std::to_string(++rotations)).c_str());
            writeText(path, text.take(static_cast<std::size_t>(largestSize) + 1), O_TRUNC);
            largestSize = identityOf(path).size;
            std::cout << "rotated" << std::endl;
        } else {
            std::cout << "unknown " << command << std::endl;
        }
    }
    return 0;
}

bool lockBoth(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    struct flock region;
    std::memset(&region, 0, sizeof region);
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &region) != 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return true;
}

void unlockBoth(int fd)
{
    struct flock region;
    std::memset(&region, 0, sizeof region);
    region.l_type = F_UNLCK;
    region.l_whence = SEEK_SET;
    ::fcntl(fd, F_SETLK, &region);
    ::flock(fd, LOCK_UN);
}

bool inputEnded()
{
    pollfd in {0, POLLIN, 0};
    if (::poll(&in, 1, 0) <= 0)
        return false;
    char byte;
    return ::read(0, &byte, 1) <= 0;
}

int lock(const std::string &path, bool hold)
{
    // Read and write access as a server has it; nothing is written.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::cout << "open failed " << std::strerror(errno) << std::endl;
        return 1;
    }
    if (hold) {
        if (!lockBoth(fd)) {
            std::cout << "refused" << std::endl;
            return 1;
        }
        std::cout << "held" << std::endl;
        char byte;
        while (::read(0, &byte, 1) > 0) { }
        return 0;
    }
    long attempts = 0;
    long refused = 0;
    while (!inputEnded()) {
        ++attempts;
        if (lockBoth(fd))
            unlockBoth(fd);
        else
            ++refused;
    }
    std::cout << "attempts " << attempts << " refused " << refused << std::endl;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "torture" && argc == 4)
        return torture(argv[2], static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if ((mode == "lock" || mode == "hold") && argc == 3)
        return lock(argv[2], mode == "hold");
    std::cerr << "usage: hardening-logwriter torture PATH SEED | lock PATH | hold PATH\n";
    return 2;
}
