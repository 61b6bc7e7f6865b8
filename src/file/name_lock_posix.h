// Where the volume refuses flock (NFS without its lock service, some FUSE
// file systems): the lock held as a name made exclusively, whose text says
// which run on which machine holds it, and the rule for a run that is gone.
#ifndef VCHECK_FILE_NAME_LOCK_POSIX_H
#define VCHECK_FILE_NAME_LOCK_POSIX_H

#include <sys/stat.h>

#include "file_write.h"

namespace vcheck {

// The lock at name in the folder dir, made whole beside it and linked there,
// which never replaces what stands; one whose run is gone from this machine
// is taken over. Waits tries times 50 ms for a live holder.
lock_state lock_by_name(int dir, const char* name, int tries, file_handle* lock,
                        system_error* error);

// Whether a copy at name (info its look) belongs to a run gone from this
// machine, told by the process in its name, and is old enough that no run
// elsewhere could still be writing it.
bool copy_of_gone_run(const char* name, const struct stat& info);

}  // namespace vcheck

#endif
