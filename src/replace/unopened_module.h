// A module that the check could not open: nothing there, or something that
// stands and will not open, which is never taken for a missing module.
#ifndef VCHECK_UNOPENED_MODULE_H
#define VCHECK_UNOPENED_MODULE_H

#include "file/file_write.h"

namespace vcheck {

enum class unopened {
    absent,      // nothing stands at the module's name
    opens,       // a module that opens now, once another program let go
    not_a_file,  // a folder, a link or a device stands there
    unreadable,  // a module stands there but will not open
    kept_open,   // another program kept it open past the wait
};

// What stands at the module's name; waits up to 2 seconds while another
// program holds the module open. error is the system's, where one was given.
unopened wait_for_unopened(const module_folder& folder, system_error* error);

}  // namespace vcheck

#endif
