#include "name_lock_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include "copy_name.h"
#include "wait_policy.h"

namespace vcheck {

namespace {

// What the lock's text starts with, and its room.
constexpr char LEAD[] = "vcheck lock";
constexpr size_t TEXT_CAPACITY = 512;
// A copy this old, whose process is gone here, is no live run's anywhere.
constexpr time_t GONE_COPY_AGE = 60;
// An empty file at the lock's name (an older release's, or a refused
// flock's) this old holds nothing.
constexpr time_t EMPTY_LOCK_AGE = 10;

// Who holds a lock: the machine, its boot, the process.
struct holder {
    char host[sizeof(utsname{}.nodename)];
    char boot[64];
    long process;
};

void this_holder(holder* out) {
    utsname names{};
    uname(&names);
    snprintf(out->host, sizeof out->host, "%s", names.nodename);
    out->boot[0] = 0;
    const int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = read(fd, out->boot, sizeof out->boot - 1);
        out->boot[n > 0 ? n : 0] = 0;
        close(fd);
    }
    // One word each: the boot's line end goes.
    out->boot[strcspn(out->boot, " \n")] = 0;
    if (out->boot[0] == 0) snprintf(out->boot, sizeof out->boot, "-");
    out->process = static_cast<long>(getpid());
}

int holder_text(const holder& h, char (&text)[TEXT_CAPACITY]) {
    return snprintf(text, sizeof text, "%s %s %s %ld\n", LEAD, h.host, h.boot, h.process);
}

bool parse_holder(const char* text, holder* out) {
    char lead_a[16], lead_b[16];
    return sscanf(text, "%15s %15s %64s %63s %ld", lead_a, lead_b, out->host, out->boot,
                  &out->process) == 5 &&
           strcmp(lead_a, "vcheck") == 0 && strcmp(lead_b, "lock") == 0;
}

bool process_gone(long process) {
    return process > 0 && kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

bool older_than(const struct stat& info, time_t age) {
    return time(nullptr) - info.st_mtime > age;
}

// A name of the copies' form, for the lock's text while it is made and for
// a lock being taken over: a killed run's is swept as a copy.
void side_name(int attempt, char (&out)[40]) {
    snprintf(out, sizeof out, "%s%08lx%08lx%s", COPY_LEAD,
             static_cast<unsigned long>(process_token()),
             static_cast<unsigned long>(clock_token() + static_cast<uint32_t>(attempt)), COPY_END);
}

enum class standing { vanished, linking, live, gone, foreign };

// What stands at the lock's name; info its look where it is a file of ours.
standing judge(int dir, const char* name, const holder& self, struct stat* info) {
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno == ENOENT ? standing::vanished : standing::foreign;
    char text[TEXT_CAPACITY] = {};
    const bool looked = fstat(fd, info) == 0;
    const ssize_t n = looked && S_ISREG(info->st_mode) ? read(fd, text, sizeof text - 1) : -1;
    close(fd);
    if (!looked || !S_ISREG(info->st_mode) || info->st_uid != geteuid() || n < 0)
        return standing::foreign;
    // Still being linked in by its maker.
    if (info->st_nlink != 1) return standing::linking;
    holder h{};
    if (n == 0) return older_than(*info, EMPTY_LOCK_AGE) ? standing::gone : standing::live;
    if (!parse_holder(text, &h)) return standing::foreign;
    if (strcmp(h.host, self.host) != 0) return standing::live;
    return strcmp(h.boot, self.boot) != 0 || process_gone(h.process) ? standing::gone
                                                                     : standing::live;
}

// The lock of a gone run moved aside and removed; one made meanwhile by a
// live run, moved aside by mistake, is put back.
void take_over(int dir, const char* name, const struct stat& judged) {
    char aside[40];
    side_name(0, aside);
    if (renameat(dir, name, dir, aside) != 0) return;
    struct stat moved;
    const bool same = fstatat(dir, aside, &moved, AT_SYMLINK_NOFOLLOW) == 0 &&
                      moved.st_dev == judged.st_dev && moved.st_ino == judged.st_ino;
    if (!same) linkat(dir, aside, dir, name, 0);
    unlinkat(dir, aside, 0);
}

// The side file's text written whole, and the file closed: the text and its
// identity, or false with errno.
bool write_side(int fd, const char* text, int length, struct stat* made) {
    errno = 0;
    const bool whole = write(fd, text, static_cast<size_t>(length)) == static_cast<ssize_t>(length) &&
                       fstat(fd, made) == 0;
    const int why = errno == 0 ? EIO : errno;
    close(fd);
    errno = why;
    return whole;
}

// The lock's name opened where it is still the file linked there; -1 otherwise.
int hold_linked(int dir, const char* name, const struct stat& made) {
    const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat held;
    if (fd >= 0 && fstat(fd, &held) == 0 && held.st_dev == made.st_dev &&
        held.st_ino == made.st_ino)
        return fd;
    if (fd >= 0) close(fd);
    errno = EEXIST;
    return -1;
}

// The lock's text in a new file beside it, linked at its name: a descriptor
// on it, or -1 with errno (EEXIST: the name stands). The side file is closed
// before its name goes, so that NFS and FUSE, which keep a name that goes
// while its file is open under a hidden one, leave the lock one name.
int make_lock(int dir, const char* name, const char* text, int length) {
    for (int attempt = 0;; ++attempt) {
        char side[40];
        side_name(attempt, side);
        const int fd =
            openat(dir, side, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno == EEXIST && attempt < 16) continue;
        if (fd < 0) return -1;
        struct stat made;
        // A text cut short is never linked: a lock's text is whole.
        const bool linked =
            write_side(fd, text, length, &made) && linkat(dir, side, dir, name, 0) == 0;
        const int why = errno;
        unlinkat(dir, side, 0);
        if (linked) return hold_linked(dir, name, made);
        errno = why;
        return -1;
    }
}

}  // namespace

lock_state lock_by_name(int dir, const char* name, int tries, file_handle* lock,
                        system_error* error) {
    holder self{};
    this_holder(&self);
    char text[TEXT_CAPACITY];
    const int length = holder_text(self, text);
    int linking = 0;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const int fd = make_lock(dir, name, text, length);
        if (fd >= 0) {
            lock->value = fd;
            lock->size = -1;
            return lock_state::exclusive;
        }
        *error = static_cast<system_error>(errno);
        if (errno != EEXIST) return errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS
                                        ? lock_state::unoffered
                                        : lock_state::failed;
        struct stat info;
        const standing seen = judge(dir, name, self, &info);
        linking = seen == standing::linking ? linking + 1 : 0;
        if (seen == standing::foreign || linking == CHANGING_TRIES) return lock_state::name_taken;
        if (seen == standing::gone) take_over(dir, name, info);
        if (seen == standing::live || seen == standing::linking) pause_briefly();
    }
    *error = EWOULDBLOCK;
    return lock_state::busy;
}

bool copy_of_gone_run(const char* name, const struct stat& info) {
    char process[9] = {};
    memcpy(process, name + sizeof COPY_LEAD - 1, 8);
    return older_than(info, GONE_COPY_AGE) && process_gone(strtol(process, nullptr, 16));
}

}  // namespace vcheck
