// The file layer's writing, for replacing the module whole in a folder that
// others may write: create new, write, flush, rename, remove, lock, make
// folders. Every name is taken inside the module's folder, a new file is made
// exclusively and kept open, and what is renamed or deleted goes through that
// file's own handle, never through a name found standing.
#ifndef VCHECK_FILE_FILE_WRITE_H
#define VCHECK_FILE_FILE_WRITE_H

#include <stddef.h>
#include <stdint.h>

#include "file_read.h"

namespace vcheck {

// The module's folder, opened once: the module, its copies and the lock are
// names in it.
struct module_folder {
    intptr_t value;                // the folder's descriptor, or -1 where none is kept
    const path_char* module_path;  // borrowed
    size_t name_at;                // where the module's file name starts in module_path
};

// Opens the folder before out->name_at, which the caller sets with module_path.
// The folders above it are the administrator's and are followed; a link (or
// a junction) at the folder's own name is not, and fails as folder_is_link says.
bool open_module_folder(const path_char* module_path, module_folder* out, system_error* error);
void close_module_folder(const module_folder& folder);

// The same for a file at a path the user gave, every link followed.
bool open_named_folder(const path_char* path, module_folder* out, system_error* error);

// Whether the folder did not open because a link stands at its name.
bool folder_is_link(system_error error);

// The module opened for reading through its folder, shared as the check
// opens it; only a regular file, never through a link, and checked against what was
// looked at before the open. Why not in *why.
bool open_module_file(const module_folder& folder, file_handle* out, open_failure* why);

// What stands at the module's name, a link not followed.
enum class name_kind { absent, file, folder, link, other };
name_kind look_at_module(const module_folder& folder, system_error* error);

// Why the module, which stands, will not open as the check opens it: 0 when
// it opens now.
system_error module_open_error(const module_folder& folder);

// Another program holds the file open in a way that keeps this one out, for now.
bool kept_open_by_another(system_error error);

// A new file for writing at path (a name in the folder), only where nothing
// stands: an existing file or link is never opened or followed. Made for its
// maker alone until it takes the module's permissions, and held so that another
// replace never takes it for a killed run's copy.
bool create_copy(const module_folder& folder, const path_char* path, file_handle* out,
                 system_error* error);

bool write_block(file_handle file, const unsigned char* bytes, int32_t count, system_error* error);

// The rest of from into to by the system's own copy (a clone of its extents
// where the volume shares them, else copy_file_range where the volume copies
// server-side, NFS and SMB): the bytes copied, or -1
// when a copy failed (error set). done is false when the system offers no
// copy of its own here, or stopped offering it, and the rest is still to copy.
int64_t copy_by_system(file_handle from, file_handle to, bool* done, system_error* error);

// Everything written so far, on the disk.
bool flush_file(file_handle file, system_error* error);

// What the administrator set on the installed module: its mode (never a
// set-id or sticky bit), owner, group and access ACL; on Windows, its
// read-only, hidden and system attributes, owner and DACL.
struct module_permissions {
    bool taken;  // false: the copy keeps a new file's defaults
    // A module stood, but another user owns it or others may write it: its
    // permissions are not the administrator's, and the copy keeps the defaults.
    bool distrusted;
#ifdef _WIN32
    uint32_t attributes;
    uint32_t security_size;
    unsigned char security[4096];
#else
    uint32_t mode;
    uint32_t owner;
    uint32_t group;
    uint32_t acl_size;  // bytes of the access ACL as the system keeps it, or 0
    unsigned char acl[1024];
#endif
};

// The module's permissions, and the copy given them before the swap, where the
// module is the administrator's own: owned by the system's administrators
// or this user, and writable by no one else. Where the system will not let
// this user give the copy another owner, the copy keeps a new file's
// defaults. With no module, or one not trusted, the copy takes a new file's
// defaults: at most 0644 on POSIX, whatever the umask; on Windows, what the
// folder passes on.
bool take_module_permissions(file_handle module, module_permissions* permissions,
                             system_error* error);
bool give_module_permissions(file_handle copy, const module_permissions& permissions,
                             system_error* error);

// Why a swap did not happen.
enum class swap_fault {
    none,
    copy_replaced,  // the name of the copy no longer holds the file written
    not_a_file,     // a folder, a link or a device stands at the module's name
    kept_open,      // another program kept the module open past the wait
    read_only,      // the module's read-only mark could not be cleared
    other,
    folder_unflushed,  // renamed, but the folder's flush failed: told, the swap done
};

// The copy, still open, renamed over the module in one step through its own
// handle; waits a while, and only, for a program that holds the module open.
// The read-only mark is cleared first and set again on the new module.
bool swap_copy(const module_folder& folder, file_handle copy, const path_char* copy_path,
               const module_permissions& permissions, swap_fault* fault, system_error* error);

// The copy, still open, deleted through its own handle, then closed.
bool discard_copy(const module_folder& folder, file_handle copy, const path_char* copy_path,
                  system_error* error);

// Copies that killed runs left beside the module, removed where no live
// replace holds them: how many were removed.
int32_t remove_stale_copies(const module_folder& folder);

// The folder and any missing folders above it.
bool make_folders(const path_char* folder, system_error* error);

// How the lock that orders our replaces went.
enum class lock_state {
    not_tried,
    held,        // this replace holds it
    busy,        // another replace held it past the wait
    unoffered,   // the volume refuses locks: the replace goes on without one
    name_taken,  // something not made by a replace stands at its name: gone on without
    failed,
    exclusive,   // held as a name made exclusively, where the volume refuses flock
};

// Only one of our replaces of the module at a time: held until
// unlock_module, or until the process ends. Waits a while for another holder.
lock_state lock_module(const module_folder& folder, file_handle* lock, system_error* error);
void unlock_module(const module_folder& folder, file_handle lock);


// Whether a creation failed because something stands at the name.
bool name_taken(system_error error);

// Tells this process's temporary names from another's, and one from the next.
uint32_t process_token();
uint32_t clock_token();

}  // namespace vcheck

#endif
