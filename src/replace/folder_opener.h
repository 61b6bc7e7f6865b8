// The installed module opened as every install path opens it: through its
// folder, opened once without following a link at the folder's own name,
// and only where a regular file stands at the module's name.
#ifndef VCHECK_FOLDER_OPENER_H
#define VCHECK_FOLDER_OPENER_H

#include "check/check.h"
#include "file/file_write.h"

namespace vcheck {

// The folder, opened at the first open of the module and kept for every
// later step; value is -1 while it is not open.
struct module_folder_opener {
    module_folder folder;
    bool tried;
    system_error error;  // why the folder did not open
    open_failure why;    // why the module last did not open
};

// Ready for a check; nothing is opened yet.
module_opener<path_char> folder_opener(module_folder_opener* state);

// Whether the folder was refused for a link at its name.
bool folder_refused_as_link(const module_folder_opener& state);

}  // namespace vcheck

#endif
