// The file layer's writing through POSIX system calls, every name taken
// relative to the module's folder opened once.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include "copy_name.h"
#include "file_write.h"
#include "module_name.h"
#include "name_lock_posix.h"
#include "path_capacity.h"
#include "wait_policy.h"

namespace vcheck {

namespace {

constexpr const char* LOCK_NAME = LOCK_FILE_NAME;
// Bytes asked of one copy_file_range.
constexpr size_t SYSTEM_COPY_CHUNK = size_t{1} << 30;

// Keeps errno as the step's error; false, for the caller to return.
bool fail(system_error* error) {
    *error = static_cast<system_error>(errno);
    return false;
}

int fd_of(file_handle file) {
    return static_cast<int>(file.value);
}

int folder_fd(const module_folder& folder) {
    return static_cast<int>(folder.value);
}

const char* module_name(const module_folder& folder) {
    return folder.module_path + folder.name_at;
}

// A name in the folder, from a path whose file name starts where the module's does.
const char* name_in_folder(const module_folder& folder, const char* path) {
    return path + folder.name_at;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether name in the folder is still the open file, a link not followed.
bool name_holds(int dir, const char* name, int fd) {
    struct stat by_name, by_handle;
    return fstatat(dir, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &by_handle) == 0 &&
           same_file(by_name, by_handle);
}

// A file this user made and nothing else names: the only kind a replace
// locks or removes.
bool own_lone_file(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == geteuid() && info.st_nlink == 1;
}

// A lock of this user's whose names are changing: just removed by its
// holder (none left), or being linked in by another replace where the volume
// refuses flock (a second one, which goes at once). Tried again.
bool lock_changing(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_nlink == 0 || info.st_nlink == 2);
}

// The volume has no locks to offer (NFS without its lock service, some FUSE
// file systems).
bool locks_unoffered(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == EBADF || error == ENOSYS ||
           error == EINVAL;
}

// A name that was the lock and is no longer: its holder removed it.
bool lock_name_moved(int dir, int fd) {
    return !name_holds(dir, LOCK_NAME, fd);
}

// The lock file opened where it is one of ours, or made (created set); -1
// with why in state.
int open_lock_file(int dir, bool* created, lock_state* state, system_error* error) {
    struct stat info;
    if (fstatat(dir, LOCK_NAME, &info, AT_SYMLINK_NOFOLLOW) == 0 && !own_lone_file(info)) {
        *state = lock_changing(info) ? lock_state::busy : lock_state::name_taken;
        return -1;
    }
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd = openat(dir, LOCK_NAME, flags | O_CREAT | O_EXCL, 0600);
    *created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = openat(dir, LOCK_NAME, flags);
    if (fd < 0) {
        fail(error);
        *state = errno == ELOOP || errno == EISDIR ? lock_state::name_taken : lock_state::failed;
        // Removed by its holder between the two opens: tried again.
        if (errno == ENOENT) *state = lock_state::busy;
        return -1;
    }
    // Checked again on the open file: the name may have changed since.
    if (fstat(fd, &info) != 0 || !own_lone_file(info)) {
        close(fd);
        *state = lock_changing(info) ? lock_state::busy : lock_state::name_taken;
        return -1;
    }
    return fd;
}

// A copy that no live replace holds, removed after its identity is checked.
bool remove_if_stale(int dir, const char* name) {
    const int fd = openat(dir, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info;
    bool removed = false;
    // A live replace holds its copy's lock from the moment it is made; where
    // the volume offers none, its process tells.
    if (fstat(fd, &info) == 0 && own_lone_file(info) &&
        (flock(fd, LOCK_EX | LOCK_NB) == 0 ||
         (locks_unoffered(errno) && copy_of_gone_run(name, info))) &&
        name_holds(dir, name, fd))
        removed = unlinkat(dir, name, 0) == 0;
    close(fd);
    return removed;
}

// A new file's mode: 0644, narrowed by the umask but never widened by it.
mode_t new_file_mode() {
    // The process's mask can only be read by setting it; put back at once.
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<mode_t>(0644 & ~mask);
}

// Where the system keeps a file's access ACL, which the mode's group bits
// only mask.
constexpr char ACL_ATTRIBUTE[] = "system.posix_acl_access";

// The module's access ACL; none is no ACL, or a volume that keeps none.
bool read_acl(int fd, module_permissions* permissions, system_error* error) {
    const ssize_t n = fgetxattr(fd, ACL_ATTRIBUTE, permissions->acl, sizeof permissions->acl);
    permissions->acl_size = n > 0 ? static_cast<uint32_t>(n) : 0;
    return n >= 0 || errno == ENODATA || errno == ENOTSUP || fail(error);
}

// The administrator's own: owned by root or this user, and no one outside
// its owner and group may write it.
bool trusted(const struct stat& info) {
    return (info.st_uid == 0 || info.st_uid == geteuid()) && (info.st_mode & S_IWOTH) == 0;
}

// Split where the folder's own name starts; its parent is "." for a bare name.
void split_folder(char* folder, const char** parent, const char** name) {
    char* slash = strrchr(folder, '/');
    if (slash == nullptr) {
        *parent = ".";
        *name = folder;
        return;
    }
    *name = slash + 1;
    // The root's slash is the parent itself.
    if (slash == folder) {
        *parent = "/";
        return;
    }
    *slash = '\0';
    *parent = folder;
}

// The path before name_at, the separator dropped; false, with the error,
// when there is none or it does not fit.
bool folder_of(const char* path, size_t name_at, char (&folder)[PATH_CAPACITY],
               system_error* error) {
    const size_t length = name_at - 1;
    if (name_at == 0 || length >= sizeof folder) {
        *error = ENAMETOOLONG;
        return false;
    }
    memcpy(folder, path, length);
    folder[length] = '\0';
    return true;
}

// A folder that would not open with O_NOFOLLOW: ELOOP where a link stands.
int folder_open_error(int parent, const char* name) {
    const int error = errno;
    struct stat info;
    if (fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
        return ELOOP;
    return error;
}

}  // namespace

bool open_module_folder(const char* module_path, module_folder* out, system_error* error) {
    char folder[PATH_CAPACITY];
    // The name follows a separator: the folder is what comes before it, never the root alone.
    if (!folder_of(module_path, out->name_at, folder, error)) return false;
    if (folder[0] == '\0') {
        *error = ENAMETOOLONG;
        return false;
    }
    const char* parent = nullptr;
    const char* name = nullptr;
    split_folder(folder, &parent, &name);
    const int above = open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (above < 0) return fail(error);
    const int fd = openat(above, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) *error = static_cast<system_error>(folder_open_error(above, name));
    close(above);
    if (fd < 0) return false;
    out->value = fd;
    return true;
}

bool open_named_folder(const char* path, module_folder* out, system_error* error) {
    char folder[PATH_CAPACITY];
    // The name follows a separator: the folder is what comes before it.
    if (!folder_of(path, out->name_at, folder, error)) return false;
    const int fd = open(folder[0] == '\0' ? "/" : folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(error);
    out->value = fd;
    return true;
}

bool folder_is_link(system_error error) {
    return error == ELOOP;
}

bool open_module_file(const module_folder& folder, file_handle* out, open_failure* why) {
    const int dir = folder_fd(folder);
    const char* name = module_name(folder);
    struct stat looked;
    if (fstatat(dir, name, &looked, AT_SYMLINK_NOFOLLOW) != 0) {
        *why = open_failure{open_fault::refused, static_cast<system_error>(errno)};
        return false;
    }
    if (!S_ISREG(looked.st_mode)) {
        *why = open_failure{S_ISDIR(looked.st_mode) ? open_fault::folder : open_fault::not_a_file, 0};
        return false;
    }
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    int fd;
    do {
        fd = openat(dir, name, flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *why = open_failure{errno == ELOOP ? open_fault::not_a_file : open_fault::refused,
                            errno == ELOOP ? 0 : static_cast<system_error>(errno)};
        return false;
    }
    struct stat opened;
    // Another file put at the name between the look and the open is not read.
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !same_file(looked, opened)) {
        close(fd);
        *why = open_failure{open_fault::not_a_file, 0};
        return false;
    }
    out->value = fd;
    out->size = static_cast<int64_t>(opened.st_size);
    return true;
}

void close_module_folder(const module_folder& folder) {
    close(folder_fd(folder));
}

name_kind look_at_module(const module_folder& folder, system_error* error) {
    struct stat info;
    if (fstatat(folder_fd(folder), module_name(folder), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        fail(error);
        return errno == ENOENT ? name_kind::absent : name_kind::other;
    }
    if (S_ISREG(info.st_mode)) return name_kind::file;
    if (S_ISDIR(info.st_mode)) return name_kind::folder;
    return S_ISLNK(info.st_mode) ? name_kind::link : name_kind::other;
}

system_error module_open_error(const module_folder& folder) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    const int fd = openat(folder_fd(folder), module_name(folder), flags);
    if (fd < 0) return static_cast<system_error>(errno);
    close(fd);
    return 0;
}

bool kept_open_by_another(system_error) {
    // Nothing on POSIX keeps a reader out.
    return false;
}

// An unnamed file of the folder's, held, then linked at name: no clean-up can
// take it for a killed run's; -1 with errno, ENOTSUP where the volume or the
// system makes no unnamed files.
int create_unnamed(int dir, const char* name) {
#ifdef O_TMPFILE
    const int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EEXIST && errno != EINTR) errno = ENOTSUP;
        return -1;
    }
    flock(fd, LOCK_EX | LOCK_NB);
    char self[32];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // By descriptor where the system lets this user, else through /proc.
    if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST && linkat(AT_FDCWD, self, dir, name, AT_SYMLINK_FOLLOW) == 0))
        return fd;
    const int why = errno == EEXIST ? EEXIST : ENOTSUP;
    close(fd);
    errno = why;
    return -1;
#else
    (void)dir;
    (void)name;
    errno = ENOTSUP;
    return -1;
#endif
}

bool create_copy(const module_folder& folder, const char* path, file_handle* out,
                 system_error* error) {
    const int unnamed = create_unnamed(folder_fd(folder), name_in_folder(folder, path));
    if (unnamed >= 0) {
        out->value = unnamed;
        out->size = 0;
        return true;
    }
    if (errno != ENOTSUP) return fail(error);
    // O_EXCL with O_CREAT never follows a link, dangling or not; O_NOFOLLOW says so twice.
    const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int fd;
    do {
        fd = openat(folder_fd(folder), name_in_folder(folder, path), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail(error);
    // Held at once; a copy that another replace's clean-up took first, or
    // removed, is given up for the next name. Without locks it is left be.
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if ((locked || errno == EWOULDBLOCK) &&
        !(locked && name_holds(folder_fd(folder), name_in_folder(folder, path), fd))) {
        close(fd);
        *error = EEXIST;
        return false;
    }
    out->value = fd;
    out->size = 0;
    return true;
}

bool write_block(file_handle file, const unsigned char* bytes, int32_t count, system_error* error) {
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd_of(file), bytes + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error);
        // A write that takes nothing would loop for ever: the volume is full.
        if (n == 0) {
            *error = ENOSPC;
            return false;
        }
        done += static_cast<int32_t>(n);
    }
    return true;
}

#ifdef __linux__
namespace {

// The rest of from shared with to by the volume, where both lie on one that
// shares extents (btrfs, xfs): nothing is copied. A refusal leaves both as
// they were, for the copy to go on from.
bool clone_rest(int from, int to, int64_t* cloned) {
    const off_t at = lseek(from, 0, SEEK_CUR);
    struct stat info;
    if (at < 0 || fstat(from, &info) != 0 || info.st_size <= at) return false;
    // The copy holds from's bytes up to at; a length of 0 runs to from's end.
    const auto offset = static_cast<uint64_t>(at);
    file_clone_range range{from, offset, 0, offset};
    if (ioctl(to, FICLONERANGE, &range) != 0) return false;
    *cloned = info.st_size - at;
    return true;
}

// Whether the volume copies within itself, server-side, for copy_file_range:
// NFS and SMB do; elsewhere it runs no faster than reading and writing large
// blocks, and on ext4 slower.
bool server_copies(int fd) {
    struct statfs info;
    if (fstatfs(fd, &info) != 0) return false;
    const auto type = static_cast<unsigned long>(info.f_type);
    return type == NFS_SUPER_MAGIC || type == SMB2_SUPER_MAGIC || type == CIFS_SUPER_MAGIC ||
           type == SMB_SUPER_MAGIC;
}

}  // namespace
#endif

int64_t copy_by_system(file_handle from, file_handle to, bool* done, system_error* error) {
    int64_t copied = 0;
    *done = false;
#ifdef __linux__
    if (clone_rest(fd_of(from), fd_of(to), &copied)) {
        *done = true;
        return copied;
    }
    if (!server_copies(fd_of(to))) return copied;
    for (;;) {
        const ssize_t n = copy_file_range(fd_of(from), nullptr, fd_of(to), nullptr,
                                          SYSTEM_COPY_CHUNK, 0);
        if (n < 0 && errno == EINTR) continue;
        // Refused across volumes, by old kernels and by some file systems:
        // the rest goes by read and write from where this stopped.
        if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                      errno == EOPNOTSUPP || errno == EPERM || errno == ETXTBSY))
            return copied;
        if (n < 0) {
            fail(error);
            return -1;
        }
        if (n == 0) break;
        copied += n;
    }
    *done = true;
#else
    (void)from;
    (void)to;
    (void)error;
#endif
    return copied;
}

bool flush_file(file_handle file, system_error* error) {
    int result;
    do {
        result = fsync(fd_of(file));
    } while (result != 0 && errno == EINTR);
    return result == 0 || fail(error);
}

bool take_module_permissions(file_handle module, module_permissions* permissions,
                             system_error* error) {
    permissions->taken = false;
    permissions->acl_size = 0;
    struct stat info;
    if (fstat(fd_of(module), &info) != 0) return fail(error);
    permissions->distrusted = !trusted(info);
    if (permissions->distrusted) return true;
    if (!read_acl(fd_of(module), permissions, error)) return false;
    permissions->taken = true;
    permissions->mode = static_cast<uint32_t>(info.st_mode & 0777);
    permissions->owner = static_cast<uint32_t>(info.st_uid);
    permissions->group = static_cast<uint32_t>(info.st_gid);
    return true;
}

bool give_module_permissions(file_handle copy, const module_permissions& permissions,
                             system_error* error) {
    const int fd = fd_of(copy);
    // Another owner is beyond this user: a new file's defaults, never a mode meant for another.
    if (!permissions.taken || fchown(fd, static_cast<uid_t>(permissions.owner),
                                     static_cast<gid_t>(permissions.group)) != 0)
        return fchmod(fd, new_file_mode()) == 0 || fail(error);
    if (fchmod(fd, static_cast<mode_t>(permissions.mode)) != 0) return fail(error);
    // The ACL last: it sets the group bits from its mask.
    return permissions.acl_size == 0 ||
           fsetxattr(fd, ACL_ATTRIBUTE, permissions.acl, permissions.acl_size, 0) == 0 ||
           fail(error);
}

bool swap_copy(const module_folder& folder, file_handle copy, const char* copy_path,
               const module_permissions&, swap_fault* fault, system_error* error) {
    const int dir = folder_fd(folder);
    const char* name = name_in_folder(folder, copy_path);
    // Never vouch for a file this replace did not write.
    if (!name_holds(dir, name, fd_of(copy))) {
        *fault = swap_fault::copy_replaced;
        *error = 0;
        return false;
    }
    if (renameat(dir, name, dir, module_name(folder)) != 0) {
        *fault = errno == EISDIR || errno == ENOTEMPTY ? swap_fault::not_a_file : swap_fault::other;
        return fail(error);
    }
    // The folder synced, so that the rename lasts; a failure is told, though
    // the new module stands.
    if (fsync(dir) != 0) {
        *fault = swap_fault::folder_unflushed;
        *error = static_cast<system_error>(errno);
    }
    return true;
}

bool discard_copy(const module_folder& folder, file_handle copy, const char* copy_path,
                  system_error* error) {
    const int dir = folder_fd(folder);
    const char* name = name_in_folder(folder, copy_path);
    // A name that no longer holds the copy is not this replace's to delete.
    const bool removed = !name_holds(dir, name, fd_of(copy)) || unlinkat(dir, name, 0) == 0 ||
                         fail(error);
    close(fd_of(copy));
    return removed;
}

int32_t remove_stale_copies(const module_folder& folder) {
    const int listed = dup(folder_fd(folder));
    if (listed < 0) return 0;
    DIR* entries = fdopendir(listed);
    if (entries == nullptr) {
        close(listed);
        return 0;
    }
    int32_t removed = 0;
    while (const dirent* entry = readdir(entries)) {
        if (is_module_copy_name(entry->d_name) && remove_if_stale(folder_fd(folder), entry->d_name))
            ++removed;
    }
    closedir(entries);
    return removed;
}

bool make_folders(const char* folder, system_error* error) {
    char path[PATH_CAPACITY];
    const size_t length = strlen(folder);
    if (length >= sizeof path) {
        *error = ENAMETOOLONG;
        return false;
    }
    memcpy(path, folder, length + 1);
    // Each folder from the top, the last one included; one that stands is kept.
    for (size_t i = 1; i <= length; ++i) {
        if (path[i] != '/' && path[i] != '\0') continue;
        if (path[i - 1] == '/') continue;
        const char kept = path[i];
        path[i] = '\0';
        // Never group- or world-writable, whatever the umask.
        const bool made = mkdir(path, 0755) == 0 || errno == EEXIST;
        path[i] = kept;
        if (!made) return fail(error);
    }
    struct stat info;
    if (stat(folder, &info) != 0) return fail(error);
    if (S_ISDIR(info.st_mode)) return true;
    *error = ENOTDIR;
    return false;
}

// Whether the volume offers flock, asked of the folder itself.
bool flock_offered(int dir) {
    if (flock(dir, LOCK_SH | LOCK_NB) == 0) {
        flock(dir, LOCK_UN);
        return true;
    }
    return !locks_unoffered(errno);
}

lock_state lock_module(const module_folder& folder, file_handle* lock, system_error* error) {
    // A file of this user's beside the module, opened for writing so that
    // NFS, which locks byte ranges, takes it too; a user who cannot write
    // the folder can neither make it nor open it.
    const int dir = folder_fd(folder);
    if (!flock_offered(dir)) return lock_by_name(dir, LOCK_NAME, LOCK_TRIES, lock, error);
    int changing = 0;
    for (int attempt = 0; attempt < LOCK_TRIES; ++attempt) {
        lock_state state = lock_state::failed;
        bool created = false;
        const int fd = open_lock_file(dir, &created, &state, error);
        if (fd < 0 && state != lock_state::busy) return state;
        if (fd < 0 && ++changing == CHANGING_TRIES) return lock_state::name_taken;
        if (fd < 0) {
            pause_briefly();
            continue;
        }
        changing = 0;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Its holder may have removed it after this one opened it.
            if (!lock_name_moved(dir, fd)) {
                lock->value = fd;
                lock->size = -1;
                return lock_state::held;
            }
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            fail(error);
            const bool unoffered = locks_unoffered(errno);
            // A refused lock leaves no file of its own behind.
            if (created && name_holds(dir, LOCK_NAME, fd)) unlinkat(dir, LOCK_NAME, 0);
            close(fd);
            if (!unoffered) return lock_state::failed;
            return lock_by_name(dir, LOCK_NAME, LOCK_TRIES, lock, error);
        }
        close(fd);
        pause_briefly();
    }
    *error = EWOULDBLOCK;
    return lock_state::busy;
}

void unlock_module(const module_folder& folder, file_handle lock) {
    // Removed while still held, so that a waiter that opened it sees the
    // name move and opens the next one.
    if (name_holds(folder_fd(folder), LOCK_NAME, fd_of(lock)))
        unlinkat(folder_fd(folder), LOCK_NAME, 0);
    close(fd_of(lock));
}

void pause_briefly() {
    const timespec pause{0, PAUSE_MS * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

bool name_taken(system_error error) {
    return error == EEXIST;
}

uint32_t process_token() {
    return static_cast<uint32_t>(getpid());
}

uint32_t clock_token() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec);
}

}  // namespace vcheck
